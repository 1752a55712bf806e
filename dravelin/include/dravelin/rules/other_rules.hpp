#pragma once

// Entry points of the cross-profile and per-profile rule modules that are called, or tested,
// on their own besides the modules' `validate` (declared in modules.hpp).

#include <set>
#include <string>
#include <string_view>

#include <optional>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace morvane {
struct Terminal;
}  // namespace morvane

namespace dravelin::rules {

namespace common {
// True when an object identifier has UUID syntax: its identifier part (after "#_", after "#",
// without a leading "_") is a UUID, or the whole key is "urn:uuid:" and a UUID; any letter case.
bool check_id_uuid(std::string_view key);
}  // namespace common

namespace common_solved_mas {
// Enabled controls of one mode at one terminal whose targets differ from the smallest mRID's.
Violations check_regulating_control_contradictory(const pelmost::CimDataset& ds);
// Enabled controls whose machines or tap changers lie in another topological island.
Violations check_regulating_control_same_island(const pelmost::CimDataset& ds);
}  // namespace common_solved_mas

namespace ssh {
// The six named steady-state-hypothesis checks; the not-solved rule set runs them once more.
Violations check_synchronous_machine_operating_mode_match(const pelmost::CimDataset& ds);
Violations check_generating_unit_single_active_power_slack(const pelmost::CimDataset& ds);
Violations check_external_network_injection_limits(const pelmost::CimDataset& ds);
Violations check_equivalent_injection_limits(const pelmost::CimDataset& ds);
Violations check_rotating_machine_curve_limits(const pelmost::CimDataset& ds);
Violations check_regulating_control_target_value_positive(const pelmost::CimDataset& ds);
// One control's deadband test: appends a finding when discrete and "deadband provided" differ.
void check_regulating_control_target_deadband_applicability(Violations& out, std::string_view mrid,
                                                            std::string_view class_name, bool discrete,
                                                            double target_deadband);
}  // namespace ssh

namespace topology_not_solved_mas {
// The topological node of a terminal (stripped reference): its own, else its connectivity
// node's; nothing when neither is known.
std::optional<std::string> get_tn_for_terminal(const morvane::Terminal& terminal, const pelmost::CimDataset& ds);
// Retained switches whose terminals 1 and 2 lie on one topological node.
Violations check_switch_same_topological_node(const pelmost::CimDataset& ds);
}  // namespace topology_not_solved_mas

namespace ssh_not_solved_mas {
// Steps 6 (firing angle, true) and 7 (extinction angle, false) of the not-solved SSH rules.
Violations check_cs_converter_target_angle_applicability(const pelmost::CimDataset& ds, bool firing_angle);
// Every object of the in-service set's classes that an equipment or steady-state document of the
// call describes and whose Equipment.inService no file states, once per call (for the call's first
// steady-state file).
Violations check_in_service_stated(const pelmost::CimDataset& ds);
}  // namespace ssh_not_solved_mas

namespace dynamics {
// Exciters whose machine model is a SynchronousMachineSimplified.
Violations check_excitation_system_smd(const pelmost::CimDataset& ds);
// Governors whose base power differs from their machine's ratedPowerFactor * ratedS.
Violations check_turbine_governor_mbase(const pelmost::CimDataset& ds);
// Governors and mechanical loads without a machine-model association.
Violations check_dynamics_associations(const pelmost::CimDataset& ds);
}  // namespace dynamics

namespace quality {
// Disconnectors whose connectivity nodes lie in two or more VoltageLevels (quality rule 11).
Violations check_disconnector_cross_voltage_level(const pelmost::CimDataset& ds);
// The BaseVoltages of an equipment-boundary dataset that the known set does not hold.
Violations check_base_voltage_in_eqbd_impl(const pelmost::CimDataset& ds, const std::set<std::string>& known);
}  // namespace quality

}  // namespace dravelin::rules
