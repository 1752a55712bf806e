// State-variable rules for solved models: the stored power-flow solution against the
// equipment, topology and limits it refers to (tap positions, shunt sections, switch and
// power-flow coverage, machine limits, voltages).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/operational_limit_set.hpp"
#include "morvane/classes/operational_limit_type.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_non_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/sv_power_flow.hpp"
#include "morvane/classes/sv_shunt_compensator_sections.hpp"
#include "morvane/classes/sv_status.hpp"
#include "morvane/classes/sv_switch.hpp"
#include "morvane/classes/sv_tap_step.hpp"
#include "morvane/classes/sv_voltage.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/topological_island.hpp"
#include "morvane/classes/topological_node.hpp"
#include "morvane/classes/voltage_limit.hpp"
#include "rules/value_tests.hpp"

namespace dravelin::rules::state_variables_solved_mas {

namespace {

using morvane::BaseVoltage;
using morvane::CurveData;
using morvane::GeneratingUnit;
using morvane::OperationalLimitSet;
using morvane::OperationalLimitType;
using morvane::RegulatingControl;
using morvane::ShuntCompensator;
using morvane::SvPowerFlow;
using morvane::SvShuntCompensatorSections;
using morvane::SvStatus;
using morvane::SvSwitch;
using morvane::SvTapStep;
using morvane::SvVoltage;
using morvane::SynchronousMachine;
using morvane::TapChanger;
using morvane::Terminal;
using morvane::TopologicalIsland;
using morvane::TopologicalNode;
using morvane::VoltageLimit;

// Follows a reference to an object whose class is exactly one of Ts, seen as its Base part.
template <class Base, class... Ts>
const Base* resolve_any(const CimDataset& ds, const std::optional<morvane::Text>& ref) {
    if (!ref) return nullptr;
    const CimEntry* entry = find_entry(ds, strip_ref(*ref));
    if (entry == nullptr || !entry->element) return nullptr;
    const morvane::ClassId id = entry->element->class_id();
    if (!((id == Ts::kClassId) || ...)) return nullptr;
    return static_cast<const Base*>(entry->element.get());
}

const TapChanger* resolve_tap_changer(const CimDataset& ds, const std::optional<morvane::Text>& ref) {
    return resolve_any<TapChanger, morvane::RatioTapChanger, morvane::PhaseTapChangerLinear,
                       morvane::PhaseTapChangerTabular, morvane::PhaseTapChangerNonLinear,
                       morvane::PhaseTapChangerAsymmetrical, morvane::PhaseTapChangerSymmetrical>(ds, ref);
}

const RegulatingControl* resolve_control(const CimDataset& ds, const std::optional<morvane::Text>& ref) {
    return resolve_any<RegulatingControl, RegulatingControl, morvane::TapChangerControl>(ds, ref);
}

bool active_discrete(const RegulatingControl& control) { return is_true(control.discrete) && is_true(control.enabled); }

// Rule 1.
Violations check_tap_position_range(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvTapStep>(ds, [&](std::string_view mrid, const SvTapStep& sv) {
        if (!sv.position) return;
        const TapChanger* tc = resolve_tap_changer(ds, sv.tap_changer);
        if (tc == nullptr || !tc->low_step || !tc->high_step) return;
        double position = *sv.position;
        if (!(static_cast<double>(*tc->low_step) > position || position > static_cast<double>(*tc->high_step))) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "svs301:SvTapStep.position-valueRange",
                      .class_ = "SvTapStep",
                      .property = "SvTapStep.position",
                      .severity = kViolation,
                      .name = "C:301:SV:SvTapStep.position:valueRange",
                      .description = ""},
            format_message("The value ({}) is out of range [{},{}].", position, *tc->low_step, *tc->high_step)));
    });
    return out;
}

// Rule 2.
Violations check_tap_position_integer(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvTapStep>(ds, [&](std::string_view mrid, const SvTapStep& sv) {
        if (!sv.position) return;
        const TapChanger* tc = resolve_tap_changer(ds, sv.tap_changer);
        if (tc == nullptr) return;
        const RegulatingControl* control = resolve_control(ds, tc->tap_changer_control);
        if (control == nullptr || !active_discrete(*control) || is_whole(*sv.position)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "svs456:SvTapStep.position-value",
                                               .class_ = "SvTapStep",
                                               .property = "SvTapStep.position",
                                               .severity = kViolation,
                                               .name = "C:456:SV:SvTapStep.position:value",
                                               .description = ""},
                                     format_message("The value ({}) is not integer for an active discrete regulating "
                                                    "control.",
                                                    *sv.position)));
    });
    return out;
}

// Rule 3.
Violations check_shunt_sections_integer(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvShuntCompensatorSections>(ds, [&](std::string_view mrid, const SvShuntCompensatorSections& sv) {
        if (!sv.sections) return;
        const ShuntCompensator* sc =
            resolve_any<ShuntCompensator, morvane::LinearShuntCompensator, morvane::NonlinearShuntCompensator>(
                ds, sv.shunt_compensator);
        if (sc == nullptr) return;
        const RegulatingControl* control = resolve_control(ds, sc->regulating_control);
        if (control == nullptr || !active_discrete(*control) || is_whole(*sv.sections)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "svs456:SvShuntCompensatorSections.sections-value",
                                               .class_ = "SvShuntCompensatorSections",
                                               .property = "SvShuntCompensatorSections.sections",
                                               .severity = kViolation,
                                               .name = "C:456:SV:SvShuntCompensatorSections.sections:value",
                                               .description = ""},
                                     format_message("The value ({}) is not integer for an active discrete regulating "
                                                    "control.",
                                                    *sv.sections)));
    });
    return out;
}

// Rule 4: every switch of the dataset has an SvSwitch.
Violations check_switch_instances(const CimDataset& ds) {
    Violations out;
    ViewSet covered;
    for_each_exact<SvSwitch>(ds, [&](std::string_view, const SvSwitch& sv) {
        if (sv.switch_) covered.emplace(strip_ref(*sv.switch_));
    });
    for (std::string_view class_name : {"Switch", "Breaker", "LoadBreakSwitch", "Disconnector", "Fuse", "Jumper",
                                        "GroundDisconnector", "DisconnectingCircuitBreaker", "Cut"}) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (covered.contains(std::string_view(mrid))) continue;
            out.push_back(make_violation(mrid,
                                         RuleTexts{.rule_id = "svs456:SvSwitch-instance",
                                                   .class_ = class_name,
                                                   .property = "rdf:type",
                                                   .severity = kViolation,
                                                   .name = "C:456:SV:SvSwitch:instance",
                                                   .description = ""},
                                         "SvSwitch not instantiated."));
        }
    }
    return out;
}

// Rule 5: energized, in-service equipment has a power flow on one of its terminals.
Violations check_power_flow_instances(const CimDataset& ds) {
    Violations out;
    // Views of the dataset's texts: nothing here outlives the call.
    ViewSet in_service;
    for_each_exact<SvStatus>(ds, [&](std::string_view, const SvStatus& status) {
        if (is_true(status.in_service) && status.conducting_equipment) {
            in_service.emplace(strip_ref(*status.conducting_equipment));
        }
    });
    ViewSet island_nodes;
    for_each_exact<TopologicalIsland>(ds, [&](std::string_view, const TopologicalIsland& island) {
        for (const morvane::Text& node : island.topological_nodes) island_nodes.emplace(strip_ref(node));
    });
    static constexpr std::string_view kInjections[] = {"NonConformLoad",
                                                       "EquivalentInjection",
                                                       "EnergySource",
                                                       "ExternalNetworkInjection",
                                                       "PowerElectronicsConnection",
                                                       "AsynchronousMachine",
                                                       "EnergyConsumer",
                                                       "LinearShuntCompensator",
                                                       "NonlinearShuntCompensator",
                                                       "StaticVarCompensator",
                                                       "SynchronousMachine",
                                                       "StationSupply",
                                                       "ConformLoad"};
    // The equipment judged below: in service and of one of those classes.
    ViewSet judged;
    for (std::string_view class_name : kInjections) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (in_service.contains(std::string_view(mrid))) judged.insert(mrid);
        }
    }
    // The terminals come with the equipment and topology files: those of the whole call. Only
    // the terminals of the judged equipment are read below, each as the object the walk met.
    ViewMap<std::vector<std::pair<std::string_view, const Terminal*>>> equipment_terminals;
    if (!judged.empty()) {
        for_each_in_call<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
            if (!terminal.conducting_equipment) return;
            const std::string_view equipment = strip_ref(*terminal.conducting_equipment);
            if (judged.contains(equipment)) slot(equipment_terminals, equipment).emplace_back(mrid, &terminal);
        });
    }
    ViewSet flow_terminals;
    for_each_exact<SvPowerFlow>(ds, [&](std::string_view, const SvPowerFlow& flow) {
        if (flow.terminal) flow_terminals.emplace(strip_ref(*flow.terminal));
    });
    for (std::string_view class_name : kInjections) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (!in_service.contains(std::string_view(mrid))) continue;
            const auto* terminals = lookup(equipment_terminals, mrid);
            if (terminals == nullptr) continue;
            bool energized = false;
            bool has_flow = false;
            for (const auto& [terminal_id, terminal] : *terminals) {
                if (terminal->topological_node && island_nodes.contains(strip_ref(*terminal->topological_node))) {
                    energized = true;
                }
                has_flow = has_flow || flow_terminals.contains(terminal_id);
            }
            if (!energized || has_flow) continue;
            out.push_back(make_violation(mrid,
                                         RuleTexts{.rule_id = "svs456:SvPowerFlow-instance",
                                                   .class_ = class_name,
                                                   .property = "rdf:type",
                                                   .severity = kViolation,
                                                   .name = "R:456:SV:SvPowerFlow:instance",
                                                   .description = ""},
                                         "SvPowerFlow is not instantiated for energized equipment."));
        }
    }
    return out;
}

// The synchronous machine at the terminal of a power flow.
const SynchronousMachine* machine_of_flow(const CimDataset& ds, const SvPowerFlow& flow) {
    const Terminal* terminal = follow<Terminal>(ds, flow.terminal);
    if (terminal == nullptr) return nullptr;
    return follow<SynchronousMachine>(ds, terminal->conducting_equipment);
}

// Rule 6. The flow at the machine's terminal is counted positive into the machine (a generating
// machine's is negative), while the unit's operating range counts the power it produces: the
// flow is compared, and shown, reversed.
Violations check_machine_active_power(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvPowerFlow>(ds, [&](std::string_view mrid, const SvPowerFlow& flow) {
        if (!flow.p) return;
        const SynchronousMachine* machine = machine_of_flow(ds, flow);
        if (machine == nullptr) return;
        const GeneratingUnit* unit = follow<GeneratingUnit>(ds, machine->generating_unit);
        if (unit == nullptr || !unit->min_operating_p || !unit->max_operating_p) return;
        double p = negated(flow.p);
        double lo = *unit->min_operating_p;
        double hi = *unit->max_operating_p;
        if (!(lo > p || p > hi)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "svs456:SvPowerFlow.p-synchronousMachine",
                                               .class_ = "SvPowerFlow",
                                               .property = "SvPowerFlow.p",
                                               .severity = kWarning,
                                               .name = "C:456:SV:SvPowerFlow.p:synchronousMachine",
                                               .description = ""},
                                     format_message("Active power ({}) is outside of the range [Min:{}, Max:{}] for "
                                                    "SynchronousMachine {}.",
                                                    p, lo, hi, machine->id)));
    });
    return out;
}

// Rule 7. As in rule 6, minQ, maxQ and the capability curve count the reactive power the machine
// produces, the flow at its terminal the power it takes: the flow is compared, and shown, reversed.
// A limit that the files of the call do not give (minQ, maxQ, or a side of the curve without a
// number) decides nothing and shows as 0.
Violations check_machine_reactive_power(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvPowerFlow>(ds, [&](std::string_view mrid, const SvPowerFlow& flow) {
        if (!flow.q) return;
        const SynchronousMachine* machine = machine_of_flow(ds, flow);
        if (machine == nullptr) return;
        std::optional<double> lo = machine->min_q;
        std::optional<double> hi = machine->max_q;
        if (machine->initial_reactive_capability_curve) {
            std::string_view curve = strip_ref(*machine->initial_reactive_capability_curve);
            std::optional<double> curve_min;
            std::optional<double> curve_max;
            bool has_y1 = false;
            for_each_exact<CurveData>(ds, [&](std::string_view, const CurveData& point) {
                if (!point.curve || strip_ref(*point.curve) != curve) return;
                if (point.y1value) {
                    has_y1 = true;
                    const double y1 = *point.y1value;
                    if (!std::isnan(y1)) curve_min = std::min(curve_min.value_or(y1), y1);
                }
                if (point.y2value && !std::isnan(*point.y2value)) {
                    curve_max = std::max(curve_max.value_or(*point.y2value), *point.y2value);
                }
            });
            if (has_y1) {
                lo = curve_min;
                hi = curve_max;
            }
        }
        double q = negated(flow.q);
        if (!outside_limits(q, lo, hi)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "svs456:SvPowerFlow.q-synchronousMachine",
                                               .class_ = "SvPowerFlow",
                                               .property = "SvPowerFlow.q",
                                               .severity = kWarning,
                                               .name = "C:456:SV:SvPowerFlow.q:synchronousMachine",
                                               .description = ""},
                                     format_message("Reactive power ({}) is outside of the capability range [Min:{}, "
                                                    "Max:{}] for SynchronousMachine {}.",
                                                    q, limit_shown(lo), limit_shown(hi), machine->id)));
    });
    return out;
}

// Rule 8: a solved voltage at or below 0.4 per unit.
Violations check_voltage_absolute_limit(const CimDataset& ds) {
    Violations out;
    for_each_exact<SvVoltage>(ds, [&](std::string_view mrid, const SvVoltage& sv) {
        if (!sv.v) return;
        const TopologicalNode* node = follow<TopologicalNode>(ds, sv.topological_node);
        if (node == nullptr) return;
        const BaseVoltage* bv = follow<BaseVoltage>(ds, node->base_voltage);
        if (bv == nullptr || !bv->nominal_voltage || *bv->nominal_voltage == 0.0) return;
        if (!(*sv.v / *bv->nominal_voltage <= 0.4)) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "svs456:SvVoltage.v-absoluteLimit",
                      .class_ = "SvVoltage",
                      .property = "SvVoltage.v",
                      .severity = kViolation,
                      .name = "C:456:SV:SvVoltage.v:absoluteLimit",
                      .description = ""},
            format_message("The value ({}) is <=0.4 pu of nominal voltage ({}).", *sv.v, *bv->nominal_voltage)));
    });
    return out;
}

// A running bound: the first number taken as it is, later numbers by keep(held, value); a NaN
// never displaces a number, and a held NaN gives way to the next number.
void update_bound(StringMap<double>& bounds, std::string_view terminal, double value, bool upper) {
    auto it = bounds.find(terminal);
    if (it == bounds.end()) {
        bounds.emplace(std::string(terminal), value);
        return;
    }
    double& held = it->second;
    if (std::isnan(value)) return;
    if (std::isnan(held) || (upper ? value > held : value < held)) held = value;
}

// Rule 9: a solved voltage outside the voltage limits on its node's terminals.
Violations check_voltage_limits(const CimDataset& ds) {
    Violations out;
    StringMap<std::string> set_terminal;
    for_each_exact<OperationalLimitSet>(ds, [&](std::string_view mrid, const OperationalLimitSet& set) {
        if (set.terminal) slot(set_terminal, mrid) = std::string(strip_ref(*set.terminal));
    });
    StringMap<std::string> type_direction;
    for_each_exact<OperationalLimitType>(ds, [&](std::string_view mrid, const OperationalLimitType& type) {
        if (type.direction) slot(type_direction, mrid) = *type.direction;
    });
    StringMap<double> upper;
    StringMap<double> lower;
    for_each_exact<VoltageLimit>(ds, [&](std::string_view, const VoltageLimit& limit) {
        if (!limit.value || !limit.operational_limit_set || !limit.operational_limit_type) return;
        const std::string* terminal = lookup(set_terminal, strip_ref(*limit.operational_limit_set));
        if (terminal == nullptr) return;
        const std::string* direction = lookup(type_direction, strip_ref(*limit.operational_limit_type));
        if (direction == nullptr) return;
        if (*direction == "OperationalLimitDirectionKind.high") update_bound(upper, *terminal, *limit.value, true);
        if (*direction == "OperationalLimitDirectionKind.low") update_bound(lower, *terminal, *limit.value, false);
    });
    // A node's terminals in list order, of those only the ones with both bounds: the others are
    // passed over below.
    ViewMap<std::vector<std::string_view>> node_terminals;
    if (!upper.empty() && !lower.empty()) {
        for_each_in_call<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
            if (!terminal.topological_node || !upper.contains(std::string_view(mrid)) ||
                !lower.contains(std::string_view(mrid))) {
                return;
            }
            slot(node_terminals, strip_ref(*terminal.topological_node)).emplace_back(mrid);
        });
    }
    for_each_exact<SvVoltage>(ds, [&](std::string_view mrid, const SvVoltage& sv) {
        if (!sv.v || !sv.topological_node) return;
        const std::vector<std::string_view>* terminals = lookup(node_terminals, strip_ref(*sv.topological_node));
        if (terminals == nullptr) return;
        for (std::string_view terminal : *terminals) {
            const double* hi = lookup(upper, terminal);
            const double* lo = lookup(lower, terminal);
            if (hi == nullptr || lo == nullptr) continue;
            if (!(*sv.v > *hi || *sv.v < *lo)) continue;
            out.push_back(make_violation(mrid,
                                         RuleTexts{.rule_id = "svs456:SvVoltage.v-limits",
                                                   .class_ = "SvVoltage",
                                                   .property = "SvVoltage.v",
                                                   .severity = kViolation,
                                                   .name = "C:456:SV:SvVoltage.v:limits",
                                                   .description = ""},
                                         format_message("The value ({}) is outside the defined OperationalLimit "
                                                        "(VoltageLimit) bounds.",
                                                        *sv.v)));
            return;
        }
    });
    return out;
}

}  // namespace

std::vector<Check> parts() {
    // The walks over every state variable of a large file carry their guessed costs.
    return {check_tap_position_range,
            check_tap_position_integer,
            check_shunt_sections_integer,
            weighted(check_switch_instances, 3),
            weighted(check_power_flow_instances, 16),
            weighted(check_machine_active_power, 2),
            weighted(check_machine_reactive_power, 2),
            check_voltage_absolute_limit,
            weighted(check_voltage_limits, 9)};
}

Violations validate(const CimDataset& ds) {
    Violations out;
    for (const Check& part : parts()) append_findings(out, part(ds));
    return out;
}

}  // namespace dravelin::rules::state_variables_solved_mas
