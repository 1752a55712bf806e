// Steady-state-hypothesis rules for models exchanged without a solved state: shunt sections,
// power-factor control limits, whole tap steps, converter target angles, net interchange,
// equivalent-injection regulation and machine power limits; then the six named SSH checks again.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "complex/check_row.hpp"
#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/asynchronous_machine.hpp"
#include "morvane/classes/boundary_point.hpp"
#include "morvane/classes/control_area.hpp"
#include "morvane/classes/cs_converter.hpp"
#include "morvane/classes/equivalent_injection.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator_point.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/power_transformer.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/tie_flow.hpp"
#include "rules/value_tests.hpp"

namespace dravelin::rules::ssh_not_solved_mas {

namespace {

using morvane::AsynchronousMachine;
using morvane::BoundaryPoint;
using morvane::ControlArea;
using morvane::CsConverter;
using morvane::EquivalentInjection;
using morvane::GeneratingUnit;
using morvane::LinearShuntCompensator;
using morvane::NonlinearShuntCompensator;
using morvane::NonlinearShuntCompensatorPoint;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PhaseTapChangerTabular;
using morvane::PowerTransformer;
using morvane::RatioTapChanger;
using morvane::RegulatingControl;
using morvane::ShuntCompensator;
using morvane::SynchronousMachine;
using morvane::TapChanger;
using morvane::TapChangerControl;
using morvane::Terminal;
using morvane::TieFlow;

struct TapControlFlags {
    bool discrete = false;
    bool enabled = false;
};

std::optional<std::string_view> stripped(const std::optional<morvane::Text>& ref) {
    if (!ref) return std::nullopt;
    return strip_ref(*ref);
}

// A double converted to a signed 64-bit integer, saturating at the range; NaN gives 0.
std::int64_t to_i64(double value) { return saturating_trunc_i64(value); }

// Step 1.
Violations check_linear_sections(const CimDataset& ds) {
    Violations out;
    for_each_exact<LinearShuntCompensator>(ds, [&](std::string_view mrid, const LinearShuntCompensator& sc) {
        // Unknown sections: nothing to test. An unknown maximumSections decides nothing (below zero
        // is outside whatever the maximum) and shows as 0, as the message shows an absent maximum.
        if (!sc.sections) return;
        double s = *sc.sections;
        std::optional<double> m;
        if (sc.maximum_sections) m = static_cast<double>(*sc.maximum_sections);
        if (!outside_limits(s, 0.0, m)) return;
        std::string message = format_message(
            "The value ({}) is not between zero and ShuntCompensator.maximumSections ({}).", s, to_i64(limit_shown(m)));
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "sshn301:ShuntCompensator.sections-valueLinear",
                                               .class_ = "LinearShuntCompensator",
                                               .property = "ShuntCompensator.sections",
                                               .severity = kViolation,
                                               .name = "C:301:SSH:ShuntCompensator.sections:valueLinear"},
                                     std::move(message)));
    });
    return out;
}

// Step 2.
Violations check_nonlinear_sections(const CimDataset& ds) {
    Violations out;
    StringMap<IntSet> section_numbers;
    for_each_exact<NonlinearShuntCompensatorPoint>(ds, [&](std::string_view, const NonlinearShuntCompensatorPoint& p) {
        if (!p.nonlinear_shunt_compensator || !p.section_number) return;
        slot(section_numbers, strip_ref(*p.nonlinear_shunt_compensator)).insert(*p.section_number);
    });
    for_each_exact<NonlinearShuntCompensator>(ds, [&](std::string_view mrid, const NonlinearShuntCompensator& sc) {
        // Unknown sections, or no point of the compensator in the data: nothing to test.
        if (!sc.sections) return;
        double s = *sc.sections;
        const IntSet* numbers = lookup(section_numbers, mrid);
        if (numbers == nullptr) return;
        if (is_whole(s) && numbers->contains(to_i64(s))) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "sshn301:ShuntCompensator.sections-valueNonLinear",
                      .class_ = "NonlinearShuntCompensator",
                      .property = "ShuntCompensator.sections",
                      .severity = kViolation,
                      .name = "C:301:SSH:ShuntCompensator.sections:valueNonLinear"},
            format_message("The value ({}) does not equal one of the NonlinearShuntCompenstorPoint.sectionNumber.",
                           s)));
    });
    return out;
}

// Step 3, one compensator: non-whole sections under an enabled discrete RegulatingControl.
void check_shunt_compensator_sections_integer(const CimDataset& ds, Violations& out, std::string_view mrid,
                                              std::string_view class_name,
                                              std::optional<std::string_view> regulating_control, double sections) {
    if (!regulating_control) return;
    const RegulatingControl* control = downcast_exact<RegulatingControl>(find_entry(ds, *regulating_control));
    if (control == nullptr || !is_true(control->enabled) || !is_true(control->discrete)) return;
    if (is_whole(sections)) return;
    out.push_back(make_violation(
        mrid,
        RuleTexts{.rule_id = "sshn456:ShuntCompensator.sections-value",
                  .class_ = class_name,
                  .property = "ShuntCompensator.sections",
                  .severity = kViolation,
                  .name = "C:456:SSH:ShuntCompensator.sections:value"},
        format_message("The value ({}) is not integer for an active discrete regulating control.", sections)));
}

// Step 4, one control: a power-factor control needs both allowed target limits.
void check_regulating_control_power_factor_required_attrs(Violations& out, std::string_view mrid,
                                                          std::string_view class_name, std::string_view mode,
                                                          double min_allowed, double max_allowed) {
    if (mode != "RegulatingControlModeKind.powerFactor") return;
    if (min_allowed != 0.0 && max_allowed != 0.0) return;
    out.push_back(make_violation(
        mrid,
        RuleTexts{
            .rule_id = "sshn301:RegulatingControl-requiredAttributes",
            .class_ = class_name,
            .property = "RegulatingControl.mode",
            .message =
                "Both minAllowedTargetValue and maxAllowedTargetValue are not provided for RegulatingControl in mode powerFactor.",
            .severity = kViolation,
            .name = "C:301:SSH:RegulatingControl:requiredAttributes"}));
}

// Step 5, one tap changer: a non-whole step under a discrete (and enabled) TapChangerControl.
void check_tap_changer_step_integer(Violations& out, std::string_view mrid, std::string_view class_name,
                                    std::optional<std::string_view> tap_changer_control, double step,
                                    const StringMap<TapControlFlags>& tap_control_flags) {
    if (!tap_changer_control) return;
    const TapControlFlags* flags = lookup(tap_control_flags, *tap_changer_control);
    if (flags == nullptr || is_whole(step) || !flags->discrete) return;
    out.push_back(make_violation(mrid,
                                 RuleTexts{.rule_id = "sshn301:TapChanger.step-valueType",
                                           .class_ = class_name,
                                           .property = "TapChanger.step",
                                           .severity = kViolation,
                                           .name = "C:301:SSH:TapChanger.step:valueType"},
                                 format_message("Non-integer value ({}) for a discrete TapChangerControl.", step)));
    if (!flags->enabled) return;
    out.push_back(make_violation(
        mrid,
        RuleTexts{.rule_id = "sshn456:TapChanger.step-value",
                  .class_ = class_name,
                  .property = "TapChanger.step",
                  .severity = kViolation,
                  .name = "C:456:SSH:TapChanger.step:value"},
        format_message("Non-integer value ({}) for an active (enabled) discrete TapChangerControl.", step)));
}

Violations check_sections_integer(const CimDataset& ds) {
    Violations out;
    auto test = [&](std::string_view mrid, std::string_view class_name, const ShuntCompensator& sc) {
        if (!sc.sections) return;
        check_shunt_compensator_sections_integer(ds, out, mrid, class_name, stripped(sc.regulating_control),
                                                 *sc.sections);
    };
    for_each_exact_as<ShuntCompensator, LinearShuntCompensator, NonlinearShuntCompensator>(ds, test);
    return out;
}

Violations check_power_factor_limits(const CimDataset& ds) {
    Violations out;
    auto test = [&](std::string_view mrid, std::string_view class_name, const RegulatingControl& control) {
        if (!control.mode) return;
        check_regulating_control_power_factor_required_attrs(out, mrid, class_name, *control.mode,
                                                             control.min_allowed_target_value.value_or(0.0),
                                                             control.max_allowed_target_value.value_or(0.0));
    };
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(ds, test);
    return out;
}

Violations check_tap_steps_integer(const CimDataset& ds) {
    Violations out;
    StringMap<TapControlFlags> flags;
    for_each_exact<TapChangerControl>(ds, [&](std::string_view mrid, const TapChangerControl& control) {
        slot(flags, mrid) = TapControlFlags{is_true(control.discrete), is_true(control.enabled)};
    });
    for_each_exact_as<TapChanger, RatioTapChanger, PhaseTapChangerLinear, PhaseTapChangerSymmetrical,
                      PhaseTapChangerAsymmetrical, PhaseTapChangerTabular>(
        ds, [&](std::string_view mrid, std::string_view class_name, const TapChanger& tc) {
            check_tap_changer_step_integer(out, mrid, class_name, stripped(tc.tap_changer_control),
                                           tc.step.value_or(0.0), flags);
        });
    return out;
}

}  // namespace

// Steps 6 and 7: a target angle only on the converter end where it applies, at a transformer
// terminal under a continuous control.
Violations check_cs_converter_target_angle_applicability(const CimDataset& ds, bool firing_angle) {
    Violations out;
    StringMap<bool> control_discrete_by_terminal;
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(
        ds, [&](std::string_view, std::string_view, const RegulatingControl& control) {
            if (control.terminal)
                slot(control_discrete_by_terminal, strip_ref(*control.terminal)) = is_true(control.discrete);
        });

    const std::string_view excluded = firing_angle ? "CsOperatingModeKind.inverter" : "CsOperatingModeKind.rectifier";
    const std::string_view rule_id = firing_angle ? "sshn301:CsConverter.targetAlpha-applicability"
                                                  : "sshn301:CsConverter.targetGamma-applicability";
    const std::string_view name = firing_angle ? "C:301:SSH:CsConverter.targetAlpha:applicability"
                                               : "C:301:SSH:CsConverter.targetGamma:applicability";
    const std::string_view property = firing_angle ? "CsConverter.targetAlpha" : "CsConverter.targetGamma";
    const std::string_view message =
        firing_angle ? "CsConverter.targetAlpha is provided for an inverter or discrete tap changer control is used or "
                       "RegulatingControl is not provided."
                     : "CsConverter.targetGamma is provided for a rectifier or discrete tap changer control is used or "
                       "RegulatingControl is not provided.";
    for_each_exact<CsConverter>(ds, [&](std::string_view mrid, const CsConverter& converter) {
        const std::optional<double>& target = firing_angle ? converter.target_alpha : converter.target_gamma;
        if (!provided(target) || !converter.operating_mode) return;
        // Where the converter connects is equipment data: for a converter that no equipment file
        // of the call describes, nothing says whether it is a transformer's terminal.
        const CimEntry* entry = entry_of(ds, mrid);
        if (!converter.pcc_terminal && (entry == nullptr || !described_in(*entry, "EQ"))) return;
        bool passes = false;
        if (*converter.operating_mode != excluded && converter.pcc_terminal) {
            std::string_view terminal_key = strip_ref(*converter.pcc_terminal);
            const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, terminal_key));
            if (terminal != nullptr && follow<PowerTransformer>(ds, terminal->conducting_equipment) != nullptr) {
                const bool* discrete = lookup(control_discrete_by_terminal, terminal_key);
                passes = discrete != nullptr && !*discrete;
            }
        }
        if (!passes)
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = rule_id,
                                                         .class_ = "CsConverter",
                                                         .property = property,
                                                         .message = message,
                                                         .severity = kViolation,
                                                         .name = name}));
    });
    return out;
}

namespace {

// The difference between a net interchange and its sum allowed when the area gives no
// ControlArea.pTolerance: a tenth of a megawatt. Exchanged models state a net interchange to a
// tenth of a megawatt or finer, and their injections to a few decimals each, so a larger gap is not
// rounding but a different number.
constexpr double kDefaultInterchangeTolerance = 0.1;
// Whatever the tolerance, a relative slack for the binary rounding of a sum of decimals (a sum of
// -237.33126000000001 against a stated -237.33126): far below any precision a model states.
constexpr double kInterchangeRoundingSlack = 1e-9;

// Step 8: the net interchange of an interchange area equals what its tie flows carry into it,
// estimated from the equivalent injections at the boundary points. ControlArea.netInterchange
// counts import positive. A tie flow's terminal takes in (load convention) the flow into its
// equipment, which is flow into the area when TieFlow.positiveFlowIn is true and out of it when
// false. An injection's p, load convention too, is what it takes from its node. So:
// - a tie flow on an injection's own terminal carries p into the area (positiveFlowIn true), -p
//   otherwise;
// - a tie flow on the end of a line at a boundary node (as exchanged models have them) carries
//   into that line what the injections at the node give to it: -(sum of their p) into the area
//   (positiveFlowIn true), +(sum of their p) otherwise.
// The injections at a node are those of the file validated (each side of a boundary models its
// own). Where that file holds the tie flows of two areas at one node (two neighbours' models read
// or written as one), the injections there stand for either side's neighbour and no sum is known;
// so is it when an injection's p or a tie flow's positiveFlowIn is not given. An area none of whose
// tie flows reaches an injection at a boundary point (no boundary point in the call, or tie flows
// only on line ends at inner nodes) has no sum at all and is not judged.
Violations check_net_interchange(const CimDataset& ds) {
    Violations out;
    // The tie flows and their terminals live in the equipment files: without one in the call the
    // sum is unknown.
    if (!call_declares(ds, "EQ")) return out;
    ViewSet boundary_nodes;
    for_each_exact<BoundaryPoint>(ds, [&](std::string_view, const BoundaryPoint& point) {
        if (point.connectivity_node) boundary_nodes.emplace(strip_ref(*point.connectivity_node));
    });
    struct Flow {
        std::string terminal;
        std::optional<bool> positive_flow_in;
    };
    StringMap<std::vector<Flow>> tie_flows_by_area;
    StringMap<std::vector<std::string>> areas_by_terminal;
    for_each_exact<TieFlow>(ds, [&](std::string_view, const TieFlow& flow) {
        if (!flow.control_area || !flow.terminal) return;
        const std::string_view area = strip_ref(*flow.control_area);
        const std::string_view terminal = strip_ref(*flow.terminal);
        slot(tie_flows_by_area, area).push_back(Flow{std::string(terminal), flow.positive_flow_in});
        slot(areas_by_terminal, terminal).emplace_back(area);
    });
    StringMap<std::vector<const EquivalentInjection*>> injections_at_node;
    StringMap<StringSet> areas_at_node;
    for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
        if (!terminal.connectivity_node) return;
        const std::string_view node = strip_ref(*terminal.connectivity_node);
        if (!boundary_nodes.contains(node)) return;
        if (const auto* injection = follow<EquivalentInjection>(ds, terminal.conducting_equipment)) {
            slot(injections_at_node, node).push_back(injection);
        } else if (const auto* areas = lookup(areas_by_terminal, mrid)) {
            for (const std::string& area : *areas) {
                StringSet& at = slot(areas_at_node, node);
                if (!at.contains(area)) at.emplace(area);
            }
        }
    });
    for_each_exact<ControlArea>(ds, [&](std::string_view mrid, const ControlArea& area) {
        if (area.type_ != "ControlAreaTypeKind.Interchange" || !area.net_interchange) return;
        double net = *area.net_interchange;
        if (net == 0.0) return;
        double sum = 0.0;
        double magnitude = std::fabs(net);
        bool known = true;
        // Whether a tie flow of the area reaches an injection: with none, nothing is summed and
        // the area is not judged.
        bool resolved = false;
        auto add = [&](const EquivalentInjection& injection, double orientation) {
            if (!injection.p) known = false;  // an unknown power makes the sum unknown
            const double term = orientation * injection.p.value_or(0.0);
            sum += term;
            magnitude += std::fabs(term);
        };
        // Each injection counts once, however many tie flows of the area reach it.
        std::unordered_set<const EquivalentInjection*> added;
        if (const auto* flows = lookup(tie_flows_by_area, mrid)) {
            for (const Flow& flow : *flows) {
                const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, flow.terminal));
                if (terminal == nullptr || !terminal->connectivity_node) continue;
                const std::string_view node = strip_ref(*terminal->connectivity_node);
                if (!boundary_nodes.contains(node)) continue;
                const auto* own = follow<EquivalentInjection>(ds, terminal->conducting_equipment);
                const auto* at_node = lookup(injections_at_node, node);
                if (own == nullptr && at_node == nullptr) continue;
                resolved = true;
                if (!flow.positive_flow_in) {
                    known = false;
                    continue;
                }
                const double into_area = *flow.positive_flow_in ? 1.0 : -1.0;
                if (own != nullptr) {
                    if (added.insert(own).second) add(*own, into_area);
                    continue;
                }
                const StringSet* areas = lookup(areas_at_node, node);
                if (areas != nullptr && areas->size() > 1) {
                    known = false;
                    continue;
                }
                for (const EquivalentInjection* injection : *at_node) {
                    if (added.insert(injection).second) add(*injection, -into_area);
                }
            }
        }
        if (!known || !resolved) return;
        const double given = area.p_tolerance.value_or(-1.0);
        const double tolerance = given >= 0.0 && std::isfinite(given) ? given : kDefaultInterchangeTolerance;
        if (std::fabs(net - sum) <= tolerance + kInterchangeRoundingSlack * magnitude) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "sshn301:ControlArea-netInterchangeCalculation",
                      .class_ = "ControlArea",
                      .property = "ControlArea.netInterchange",
                      .severity = kViolation,
                      .name = "C:301:SSH:ControlArea:netInterchangeCalculation"},
            format_message(
                "The sum of the EquivalentInjections which are connected to the BoundaryPoint-s differs from the ControlArea.netInterchange. ControlArea.netInterchange= {}. Sum of the EquivalentInjections= {}.",
                net, sum)));
    });
    return out;
}

// Step 9.
Violations check_equivalent_injection_regulation(const CimDataset& ds) {
    Violations out;
    for_each_exact<EquivalentInjection>(ds, [&](std::string_view mrid, const EquivalentInjection& injection) {
        // The capability is given with the equipment; unknown, there is nothing to test.
        if (!injection.regulation_capability) return;
        bool capable = is_true(injection.regulation_capability);
        bool status = is_true(injection.regulation_status);
        bool target = provided(injection.regulation_target);
        std::string_view message;
        if (capable && !(status && target)) {
            message =
                "EquivalentInjection.regulationStatus and regulationTarget are required when regulationCapability "
                "is true.";
        } else if (!capable && (status || target)) {
            message =
                "EquivalentInjection.regulationStatus and regulationTarget should not be exchanged when "
                "regulationCapability is false.";
        } else {
            return;
        }
        out.push_back(make_violation(mrid, RuleTexts{.rule_id = "sshn456:EquivalentInjection-regulation",
                                                     .class_ = "EquivalentInjection",
                                                     .property = "regulationStatus",
                                                     .message = message,
                                                     .severity = kViolation,
                                                     .name = "C:456:SSH:EquivalentInjection:regulation"}));
    });
    return out;
}

// Step 10, one machine: its negated active power within the operating range of its unit.
void check_rotating_machine_p_limits(const CimDataset& ds, Violations& out, std::string_view mrid,
                                     std::string_view class_name, std::optional<std::string_view> generating_unit,
                                     const std::optional<double>& p) {
    if (!generating_unit) return;
    const GeneratingUnit* unit = downcast_exact<GeneratingUnit>(find_entry(ds, *generating_unit));
    // An unknown power is nothing to test; an unknown limit decides nothing and shows as 0.
    if (unit == nullptr || !p) return;
    double a = negated(p);
    if (!outside_limits(a, unit->min_operating_p, unit->max_operating_p)) return;
    out.push_back(make_violation(
        mrid,
        RuleTexts{.rule_id = "sshn456:RotatingMachine.p-limits",
                  .class_ = class_name,
                  .property = "RotatingMachine.p",
                  .severity = kViolation,
                  .name = "C:456:SSH:RotatingMachine.p:limits"},
        format_message(
            "Negated active power ({}) is outside of the range [Min:{}, Max:{}] of associated GeneratingUnit.", a,
            limit_shown(unit->min_operating_p), limit_shown(unit->max_operating_p))));
}

Violations check_machine_p_limits(const CimDataset& ds) {
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        check_rotating_machine_p_limits(ds, out, mrid, "SynchronousMachine", stripped(machine.generating_unit),
                                        machine.p);
    });
    for_each_exact<AsynchronousMachine>(ds, [&](std::string_view mrid, const AsynchronousMachine& machine) {
        check_rotating_machine_p_limits(ds, out, mrid, "AsynchronousMachine", stripped(machine.generating_unit),
                                        machine.p);
    });
    return out;
}

// Step 11.
Violations check_machine_q_limits(const CimDataset& ds) {
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        if (!is_true(machine.in_service) || machine.initial_reactive_capability_curve) return;
        // An unknown power is nothing to test; an unknown limit decides nothing and shows as 0.
        if (!machine.q) return;
        double a = negated(machine.q);
        if (!outside_limits(a, machine.min_q, machine.max_q)) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "sshn456:RotatingMachine.q-limits",
                      .class_ = "SynchronousMachine",
                      .property = "RotatingMachine.q",
                      .severity = kViolation,
                      .name = "C:456:SSH:RotatingMachine.q:limits"},
            format_message(
                "Negated reactive power ({}) is outside of the range [Min:{}, Max:{}] (no ReactiveCapabilityCurve).", a,
                limit_shown(machine.min_q), limit_shown(machine.max_q))));
    });
    return out;
}

}  // namespace

Violations check_in_service_stated(const CimDataset& ds) {
    // The in-service flag of a piece of equipment lives in the steady-state documents, the
    // equipment itself in the equipment documents: each steady-state file alone sees neither the
    // equipment that no steady-state document describes nor the flag another one states. The call
    // answers once, on the merged set: the set's rows walk, per class, the objects of the call
    // that an EQ or SSH document described (each once), and read the flag from all files.
    if (!first_to_declare(ds, "SSH")) return {};
    constexpr std::string_view kModule = "validate_p61970_456_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl";
    pelmost::ClassLists described;
    std::unordered_set<const pelmost::StoredObject*> seen;
    for (const complex::ModuleTable& table : complex::all_modules()) {
        if (table.entry != kModule) continue;
        for (const complex::CheckRow& row : table.rows) {
            if (described.contains(row.target)) continue;
            pelmost::ClassList& list = described[std::string(row.target)];
            for (pelmost::StoredObject* object : ds.of_class(row.target).slots()) {
                if (object == nullptr || !seen.insert(object).second) continue;
                if (described_in(object->second, "EQ") || described_in(object->second, "SSH")) list.push_back(object);
            }
        }
    }
    static const std::string kClassProfiles[] = {"EQ", "SSH"};
    const FileScope* outer = file_scope_of(ds);
    const FileScope call{&ds, &described, kClassProfiles,
                         outer != nullptr ? outer->call_profiles : std::span<const std::string>()};
    const ScopedFile scope(call);
    return validate_p61970_456_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(ds);
}

Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_linear_sections(ds));
    append_findings(out, check_nonlinear_sections(ds));
    append_findings(out, check_sections_integer(ds));
    append_findings(out, check_power_factor_limits(ds));
    append_findings(out, check_tap_steps_integer(ds));
    append_findings(out, check_cs_converter_target_angle_applicability(ds, true));
    append_findings(out, check_cs_converter_target_angle_applicability(ds, false));
    append_findings(out, check_net_interchange(ds));
    append_findings(out, check_equivalent_injection_regulation(ds));
    append_findings(out, check_machine_p_limits(ds));
    append_findings(out, check_machine_q_limits(ds));
    append_findings(out, ssh::check_synchronous_machine_operating_mode_match(ds));
    append_findings(out, ssh::check_generating_unit_single_active_power_slack(ds));
    append_findings(out, ssh::check_external_network_injection_limits(ds));
    append_findings(out, ssh::check_equivalent_injection_limits(ds));
    append_findings(out, ssh::check_rotating_machine_curve_limits(ds));
    append_findings(out, ssh::check_regulating_control_target_value_positive(ds));
    return out;
}

}  // namespace dravelin::rules::ssh_not_solved_mas
