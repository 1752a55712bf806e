// The equipment rule module: machine aggregate flags, regulating control modes, synchronous
// machines against their curves.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/asynchronous_machine.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/phase_tap_changer.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/regulating_cond_eq.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/static_var_compensator.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/tap_changer.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::AsynchronousMachine;
using morvane::CimElement;
using morvane::CurveData;
using morvane::GeneratingUnit;
using morvane::LinearShuntCompensator;
using morvane::NonlinearShuntCompensator;
using morvane::PhaseTapChanger;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PhaseTapChangerTabular;
using morvane::RatioTapChanger;
using morvane::RegulatingCondEq;
using morvane::RegulatingControl;
using morvane::StaticVarCompensator;
using morvane::SynchronousMachine;
using morvane::TapChanger;
using morvane::TapChangerControl;

// --- Machine aggregate flags ---------------------------------------------------------------------

namespace {

// A generating unit driven by exactly one machine of the class must share its aggregate flag.
template <class Machine>
Violations machine_aggregate_findings(const CimDataset& ds, const RuleTexts& texts, std::string_view message) {
    // Machines are grouped by the id of the unit they name. The map keeps pointers to the ids
    // handed out by the walk, so those strings must outlive it; the machine itself is found again
    // by its id in the second loop.
    StringMap<std::vector<const morvane::Text*>> machines_by_unit;
    for_each_exact<Machine>(ds, [&](const morvane::Text& mrid, const Machine& machine) {
        if (!machine.generating_unit) return;
        slot(machines_by_unit, strip_ref(*machine.generating_unit)).push_back(&mrid);
    });
    Violations out;
    for (const auto& [unit_id, machines] : in_key_order(machines_by_unit)) {
        // The count covers one machine class only. A unit with two synchronous machines is passed
        // over whatever their flags say, while a unit with one synchronous and one asynchronous
        // machine is judged once in each of the two checks.
        if (machines.size() != 1) continue;
        const auto* machine = downcast_exact<Machine>(find_entry(ds, *machines.front()));
        if (machine == nullptr) continue;
        const auto* unit = downcast_exact<GeneratingUnit>(find_entry(ds, unit_id));
        // A unit id that leads to no object, or to one that is not exactly a GeneratingUnit, gives
        // no finding here.
        if (unit == nullptr) continue;
        // Both flags are reduced to plain booleans before they are compared, so the message shows
        // the values that were judged and not the raw attributes. The finding is placed on the
        // machine, not on the unit.
        const bool machine_flag = is_true(machine->aggregate);
        const bool unit_flag = is_true(unit->aggregate);
        if (machine_flag == unit_flag) continue;
        out.push_back(make_violation(*machines.front(), texts, format_message(message, machine_flag, unit_flag)));
    }
    return out;
}

}  // namespace

// The work is done by machine_aggregate_findings; this function supplies the machine class and the
// texts. The first placeholder of the message takes the flag of the machine, the second that of
// the unit, and the asynchronous variant below relies on the same order.
Violations check_synchronous_machine_aggregate(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:SynchronousMachine-aggregate",
                                      .class_ = "SynchronousMachine",
                                      .property = "Equipment.aggregate",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:SynchronousMachine:aggregate",
                                      .description = ""};
    return machine_aggregate_findings<SynchronousMachine>(
        ds, kTexts, "SynchronousMachine aggregate flag ({}) is not consistent with associated GeneratingUnit ({}).");
}

Violations check_asynchronous_machine_aggregate(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:AsynchronousMachine-aggregate",
                                      .class_ = "AsynchronousMachine",
                                      .property = "Equipment.aggregate",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:AsynchronousMachine:aggregate",
                                      .description = ""};
    return machine_aggregate_findings<AsynchronousMachine>(
        ds, kTexts, "AsynchronousMachine aggregate flag ({}) is not consistent with associated GeneratingUnit ({}).");
}

// --- Regulating control modes ---------------------------------------------------------------------

namespace {

// Selects the exact class that control_mode demands of the referenced control. A control of the
// other class is not reported as wrong; it just leaves no mode to test.
enum class ControlClass { RegulatingControl, TapChangerControl };

// One rule of the mode family: the classes it visits (each also accepted), the reference it
// follows, the class the control must have, the allowed mode endings and the finding texts.
struct ModeRule {
    std::vector<std::string_view> classes;
    // Returns a pointer into the element, so it is valid only as long as the element. Null means
    // that the element does not have this kind of reference at all; a non-null pointer to an empty
    // optional means that the reference is not filled in.
    const std::optional<morvane::Text>* (*reference)(const CimElement&);
    ControlClass control_class;
    // Compared with the end of the mode value, so the enumeration prefix does not have to be
    // listed. The comparison relies on the exact spelling, for example reactivePower with a
    // capital P.
    std::vector<std::string_view> allowed_mode_suffixes;
    // The class_ given here is replaced in each finding by the class under which the object was
    // listed, which is why the rules for several classes leave it empty.
    RuleTexts texts;
    // Must hold one placeholder, which receives the whole mode value with its prefix.
    std::string_view message;
};

const std::optional<morvane::Text>* regulating_control_ref(const CimElement& element) {
    if (const auto* e = as_subclass_of<RegulatingCondEq>(element)) return &e->regulating_control;
    return nullptr;
}

const std::optional<morvane::Text>* tap_changer_control_ref(const CimElement& element) {
    if (const auto* e = as_subclass_of<TapChanger>(element)) return &e->tap_changer_control;
    return nullptr;
}

// The mode of the control an object names, when the control is exactly of the rule's class.
const std::optional<morvane::Text>* control_mode(const CimDataset& ds, const std::optional<morvane::Text>& ref,
                                                 ControlClass control_class) {
    if (!ref) return nullptr;
    // The steps from here on return null for a dangling reference, an entry without an element, a
    // control of another class and a control without a mode. The caller treats them alike: nothing
    // to test, no finding.
    const CimEntry* target = find_entry(ds, strip_ref(*ref));
    if (target == nullptr || !target->element) return nullptr;
    // Both branches are held as a RegulatingControl pointer, which works because TapChangerControl
    // derives from that class and the mode is read through the base.
    const RegulatingControl* control = control_class == ControlClass::RegulatingControl
                                           ? downcast_exact<RegulatingControl>(*target->element)
                                           : downcast_exact<TapChangerControl>(*target->element);
    if (control == nullptr || !control->mode) return nullptr;
    // A non-null result always points to a filled optional, and run_mode_rule relies on this when
    // it dereferences the mode twice without a further test.
    return &control->mode;
}

bool is_one_of(std::string_view type_name, std::span<const std::string_view> classes) {
    return std::find(classes.begin(), classes.end(), type_name) != classes.end();
}

// The mode test; extra(mrid, element, out) runs after it on every accepted object.
template <class Extra>
Violations run_mode_rule(const CimDataset& ds, const ModeRule& rule, Extra&& extra) {
    Violations out;
    for_each_listed(
        ds, rule.classes, [&](std::string_view mrid, std::string_view listed_as, const CimElement& element) {
            // An object can be listed under a class while its own type name differs. Such an
            // object is left out altogether, so extra does not see it either.
            if (!is_one_of(element.type_name(), rule.classes)) return;
            const std::optional<morvane::Text>* ref = rule.reference(element);
            const std::optional<morvane::Text>* mode = ref ? control_mode(ds, *ref, rule.control_class) : nullptr;
            // For a synchronous machine, a value ending in voltage passes and one ending in
            // activePower is reported. Having no mode is no finding.
            if (mode != nullptr && !ends_with_any(**mode, rule.allowed_mode_suffixes)) {
                // The rule is shared by all calls and const, so the class is set on a copy.
                RuleTexts texts = rule.texts;
                texts.class_ = listed_as;
                out.push_back(make_violation(mrid, texts, format_message(rule.message, **mode)));
            }
            // Runs whether or not the object has a control and whether or not its mode was
            // reported, so an extra test must not assume that a mode exists.
            extra(mrid, element, out);
        });
    return out;
}

Violations run_mode_rule(const CimDataset& ds, const ModeRule& rule) {
    // Passes an extra that does nothing, for the rules that consist of the mode test alone.
    return run_mode_rule(ds, rule, [](std::string_view, const CimElement&, Violations&) {});
}

}  // namespace

Violations check_synchronous_machine_control_mode(const CimDataset& ds) {
    // The rule holds vectors and so is a static const instead of a constexpr like the plain texts.
    // It is built at the first call, and C++ guarantees that this happens once even when several
    // threads arrive together.
    static const ModeRule kRule{{"SynchronousMachine"},
                                regulating_control_ref,
                                ControlClass::RegulatingControl,
                                {"reactivePower", "voltage", "powerFactor"},
                                RuleTexts{.rule_id = "eq452:SynchronousMachine-controlMode",
                                          .class_ = "SynchronousMachine",
                                          .property = "RegulatingCondEq.RegulatingControl",
                                          .message = "",
                                          .severity = kViolation,
                                          .name = "C:452:EQ:SynchronousMachine:controlMode",
                                          .description = ""},
                                "Unallowed regulating control mode '{}' for a SynchronousMachine."};
    return run_mode_rule(ds, kRule);
}

Violations check_static_var_compensator_control_mode(const CimDataset& ds) {
    static const ModeRule kRule{{"StaticVarCompensator"},
                                regulating_control_ref,
                                ControlClass::RegulatingControl,
                                {"voltage", "reactivePower"},
                                RuleTexts{.rule_id = "eq452:StaticVarCompensator-controlMode",
                                          .class_ = "StaticVarCompensator",
                                          .property = "RegulatingCondEq.RegulatingControl",
                                          .message = "",
                                          .severity = kViolation,
                                          .name = "C:452:EQ:StaticVarCompensator:controlMode",
                                          .description = ""},
                                "Unallowed regulating control mode '{}' for a StaticVarCompensator."};
    static constexpr RuleTexts kModeAttribute{
        .rule_id = "eq452:StaticVarCompensator-controlMode",
        .class_ = "StaticVarCompensator",
        .property = "StaticVarCompensator.sVCControlMode",
        .message = "StaticVarCompensator.sVCControlMode attribute is not allowed.",
        .severity = kViolation,
        .name = "C:452:EQ:StaticVarCompensator:controlMode",
        .description = ""};
    static constexpr RuleTexts kSetPoint{.rule_id = "eq452:StaticVarCompensator-controlMode",
                                         .class_ = "StaticVarCompensator",
                                         .property = "StaticVarCompensator.voltageSetPoint",
                                         .message = "StaticVarCompensator.voltageSetPoint attribute is not allowed.",
                                         .severity = kViolation,
                                         .name = "C:452:EQ:StaticVarCompensator:controlMode",
                                         .description = ""};
    // The two attribute tests do not depend on the control, so one compensator can give up to
    // three findings: first the mode, then the control mode attribute, then the set point. The
    // lambda needs no capture because both texts have static storage.
    return run_mode_rule(ds, kRule, [](std::string_view mrid, const CimElement& element, Violations& out) {
        const auto* svc = downcast_exact<StaticVarCompensator>(element);
        if (svc == nullptr) return;
        // The presence of the attribute is enough here, whatever its value, whereas the set point
        // below is reported only when it is present and not zero.
        if (svc->s_vc_control_mode) out.push_back(make_violation(mrid, kModeAttribute));
        if (svc->voltage_set_point && *svc->voltage_set_point != 0.0) out.push_back(make_violation(mrid, kSetPoint));
    });
}

Violations check_phase_tap_changer_control_mode(const CimDataset& ds) {
    // The four classes share one rule and one message; a finding names the concrete class through
    // listed_as. The reference is the one held by TapChanger, so the control must be exactly a
    // TapChangerControl.
    static const ModeRule kRule{{"PhaseTapChangerAsymmetrical", "PhaseTapChangerLinear", "PhaseTapChangerSymmetrical",
                                 "PhaseTapChangerTabular"},
                                tap_changer_control_ref,
                                ControlClass::TapChangerControl,
                                {"activePower", "voltage"},
                                RuleTexts{.rule_id = "eq452:PhaseTapChanger-controlModeP",
                                          .class_ = "",
                                          .property = "TapChanger.TapChangerControl",
                                          .message = "",
                                          .severity = kViolation,
                                          .name = "C:452:EQ:PhaseTapChanger:controlModeP",
                                          .description = ""},
                                "Unallowed regulating control mode '{}' for a PhaseTapChanger."};
    return run_mode_rule(ds, kRule);
}

Violations check_ratio_tap_changer_control_mode(const CimDataset& ds) {
    // Uses the same reference and control class as the phase tap changer rule but other endings:
    // activePower passes there and is reported here, while reactivePower and powerFactor pass only
    // here.
    static const ModeRule kRule{{"RatioTapChanger"},
                                tap_changer_control_ref,
                                ControlClass::TapChangerControl,
                                {"voltage", "reactivePower", "powerFactor"},
                                RuleTexts{.rule_id = "eq452:RatioTapChanger-controlMode",
                                          .class_ = "RatioTapChanger",
                                          .property = "TapChanger.TapChangerControl",
                                          .message = "",
                                          .severity = kViolation,
                                          .name = "C:452:EQ:RatioTapChanger:controlMode",
                                          .description = ""},
                                "Unallowed regulating control mode '{}' for a RatioTapChanger."};
    return run_mode_rule(ds, kRule);
}

Violations check_shunt_compensator_control_mode(const CimDataset& ds) {
    // Both shunt classes go through the RegulatingCondEq reference, as the machines do. The
    // message speaks of a ShuntCompensator for either, so the class column of the finding is what
    // tells them apart.
    static const ModeRule kRule{{"LinearShuntCompensator", "NonlinearShuntCompensator"},
                                regulating_control_ref,
                                ControlClass::RegulatingControl,
                                {"voltage", "reactivePower", "powerFactor"},
                                RuleTexts{.rule_id = "eq452:ShuntCompensator-controlMode",
                                          .class_ = "",
                                          .property = "RegulatingCondEq.RegulatingControl",
                                          .message = "",
                                          .severity = kViolation,
                                          .name = "C:452:EQ:ShuntCompensator:controlMode",
                                          .description = ""},
                                "Unallowed regulating control mode '{}' for a ShuntCompensator."};
    return run_mode_rule(ds, kRule);
}

// --- Synchronous machines against their curves --------------------------------------------------

Violations check_synchronous_machine_reactive_limits(const CimDataset& ds) {
    static constexpr RuleTexts kMin{.rule_id = "eq452:SynchronousMachine-reactiveLimits",
                                    .class_ = "SynchronousMachine",
                                    .property = "SynchronousMachine.minQ",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:SynchronousMachine:reactiveLimits",
                                    .description = ""};
    static constexpr RuleTexts kMax{.rule_id = "eq452:SynchronousMachine-reactiveLimits",
                                    .class_ = "SynchronousMachine",
                                    .property = "SynchronousMachine.maxQ",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:SynchronousMachine:reactiveLimits",
                                    .description = ""};
    const auto points = curve_points_by_curve<std::pair<double, double>>(ds, [](std::string_view, const CurveData& p) {
        // An absent y value counts as 0.0 and takes part in the extremes: a curve with y1 values
        // of 20, 30 and one absent has a minimum of 0.
        return std::pair{p.y1value.value_or(0.0), p.y2value.value_or(0.0)};
    });
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        if (!machine.initial_reactive_capability_curve) return;
        const auto* curve_points = lookup(points, strip_ref(*machine.initial_reactive_capability_curve));
        if (curve_points == nullptr) return;
        // Starting from the infinities lets the first point replace both values, whatever its
        // sign. The points (-40, 35) and (-60, 30) give a minimum of -60 and a maximum of 35,
        // taken from different points.
        double curve_min_q = std::numeric_limits<double>::infinity();
        double curve_max_q = -std::numeric_limits<double>::infinity();
        for (const auto& [y1, y2] : *curve_points) {
            if (y1 < curve_min_q) curve_min_q = y1;
            if (y2 > curve_max_q) curve_max_q = y2;
        }
        const double min_q = machine.min_q.value_or(0.0);
        const double max_q = machine.max_q.value_or(0.0);
        // A limit of 0.0 counts as not given, so an absent limit and an explicit zero are both
        // left untested. Otherwise the limit may lie up to kMillionth to either side of the curve
        // value: with a curve minimum of -60, a minQ of -60 passes and one of -55 is reported.
        if (min_q != 0.0 && (curve_min_q - kMillionth > min_q || min_q > curve_min_q + kMillionth)) {
            out.push_back(make_violation(
                mrid, kMin,
                format_message("SynchronousMachine.minQ ({}) is not equal to min of CurveData.y1value-s ({}).", min_q,
                               curve_min_q)));
        }
        if (max_q != 0.0 && (curve_max_q - kMillionth > max_q || max_q > curve_max_q + kMillionth)) {
            out.push_back(make_violation(
                mrid, kMax,
                format_message("SynchronousMachine.maxQ ({}) is not equal to max of CurveData.y2value-s ({}).", max_q,
                               curve_max_q)));
        }
    });
    return out;
}

Violations check_synchronous_machine_type_condenser(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:SynchronousMachine.type-condenser",
                                      .class_ = "SynchronousMachine",
                                      .property = "SynchronousMachine.type",
                                      .message = "SynchronousMachine of type condenser with associated GeneratingUnit.",
                                      .severity = kInfo,
                                      .name = "C:452:EQ:SynchronousMachine.type:condenser",
                                      .description = ""};
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        // The ending is matched with its lower-case c, so generatorOrCondenser is not taken for a
        // pure condenser. The reference to a unit need only be present; it is not followed to see
        // whether the unit exists.
        if (!machine.type_ || !machine.type_->ends_with("condenser") || !machine.generating_unit) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_vs_capability_curve_count(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:VsCapabilityCurve-VsCapabilityCurveCount",
                                      .class_ = "VsCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:VsCapabilityCurveCount",
                                      .description = ""};
    // Points are counted for curves of every class, without looking at the curve itself; the loop
    // over VsCapabilityCurve then picks out the counts it needs. The increment relies on slot
    // starting a new entry at zero.
    StringMap<std::int64_t> counts;
    for_each_exact<CurveData>(ds, [&](std::string_view, const CurveData& point) {
        if (point.curve) ++slot(counts, strip_ref(*point.curve));
    });
    Violations out;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "VsCapabilityCurve")) {
        const std::int64_t* found = lookup(counts, curve);
        // The loop runs over the curves, not over the counts, so that a curve without a single
        // point is found as well: it has no entry and is reported with a count of 0. A count of 1
        // is reported too, and from 2 on the curve passes.
        const std::int64_t count = found ? *found : 0;
        if (count > 1) continue;
        out.push_back(make_violation(
            curve, kTexts, format_message("Less than two instances of CurveData are associated ({} found).", count)));
    }
    return out;
}

Violations check_vs_capability_curve_y_values(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:VsCapabilityCurve-yvalues",
                                      .class_ = "CurveData",
                                      .property = "CurveData.y2value",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:VsCapabilityCurve",
                                      .description = ""};
    const StringSet curves = listed_ids(ds, "VsCapabilityCurve");
    Violations out;
    // Without such curves no point can qualify, so the walk over the curve data is spared.
    if (curves.empty()) return out;
    for_each_exact<CurveData>(ds, [&](std::string_view mrid, const CurveData& point) {
        if (!point.curve || !curves.contains(strip_ref(*point.curve))) return;
        const double y1 = point.y1value.value_or(0.0);
        const double y2 = point.y2value.value_or(0.0);
        // Equal values are a finding as well. A point with -50 and 50 passes, one with 10 and 10
        // does not, and a point with neither value is read as 0 and 0 and is therefore reported.
        // Each point is judged alone, so one curve can give several findings.
        if (!(y1 >= y2)) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message("CurveData.y2value ({}) is not greater than CurveData.y1value ({}) for VsCapabilityCurve.",
                           y2, y1)));
    });
    return out;
}

// Picks the sign rule for the operating range of the unit from the ending of the machine type and
// reports the machine, not the unit. Each branch tests the opposite of its rule and returns when
// that is false. A type with none of the listed endings gives no finding.
Violations check_generating_unit_type_dependency(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:GeneratingUnit-typeDependency",
                                      .class_ = "SynchronousMachine",
                                      .property = "SynchronousMachine.type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:GeneratingUnit:typeDependency",
                                      .description = ""};
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        if (!machine.generating_unit || !machine.type_) return;
        const auto* unit = follow<GeneratingUnit>(ds, machine.generating_unit);
        if (unit == nullptr) return;
        // An absent limit is read as 0.0. A unit with neither limit therefore satisfies the
        // condenser rule but fails the other three, each of which needs at least one limit
        // different from zero.
        const double max_p = unit->max_operating_p.value_or(0.0);
        const double min_p = unit->min_operating_p.value_or(0.0);
        const morvane::Text& type = *machine.type_;
        // The branches stay apart through upper and lower case: generatorOrCondenser ends in
        // Condenser, not condenser, and generatorOrMotor ends in Motor, not motor. A comparison
        // that ignored case would send the combined types into the wrong branch.
        if (type.ends_with("condenser")) {
            if (max_p == 0.0 && min_p == 0.0) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For condenser type, min/max operating P must be 0 (found min: {}, max: {}).", min_p,
                               max_p)));
        } else if (ends_with_any(type, {"generator", "generatorOrCondenser"})) {
            // A range of 0 to 100 passes, -10 to 100 is reported for its minimum and 0 to 0 for
            // its maximum.
            if (!(max_p <= 0.0 || min_p < 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP >= 0 and maxP > 0 (found min: {}, max: {}).", type, min_p, max_p)));
        } else if (ends_with_any(type, {"motor", "motorOrCondenser"})) {
            // The mirror image of the generator rule: -100 to 0 passes, while -100 to 50 is
            // reported for its maximum and 0 to 0 for its minimum.
            if (!(max_p > 0.0 || min_p >= 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP < 0 and maxP <= 0 (found min: {}, max: {}).", type, min_p, max_p)));
        } else if (ends_with_any(type, {"generatorOrMotor", "generatorOrCondenserOrMotor"})) {
            // The range must reach to both sides of zero: -100 to 100 passes, 0 to 100 is reported
            // because the minimum is not negative, and -100 to 0 because the maximum is not
            // positive.
            if (!(max_p <= 0.0 || min_p >= 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP < 0 and maxP > 0 (found min: {}, max: {}).", type, min_p, max_p)));
        }
    });
    return out;
}

}  // namespace dravelin::rules::equipment
