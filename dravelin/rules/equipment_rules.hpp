#pragma once

// The rules of the equipment rule module, one function per rule, and the small readers they
// share. `equipment::validate` runs them in the order of kRuleOrder; they are declared here so
// that tests can run one rule on its own.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/terminal.hpp"
#include "pelmost/text_order.hpp"

namespace dravelin::rules::equipment {

using Rule = Violations (*)(const CimDataset&);

struct NamedRule {
    std::string_view name;
    Rule run;
};

// Terminals and transformer ends.
Violations check_acdc_terminal_sequence_number_numbering(const CimDataset& ds);
Violations check_terminal_phases_consistency_equipment(const CimDataset& ds);
Violations check_conducting_equipment_base_voltage_usage(const CimDataset& ds);
Violations check_transformer_end_end_number_unique(const CimDataset& ds);
Violations check_power_transformer_end_terminal_consistency(const CimDataset& ds);
Violations check_operational_limit_type_duration_usage(const CimDataset& ds);
Violations check_power_transformer_end_second_winding_values(const CimDataset& ds);
// Tap changers and transformer ratings.
Violations check_phase_tap_changer_linear_x_min(const CimDataset& ds);
Violations check_phase_tap_changer_non_linear_x_min(const CimDataset& ds);
Violations check_power_transformer_end_rated_s_two_winding(const CimDataset& ds);
Violations check_power_transformer_association_not_used(const CimDataset& ds);
Violations check_power_transformer_end_r_value_range(const CimDataset& ds);
Violations check_regulating_control_terminal_connectivity_node(const CimDataset& ds);
Violations check_tap_changer_ltc_flag_tap_changer_control(const CimDataset& ds);
// Load responses and shunt compensators.
Violations check_load_response_characteristic_exponent_model(const CimDataset& ds);
Violations check_shunt_compensator_maximum_sections(const CimDataset& ds);
Violations check_shunt_compensator_nom_u(const CimDataset& ds);
// Winding angles, rated voltages, limit kinds, converter units, node phases.
Violations check_phase_tap_changer_asymmetrical_winding_connection_angle(const CimDataset& ds);
Violations check_power_transformer_end_rated_u_value_range(const CimDataset& ds);
Violations check_limit_kind_patl_allowed_type(const CimDataset& ds);
Violations check_dc_converter_unit_tap_changer_control(const CimDataset& ds);
Violations check_terminal_phases_consistency_connectivity_node(const CimDataset& ds);
// Equivalents.
Violations check_equipment_aggregate_not_used(const CimDataset& ds);
Violations check_equivalent_branch_r21_usage(const CimDataset& ds);
Violations check_equivalent_branch_x21_usage(const CimDataset& ds);
Violations check_equivalent_injection_regulation_capability(const CimDataset& ds);
// Generating units and converter units.
Violations check_generating_unit_nominal_p_value_range(const CimDataset& ds);
Violations check_control_area_generating_unit_instance(const CimDataset& ds);
Violations check_dc_converter_unit_csc_power_transformer(const CimDataset& ds);
// Operational limit kinds.
Violations check_limit_kind_patl_number_of_limit_type(const CimDataset& ds);
Violations check_limit_kind_tc_duration(const CimDataset& ds);
// Machine aggregate flags.
Violations check_synchronous_machine_aggregate(const CimDataset& ds);
Violations check_asynchronous_machine_aggregate(const CimDataset& ds);
// Regulating control modes.
Violations check_synchronous_machine_control_mode(const CimDataset& ds);
Violations check_static_var_compensator_control_mode(const CimDataset& ds);
Violations check_phase_tap_changer_control_mode(const CimDataset& ds);
Violations check_ratio_tap_changer_control_mode(const CimDataset& ds);
Violations check_shunt_compensator_control_mode(const CimDataset& ds);
// Machines against their curves and units.
Violations check_synchronous_machine_reactive_limits(const CimDataset& ds);
Violations check_synchronous_machine_type_condenser(const CimDataset& ds);
Violations check_vs_capability_curve_count(const CimDataset& ds);
Violations check_vs_capability_curve_y_values(const CimDataset& ds);
Violations check_generating_unit_type_dependency(const CimDataset& ds);
Violations check_curve_data_equation(const CimDataset& ds);
Violations check_curve_data_reactive(const CimDataset& ds);
Violations check_curve_data_xvalue_value(const CimDataset& ds);
// Switches and limit sets.
Violations check_switch_connection(const CimDataset& ds);
Violations check_operational_limit_set_limits(const CimDataset& ds);
// Tap-changer control, curve x values, winding reactance.
Violations check_tap_changer_control_remote_q_control(const CimDataset& ds);
Violations check_reactive_capability_curve_xvalue_unique(const CimDataset& ds);
Violations check_power_transformer_end_x_value(const CimDataset& ds);
// Unit capacity and hydro machine types.
Violations check_generating_unit_max_operating_p_rated_s(const CimDataset& ds);
Violations check_hydro_generating_unit_type_consistency(const CimDataset& ds);
// Terminal connection and reactive capability curves.
Violations check_terminal_connection(const CimDataset& ds);
Violations check_reactive_capability_curve_reactive_count(const CimDataset& ds);
Violations check_reactive_capability_curve_units(const CimDataset& ds);
// Substations and neutral voltages.
Violations check_substation_count(const CimDataset& ds);
Violations check_tap_changer_neutral_u_value_range(const CimDataset& ds);

// The module's rules in running order.
inline constexpr std::array<NamedRule, 58> kRuleOrder{{
    {"check_acdc_terminal_sequence_number_numbering", check_acdc_terminal_sequence_number_numbering},
    {"check_terminal_phases_consistency_equipment", check_terminal_phases_consistency_equipment},
    {"check_conducting_equipment_base_voltage_usage", check_conducting_equipment_base_voltage_usage},
    {"check_transformer_end_end_number_unique", check_transformer_end_end_number_unique},
    {"check_power_transformer_end_terminal_consistency", check_power_transformer_end_terminal_consistency},
    {"check_operational_limit_type_duration_usage", check_operational_limit_type_duration_usage},
    {"check_power_transformer_end_second_winding_values", check_power_transformer_end_second_winding_values},
    {"check_phase_tap_changer_linear_x_min", check_phase_tap_changer_linear_x_min},
    {"check_phase_tap_changer_non_linear_x_min", check_phase_tap_changer_non_linear_x_min},
    {"check_power_transformer_end_rated_s_two_winding", check_power_transformer_end_rated_s_two_winding},
    {"check_power_transformer_association_not_used", check_power_transformer_association_not_used},
    {"check_power_transformer_end_r_value_range", check_power_transformer_end_r_value_range},
    {"check_regulating_control_terminal_connectivity_node", check_regulating_control_terminal_connectivity_node},
    {"check_tap_changer_ltc_flag_tap_changer_control", check_tap_changer_ltc_flag_tap_changer_control},
    {"check_load_response_characteristic_exponent_model", check_load_response_characteristic_exponent_model},
    {"check_shunt_compensator_maximum_sections", check_shunt_compensator_maximum_sections},
    {"check_shunt_compensator_nom_u", check_shunt_compensator_nom_u},
    {"check_phase_tap_changer_asymmetrical_winding_connection_angle",
     check_phase_tap_changer_asymmetrical_winding_connection_angle},
    {"check_power_transformer_end_rated_u_value_range", check_power_transformer_end_rated_u_value_range},
    {"check_limit_kind_patl_allowed_type", check_limit_kind_patl_allowed_type},
    {"check_dc_converter_unit_tap_changer_control", check_dc_converter_unit_tap_changer_control},
    {"check_terminal_phases_consistency_connectivity_node", check_terminal_phases_consistency_connectivity_node},
    {"check_equipment_aggregate_not_used", check_equipment_aggregate_not_used},
    {"check_equivalent_branch_r21_usage", check_equivalent_branch_r21_usage},
    {"check_equivalent_branch_x21_usage", check_equivalent_branch_x21_usage},
    {"check_equivalent_injection_regulation_capability", check_equivalent_injection_regulation_capability},
    {"check_generating_unit_nominal_p_value_range", check_generating_unit_nominal_p_value_range},
    {"check_control_area_generating_unit_instance", check_control_area_generating_unit_instance},
    {"check_dc_converter_unit_csc_power_transformer", check_dc_converter_unit_csc_power_transformer},
    {"check_limit_kind_patl_number_of_limit_type", check_limit_kind_patl_number_of_limit_type},
    {"check_limit_kind_tc_duration", check_limit_kind_tc_duration},
    {"check_synchronous_machine_aggregate", check_synchronous_machine_aggregate},
    {"check_asynchronous_machine_aggregate", check_asynchronous_machine_aggregate},
    {"check_synchronous_machine_control_mode", check_synchronous_machine_control_mode},
    {"check_static_var_compensator_control_mode", check_static_var_compensator_control_mode},
    {"check_phase_tap_changer_control_mode", check_phase_tap_changer_control_mode},
    {"check_ratio_tap_changer_control_mode", check_ratio_tap_changer_control_mode},
    {"check_shunt_compensator_control_mode", check_shunt_compensator_control_mode},
    {"check_synchronous_machine_reactive_limits", check_synchronous_machine_reactive_limits},
    {"check_synchronous_machine_type_condenser", check_synchronous_machine_type_condenser},
    {"check_vs_capability_curve_count", check_vs_capability_curve_count},
    {"check_vs_capability_curve_y_values", check_vs_capability_curve_y_values},
    {"check_generating_unit_type_dependency", check_generating_unit_type_dependency},
    {"check_curve_data_equation", check_curve_data_equation},
    {"check_curve_data_reactive", check_curve_data_reactive},
    {"check_curve_data_xvalue_value", check_curve_data_xvalue_value},
    {"check_switch_connection", check_switch_connection},
    {"check_operational_limit_set_limits", check_operational_limit_set_limits},
    {"check_tap_changer_control_remote_q_control", check_tap_changer_control_remote_q_control},
    {"check_reactive_capability_curve_xvalue_unique", check_reactive_capability_curve_xvalue_unique},
    {"check_power_transformer_end_x_value", check_power_transformer_end_x_value},
    {"check_generating_unit_max_operating_p_rated_s", check_generating_unit_max_operating_p_rated_s},
    {"check_hydro_generating_unit_type_consistency", check_hydro_generating_unit_type_consistency},
    {"check_terminal_connection", check_terminal_connection},
    {"check_reactive_capability_curve_reactive_count", check_reactive_capability_curve_reactive_count},
    {"check_reactive_capability_curve_units", check_reactive_capability_curve_units},
    {"check_substation_count", check_substation_count},
    {"check_tap_changer_neutral_u_value_range", check_tap_changer_neutral_u_value_range},
}};

// --- Readers shared by several rules -----------------------------------------------------------

// The terminals of each piece of equipment: every listed terminal (exactly a Terminal) that names
// one, under its stripped Terminal.ConductingEquipment, in list order (a terminal listed twice
// twice). Four rules group the terminals so; parts() builds it once for them.
using TerminalsByEquipment = KeyedRuns<const morvane::Terminal*>;
TerminalsByEquipment terminals_by_equipment(const CimDataset& ds);
// Part `part` of the list of terminals cut into `parts`: its (equipment, terminal) pairs in list
// order, appended to met. The map is made from every part's pairs, the parts in turn.
using TerminalsMet = std::vector<std::pair<std::string_view, const morvane::Terminal*>>;
void terminals_by_equipment_part(const CimDataset& ds, std::size_t part, std::size_t parts, TerminalsMet& met);

// The rules that read it, given it built (the check_ functions build it for themselves).
Violations acdc_terminal_sequence_number_numbering(const CimDataset& ds, const TerminalsByEquipment& terminals);
Violations terminal_phases_consistency_equipment(const TerminalsByEquipment& terminals);
Violations switch_connection(const CimDataset& ds, const TerminalsByEquipment& terminals);
Violations terminal_connection(const TerminalsByEquipment& terminals);

// Items sorted by their key texts (unique), in the order in_key_order gives a map's keys: a rule
// that judges every group in the order met sorts only the ones it reports.
template <class Item, class Key>
void sort_by_key(std::vector<Item>& items, Key key) {
    pelmost::sort_by_text(items, key, 1);
}

// The findings of such a rule: one for each object found (with its message, where one is given),
// in key order.
inline Violations findings_in_key_order(std::vector<std::string_view>& found, const RuleTexts& texts) {
    sort_by_key(found, [](std::string_view key) { return key; });
    Violations out;
    out.reserve(found.size());
    for (std::string_view key : found) out.push_back(make_violation(key, texts));
    return out;
}
inline Violations findings_in_key_order(std::vector<std::pair<std::string_view, std::string>>& found,
                                        const RuleTexts& texts) {
    sort_by_key(found, [](const auto& item) { return item.first; });
    Violations out;
    out.reserve(found.size());
    for (auto& [key, message] : found) out.push_back(make_violation(key, texts, std::move(message)));
    return out;
}

// nomU of a shunt compensator whose concrete class is exactly Shunt (LinearShuntCompensator or
// NonlinearShuntCompensator); absent for any other class or when nomU is absent.
template <class Shunt>
std::optional<double> shunt_nom_u(const CimEntry& entry);
// The stripped Equipment.EquipmentContainer reference of such a compensator, as an owned text;
// absent for any other class or when the reference is absent.
template <class Shunt>
std::optional<std::string> shunt_container(const CimEntry& entry);

// The finding of a generating unit tied to one control area more than once.
Violation unit_instance_violation(const std::string& unit);
// One unit_instance_violation per text of the set, in the set's order; the set is used up.
Violations repeated_unit_findings(StringSet&& repeated_units);

// The stripped InitialReactiveCapabilityCurve reference of the SynchronousMachine listed under
// mrid; absent when it has no entry, is not exactly a SynchronousMachine or has no curve.
std::optional<std::string> initial_curve_of_machine(const CimDataset& ds, std::string_view mrid);
// Adds initial_curve_of_machine of every mRID listed under "SynchronousMachine" to curves.
void collect_machine_curves(const CimDataset& ds, StringSet& curves);

}  // namespace dravelin::rules::equipment
