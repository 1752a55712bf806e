// State-variable rules for solved models: the stored power-flow solution against the
// equipment, topology and limits it refers to (tap positions, shunt sections, switch and
// power-flow coverage, machine limits, voltages).
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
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
    // The equipment judged below: of one of those classes and in service. The statuses are
    // mostly those of other equipment, so they are matched against the (fewer) listed injections
    // rather than gathered first.
    ViewSet injections;
    for (std::string_view class_name : kInjections) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) injections.insert(mrid);
    }
    ViewSet judged;
    if (!injections.empty()) {
        for_each_exact<SvStatus>(ds, [&](std::string_view, const SvStatus& status) {
            if (!is_true(status.in_service) || !status.conducting_equipment) return;
            const std::string_view equipment = strip_ref(*status.conducting_equipment);
            if (injections.contains(equipment)) judged.insert(equipment);
        });
    }
    // The judged equipment with a power flow at one of its terminals: each flow's terminal is
    // looked up (in runs, so that the look-ups overlap) for the equipment it belongs to.
    ViewSet with_flow;
    if (!judged.empty()) {
        auto terminals = reference_batch<bool>(ds, [&](bool, const pelmost::StoredObject* found) {
            const morvane::CimElement* element = element_of(found);
            const Terminal* terminal = element == nullptr ? nullptr : downcast_exact<Terminal>(*element);
            if (terminal == nullptr || !terminal->conducting_equipment) return;
            const std::string_view equipment = strip_ref(*terminal->conducting_equipment);
            if (judged.contains(equipment)) with_flow.insert(equipment);
        });
        for_each_exact<SvPowerFlow>(ds, [&](std::string_view, const SvPowerFlow& flow) {
            if (flow.terminal) terminals.add(strip_ref(*flow.terminal), true);
        });
        terminals.flush();
    }
    // Only the judged equipment without a flow can be reported (when energized), so only its
    // terminals are read. The terminals come with the equipment and topology files: those of the
    // whole call, each read as the object the walk met.
    ViewSet without_flow;
    for (const std::string_view equipment : judged) {
        if (!with_flow.contains(equipment)) without_flow.insert(equipment);
    }
    ViewMap<std::vector<const Terminal*>> equipment_terminals;
    if (!without_flow.empty()) {
        for_each_in_call<Terminal>(ds, [&](std::string_view, const Terminal& terminal) {
            if (!terminal.conducting_equipment) return;
            const std::string_view equipment = strip_ref(*terminal.conducting_equipment);
            if (without_flow.contains(equipment)) slot(equipment_terminals, equipment).push_back(&terminal);
        });
    }
    for (std::string_view class_name : kInjections) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (!without_flow.contains(std::string_view(mrid))) continue;
            const auto* terminals = lookup(equipment_terminals, mrid);
            if (terminals == nullptr) continue;
            const bool energized = std::any_of(terminals->begin(), terminals->end(), [&](const Terminal* terminal) {
                return terminal->topological_node && island_nodes.contains(strip_ref(*terminal->topological_node));
            });
            if (!energized) continue;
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

// A power flow at a terminal of a synchronous machine.
struct MachineFlow {
    std::string_view mrid;  // the flow's, as listed
    const SvPowerFlow* flow;
    const SynchronousMachine* machine;
};

// The power flows whose terminal is a Terminal of a SynchronousMachine, in list order. The flows'
// terminals, and then those terminals' equipment, are looked up in runs (find_each), so that the
// look-ups overlap.
std::vector<MachineFlow> machine_flows(const CimDataset& ds) {
    std::vector<MachineFlow> out;
    struct Pending {
        std::string_view mrid;
        const SvPowerFlow* flow = nullptr;
    };
    auto machines = reference_batch<Pending>(ds, [&](const Pending& p, const pelmost::StoredObject* found) {
        const morvane::CimElement* element = element_of(found);
        if (element == nullptr) return;
        if (const SynchronousMachine* machine = downcast_exact<SynchronousMachine>(*element)) {
            out.push_back(MachineFlow{p.mrid, p.flow, machine});
        }
    });
    auto terminals = reference_batch<Pending>(ds, [&](const Pending& p, const pelmost::StoredObject* found) {
        const morvane::CimElement* element = element_of(found);
        const Terminal* terminal = element == nullptr ? nullptr : downcast_exact<Terminal>(*element);
        if (terminal == nullptr || !terminal->conducting_equipment) return;
        machines.add(strip_ref(*terminal->conducting_equipment), p);
    });
    for_each_exact<SvPowerFlow>(ds, [&](std::string_view mrid, const SvPowerFlow& flow) {
        if (flow.terminal) terminals.add(strip_ref(*flow.terminal), Pending{mrid, &flow});
    });
    terminals.flush();
    machines.flush();
    return out;
}

// Rule 6. The flow at the machine's terminal is counted positive into the machine (a generating
// machine's is negative), while the unit's operating range counts the power it produces: the
// flow is compared, and shown, reversed.
void check_machine_active_power(const CimDataset& ds, std::span<const MachineFlow> flows, Violations& out) {
    for (const auto& [mrid, flow, machine] : flows) {
        if (!flow->p) continue;
        const GeneratingUnit* unit = follow<GeneratingUnit>(ds, machine->generating_unit);
        if (unit == nullptr || !unit->min_operating_p || !unit->max_operating_p) continue;
        double p = negated(flow->p);
        double lo = *unit->min_operating_p;
        double hi = *unit->max_operating_p;
        if (!(lo > p || p > hi)) continue;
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
    }
}

// What the points of one capability curve bound: the least y1 and the greatest y2 that are
// numbers, and whether any point gives a y1 at all.
struct CurveLimits {
    std::optional<double> min;
    std::optional<double> max;
    bool has_y1 = false;
};

// Curve reference key -> the limits its points give, from one walk over the call's points.
ViewMap<CurveLimits> curve_limits(const CimDataset& ds) {
    ViewMap<CurveLimits> curves;
    for_each_exact<CurveData>(ds, [&](std::string_view, const CurveData& point) {
        if (!point.curve) return;
        CurveLimits& limits = slot(curves, strip_ref(*point.curve));
        if (point.y1value) {
            limits.has_y1 = true;
            const double y1 = *point.y1value;
            if (!std::isnan(y1)) limits.min = std::min(limits.min.value_or(y1), y1);
        }
        if (point.y2value && !std::isnan(*point.y2value)) {
            limits.max = std::max(limits.max.value_or(*point.y2value), *point.y2value);
        }
    });
    return curves;
}

// Rule 7. As in rule 6, minQ, maxQ and the capability curve count the reactive power the machine
// produces, the flow at its terminal the power it takes: the flow is compared, and shown, reversed.
// A limit that the files of the call do not give (minQ, maxQ, or a side of the curve without a
// number) decides nothing and shows as 0.
void check_machine_reactive_power(const CimDataset& ds, std::span<const MachineFlow> flows, Violations& out) {
    std::optional<ViewMap<CurveLimits>> curves;  // read once, when a machine first names a curve
    for (const auto& [mrid, flow, machine] : flows) {
        if (!flow->q) continue;
        std::optional<double> lo = machine->min_q;
        std::optional<double> hi = machine->max_q;
        if (machine->initial_reactive_capability_curve) {
            if (!curves) curves = curve_limits(ds);
            const CurveLimits* curve = lookup(*curves, strip_ref(*machine->initial_reactive_capability_curve));
            if (curve != nullptr && curve->has_y1) {
                lo = curve->min;
                hi = curve->max;
            }
        }
        double q = negated(flow->q);
        if (!outside_limits(q, lo, hi)) continue;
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
    }
}

// Rules 6 and 7 over the flows at machines, found once for both: rule 6's findings, then rule 7's.
Violations check_machine_power(const CimDataset& ds) {
    Violations out;
    const std::vector<MachineFlow> flows = machine_flows(ds);
    check_machine_active_power(ds, flows, out);
    check_machine_reactive_power(ds, flows, out);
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
void update_bound(ViewMap<double>& bounds, std::string_view terminal, double value, bool upper) {
    const auto [it, inserted] = bounds.try_emplace(terminal, value);
    if (inserted) return;
    double& held = it->second;
    if (std::isnan(value)) return;
    if (std::isnan(held) || (upper ? value > held : value < held)) held = value;
}

// Rule 9: a solved voltage outside the voltage limits on its node's terminals.
Violations check_voltage_limits(const CimDataset& ds) {
    Violations out;
    // Only the limit sets and types that voltage limits name are read: most sets of a model hold
    // current limits. Views of the dataset's texts: nothing here outlives the call.
    ViewSet wanted_sets;
    ViewSet wanted_types;
    for_each_exact<VoltageLimit>(ds, [&](std::string_view, const VoltageLimit& limit) {
        if (!limit.value || !limit.operational_limit_set || !limit.operational_limit_type) return;
        wanted_sets.insert(strip_ref(*limit.operational_limit_set));
        wanted_types.insert(strip_ref(*limit.operational_limit_type));
    });
    if (wanted_sets.empty()) return out;
    ViewMap<std::string_view> set_terminal;
    for_each_exact<OperationalLimitSet>(ds, [&](std::string_view mrid, const OperationalLimitSet& set) {
        if (set.terminal && wanted_sets.contains(mrid)) slot(set_terminal, mrid) = strip_ref(*set.terminal);
    });
    ViewMap<std::string_view> type_direction;
    for_each_exact<OperationalLimitType>(ds, [&](std::string_view mrid, const OperationalLimitType& type) {
        if (type.direction && wanted_types.contains(mrid)) slot(type_direction, mrid) = *type.direction;
    });
    ViewMap<double> upper;
    ViewMap<double> lower;
    for_each_exact<VoltageLimit>(ds, [&](std::string_view, const VoltageLimit& limit) {
        if (!limit.value || !limit.operational_limit_set || !limit.operational_limit_type) return;
        const std::string_view* terminal = lookup(set_terminal, strip_ref(*limit.operational_limit_set));
        if (terminal == nullptr) return;
        const std::string_view* direction = lookup(type_direction, strip_ref(*limit.operational_limit_type));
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
            weighted(check_machine_power, 3),
            check_voltage_absolute_limit,
            weighted(check_voltage_limits, 9)};
}

Violations validate(const CimDataset& ds) {
    Violations out;
    for (const Check& part : parts()) append_findings(out, part(ds));
    return out;
}

}  // namespace dravelin::rules::state_variables_solved_mas
