// Steady-state-hypothesis rules that look at several attributes or objects at once: energy
// sources, regulating-control deadbands, converter control targets, machine operating modes,
// slack units per control area, injection and capability-curve limits, voltage targets.
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/control_area_generating_unit.hpp"
#include "morvane/classes/cs_converter.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/energy_source.hpp"
#include "morvane/classes/equivalent_injection.hpp"
#include "morvane/classes/external_network_injection.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/vs_converter.hpp"
#include "rules/value_tests.hpp"

namespace dravelin::rules::ssh {

namespace {

using morvane::ControlAreaGeneratingUnit;
using morvane::CsConverter;
using morvane::CurveData;
using morvane::EnergySource;
using morvane::EquivalentInjection;
using morvane::ExternalNetworkInjection;
using morvane::GeneratingUnit;
using morvane::RegulatingControl;
using morvane::SynchronousMachine;
using morvane::TapChangerControl;
using morvane::VsConverter;

// Step 1.
Violations check_energy_source_consumer(const CimDataset& ds) {
    // Findings are returned in visiting order; validate joins them to the other steps' findings.
    Violations out;
    constexpr RuleTexts kTexts{.rule_id = "sshu:EnergySource.activePower-consumer",
                               .class_ = "EnergySource",
                               .property = "EnergySource.activePower",
                               .message = "EnergySource that is a consumer (activePower > 0).",
                               .severity = kWarning,
                               .name = "C:301:SSH:EnergySource.activePower:consumer",
                               .description = ""};
    for_each_exact<EnergySource>(ds, [&](std::string_view mrid, const EnergySource& source) {
        // An absent power gives no finding, and neither does exactly 0. The test for presence must
        // come first, since reading an empty optional is undefined.
        if (source.active_power && *source.active_power > 0.0) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

}  // namespace

// Step 2: a discrete control needs a deadband, a continuous one must not have one.
void check_regulating_control_target_deadband_applicability(Violations& out, std::string_view mrid,
                                                            std::string_view class_name, bool discrete,
                                                            double target_deadband) {
    // A deadband of 0 counts as not provided, which is why the caller can pass 0.0 for an absent
    // one.
    bool deadband = target_deadband != 0.0;
    // Equal flags are the two good cases: discrete with a deadband, continuous without. A discrete
    // control with 0 and a continuous one with 0.5 are both reported, under the same rule and
    // message.
    if (discrete == deadband) return;
    out.push_back(make_violation(mrid,
                                 RuleTexts{.rule_id = "sshu:RegulatingControl.targetDeadband-applicability",
                                           .class_ = class_name,
                                           .property = "RegulatingControl.discrete",
                                           .severity = kViolation,
                                           .name = "C:301:SSH:RegulatingControl.targetDeadband:applicability",
                                           .description = ""},
                                 "Either RegulatingControl.targetDeadband is provided for a continuous control or it "
                                 "is not provided for a discrete control."));
}

namespace {

Violations check_target_deadbands(const CimDataset& ds) {
    Violations out;
    // Collects into the shared list by reference, because the test in step 2 appends to a list it
    // is given instead of returning one.
    auto test = [&](std::string_view mrid, std::string_view class_name, const RegulatingControl& control) {
        // The class name is handed on so that the finding names the class of the visited object
        // and not a fixed one.
        check_regulating_control_target_deadband_applicability(out, mrid, class_name, is_true(control.discrete),
                                                               control.target_deadband.value_or(0.0));
    };
    // Tap changer controls are tested as the regulating controls they also are, so both classes go
    // through the same lambda.
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(ds, test);
    return out;
}

// Step 3: typical firing and extinction angle limits.
Violations check_cs_converter_angle_ranges(const CimDataset& ds) {
    Violations out;
    // The four texts pair up by mode: the alpha texts serve rectifiers, the gamma texts inverters.
    // All are warnings, since the limits are typical values and not hard ones.
    constexpr RuleTexts kMaxAlpha{.rule_id = "sshu:CsConverter.maxAlpha-valueRangeTypical",
                                  .class_ = "CsConverter",
                                  .property = "CsConverter.maxAlpha",
                                  .message = "The maxAlpha value is greater than 18 for a rectifier.",
                                  .severity = kWarning,
                                  .name = "C:301:EQ:CsConverter.maxAlpha:valueRangeTypical",
                                  .description = ""};
    constexpr RuleTexts kMinAlpha{.rule_id = "sshu:CsConverter.minAlpha-valueRangeTypical",
                                  .class_ = "CsConverter",
                                  .property = "CsConverter.minAlpha",
                                  .message =
                                      "The minAlpha value is less than 10 or greater than CsConverter.maxAlpha for a "
                                      "rectifier.",
                                  .severity = kWarning,
                                  .name = "C:301:SV:CsConverter.minAlpha:valueRangeTypical",
                                  .description = ""};
    constexpr RuleTexts kMaxGamma{.rule_id = "sshu:CsConverter.maxGamma-valueRangeTypical",
                                  .class_ = "CsConverter",
                                  .property = "CsConverter.maxGamma",
                                  .message = "The maxGamma value is greater than 20 for an inverter.",
                                  .severity = kWarning,
                                  .name = "C:301:EQ:CsConverter.maxGamma:valueRangeTypical",
                                  .description = ""};
    constexpr RuleTexts kMinGamma{.rule_id = "sshu:CsConverter.minGamma-valueRangeTypical",
                                  .class_ = "CsConverter",
                                  .property = "CsConverter.minGamma",
                                  .message =
                                      "The minGamma value is less than 17 or greater than CsConverter.maxGamma for an "
                                      "inverter.",
                                  .severity = kWarning,
                                  .name = "C:301:SV:CsConverter.minGamma:valueRangeTypical",
                                  .description = ""};
    for_each_exact<CsConverter>(ds, [&](std::string_view mrid, const CsConverter& converter) {
        // The mode decides which pair of angles is looked at, so without it no test applies. A
        // mode other than the two below gives no finding either.
        if (!converter.operating_mode) return;
        if (*converter.operating_mode == "CsOperatingModeKind.rectifier") {
            // The comparison is strict, so exactly 18 passes. This test and the one on the minimum
            // are independent: a maximum of 25 with a minimum of 5 gives two warnings.
            if (converter.max_alpha && *converter.max_alpha > 18.0) out.push_back(make_violation(mrid, kMaxAlpha));
            // The angle limits come with the equipment; an unknown one feeds no test.
            if (converter.min_alpha) {
                double a = *converter.min_alpha;
                // The lower bound is tested even when the maximum is unknown; the comparison with
                // the maximum needs both. A minimum of 12 passes without a maximum, but is
                // reported when the maximum is 11.
                if (a < 10.0 || (converter.max_alpha && a > *converter.max_alpha)) {
                    out.push_back(make_violation(mrid, kMinAlpha));
                }
            }
        } else if (*converter.operating_mode == "CsOperatingModeKind.inverter") {
            // An inverter's alpha values are not looked at, just as a rectifier's gamma values are
            // not.
            if (converter.max_gamma && *converter.max_gamma > 20.0) out.push_back(make_violation(mrid, kMaxGamma));
            if (converter.min_gamma) {
                double c = *converter.min_gamma;
                // The same shape as for alpha with other bounds: 17 with a maximum of 20 passes,
                // 19 with a maximum of 18 is reported although 19 is above the lower bound.
                if (c < 17.0 || (converter.max_gamma && c > *converter.max_gamma)) {
                    out.push_back(make_violation(mrid, kMinGamma));
                }
            }
        }
    });
    return out;
}

// Step 4: the target that the current-source converter's control kind needs.
Violations check_cs_converter_control_targets(const CimDataset& ds) {
    Violations out;
    for_each_exact<CsConverter>(ds, [&](std::string_view mrid, const CsConverter& converter) {
        if (!converter.p_pcc_control) return;
        // A reference to the converter's own text, so nothing is copied per object.
        const morvane::Text& kind = *converter.p_pcc_control;
        // These stay empty unless a branch below matches. They are read only when missing is true,
        // and only a matching branch can set that, so a finding never carries empty texts.
        std::string_view rule_id, name, message;
        bool missing = false;
        if (kind == "CsPpccControlKind.activePower") {
            // The rule id, name and message are set whether or not the target is missing; the
            // single test after the branches decides whether they are used.
            missing = !provided(converter.target_ppcc);
            rule_id = "sshu:CsConverter.pPccControl-targetValuePpcc";
            name = "C:301:SSH:CsPpccControlKind.activePower:targetValuePpcc";
            message = "ACDCConverter.targetPpcc is not provided for a converter with CsPpccControlKind.activePower.";
        } else if (kind == "CsPpccControlKind.dcVoltage") {
            missing = !provided(converter.target_udc);
            rule_id = "sshu:CsConverter.pPccControl-targetValueUdc";
            name = "C:301:SSH:CsPpccControlKind.dcVoltage:targetValueUdc";
            message = "ACDCConverter.targetUdc is not provided for a converter with CsPpccControlKind.dcVoltage.";
        } else if (kind == "CsPpccControlKind.dcCurrent") {
            missing = !provided(converter.target_idc);
            rule_id = "sshu:CsConverter.pPccControl-targetValueIdc";
            name = "C:301:SSH:CsPpccControlKind.dcCurrent:targetValueIdc";
            message = "CsConverter.targetIdc is not provided for a converter with CsPpccControlKind.dcCurrent.";
        }
        // Reached for a control kind that matched no branch as well, and then missing is still
        // false, so such a kind is not reported.
        if (!missing) return;
        // All three kinds share the class, property and severity; only the id, name and message
        // tell them apart.
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = rule_id,
                                               .class_ = "CsConverter",
                                               .property = "CsConverter.pPccControl",
                                               .severity = kViolation,
                                               .name = name,
                                               .description = ""},
                                     std::string(message)));
    });
    return out;
}

// One control kind of a voltage-source converter: the targets it needs and its texts.
struct VsKind {
    // Compared with the converter's text as a whole, so it has to carry the enumeration prefix.
    std::string_view kind;
    // Pointers to members let one loop test a different set of targets for each kind. All of them
    // must be optional doubles of VsConverter; a target of another type would not fit this list.
    std::vector<std::optional<double> VsConverter::*> targets;
    std::string_view rule_id;
    std::string_view name;
    std::string_view message;
};

// The kinds for active power control. The list is built on the first call and shared afterwards;
// its texts are views of string literals, which live as long as the program. A new kind needs only
// a new row here, since the check reads everything from the table.
const std::vector<VsKind>& vs_p_kinds() {
    static const std::vector<VsKind> kinds = {
        {"VsPpccControlKind.pPccAndUdcDroop",
         {&VsConverter::target_ppcc, &VsConverter::target_udc, &VsConverter::droop},
         "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroop",
         "C:301:SSH:VsPpccControlKind.pPccAndUdcDroop:targetValuepPccAndUdcDroop",
         "One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc and VsConverter.droop are not provided "
         "for VsPpccControlKind.pPccAndUdcDroop."},
        {"VsPpccControlKind.pPccAndUdcDroopWithCompensation",
         {&VsConverter::target_ppcc, &VsConverter::target_udc, &VsConverter::droop, &VsConverter::droop_compensation},
         "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroopWithCompensation",
         "C:301:SSH:VsPpccControlKind.pPccAndUdcDroopWithCompensation:targetValuepPccAndUdcDroopWithCompensation",
         "One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc, VsConverter.droop and "
         "VsConverter.droopCompensation are not provided for VsPpccControlKind.pPccAndUdcDroopWithCompensation."},
        {"VsPpccControlKind.pPccAndUdcDroopPilot",
         {&VsConverter::target_ppcc, &VsConverter::target_udc, &VsConverter::droop},
         "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroopPilot",
         "C:301:SSH:VsPpccControlKind.pPccAndUdcDroopPilot:targetValuepPccAndUdcDroopPilot",
         "One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc and VsConverter.droop are not provided "
         "for VsPpccControlKind.pPccAndUdcDroopPilot."},
        {"VsPpccControlKind.udc",
         {&VsConverter::target_udc},
         "sshu:VsConverter.pPccControl-targetValueUdc",
         "C:301:SSH:VsPpccControlKind.udc:targetValueUdc",
         "ACDCConverter.targetUdc is not provided for VsPpccControlKind.udc."},
        {"VsPpccControlKind.pPcc",
         {&VsConverter::target_ppcc},
         "sshu:VsConverter.pPccControl-targetValuePpcc",
         "C:301:SSH:VsPpccControlKind.pPcc:targetValuePpcc",
         "ACDCConverter.targetPpcc is not provided for VsPpccControlKind.pPcc."},
        {"VsPpccControlKind.phasePcc",
         {&VsConverter::target_phase_pcc},
         "sshu:VsConverter.pPccControl-targetValuephasePcc",
         "C:301:SSH:VsPpccControlKind.phasePcc:targetValuephasePcc",
         "VsConverter.targetPhasePcc is not provided for VsPpccControlKind.phasePcc."},
    };
    return kinds;
}

// The kinds for reactive power control, with the same layout. Pulse width modulation needs
// target_phase_pcc, as phasePcc does in the other table, so a converter that uses both kinds and
// lacks that target is reported once by each step.
const std::vector<VsKind>& vs_q_kinds() {
    static const std::vector<VsKind> kinds = {
        {"VsQpccControlKind.powerFactorPcc",
         {&VsConverter::target_power_factor_pcc},
         "sshu:VsConverter.qPccControl-targetValuepowerFactorPcc",
         "C:301:SSH:VsQpccControlKind.powerFactorPcc:targetValuepowerFactorPcc",
         "VsConverter.targetPowerFactorPcc is not provided for VsQpccControlKind.powerFactorPcc."},
        {"VsQpccControlKind.pulseWidthModulation",
         {&VsConverter::target_pw_mfactor, &VsConverter::target_phase_pcc},
         "sshu:VsConverter.qPccControl-targetValuepulseWidthModulation",
         "C:301:SSH:VsQpccControlKind.pulseWidthModulation:targetValuepulseWidthModulation",
         "VsConverter.targetPWMfactor and/or VsConverter.targetPhasePcc are not provided for "
         "VsQpccControlKind.pulseWidthModulation."},
        {"VsQpccControlKind.reactivePcc",
         {&VsConverter::target_qpcc},
         "sshu:VsConverter.qPccControl-targetValuereactivePcc",
         "C:301:SSH:VsQpccControlKind.reactivePcc:targetValuereactivePcc",
         "VsConverter.targetQpcc is not provided for VsQpccControlKind.reactivePcc."},
        {"VsQpccControlKind.voltagePcc",
         {&VsConverter::target_upcc},
         "sshu:VsConverter.qPccControl-targetValuevoltagePcc",
         "C:301:SSH:VsQpccControlKind.voltagePcc:targetValuevoltagePcc",
         "VsConverter.targetUpcc is not provided for VsQpccControlKind.voltagePcc."},
    };
    return kinds;
}

// Steps 5 and 6.
Violations check_vs_converter_control_targets(const CimDataset& ds, std::optional<morvane::Text> VsConverter::*control,
                                              const std::vector<VsKind>& kinds, std::string_view property) {
    // Which of the two control attributes is tested depends only on the arguments; the member
    // pointer, the table and the property text must belong together.
    Violations out;
    for_each_exact<VsConverter>(ds, [&](std::string_view mrid, const VsConverter& converter) {
        const std::optional<morvane::Text>& kind_text = converter.*control;
        // A converter that states no control kind has no target to miss.
        if (!kind_text) return;
        for (const VsKind& kind : kinds) {
            // A kind that is in none of the rows runs through the loop and gives no finding.
            if (*kind_text != kind.kind) continue;
            bool missing = false;
            // One absent target is enough. A droop converter with target_ppcc and target_udc but
            // without droop gets a single finding, whose message names all three targets as
            // candidates.
            for (auto target : kind.targets) missing = missing || !provided(converter.*target);
            if (missing) {
                out.push_back(make_violation(mrid,
                                             RuleTexts{.rule_id = kind.rule_id,
                                                       .class_ = "VsConverter",
                                                       .property = property,
                                                       .severity = kViolation,
                                                       .name = kind.name,
                                                       .description = ""},
                                             std::string(kind.message)));
            }
            // Ends the work on this converter only, since it returns from the lambda: at most one
            // row can match, so the rest need not be compared.
            return;
        }
    });
    return out;
}

// Step 7.
Violations check_energy_source_voltage_source(const CimDataset& ds) {
    Violations out;
    // A warning and not a violation, as its message leaves the judgement to the reader. The
    // property names the angle even when only the magnitude is given.
    constexpr RuleTexts kTexts{
        .rule_id = "ssh456:EnergySource-EnergySourcePQ",
        .class_ = "EnergySource",
        .property = "EnergySource.voltageAngle",
        .message =
            "EnergySource modelled as voltage source (attributes voltageAngle and voltageMagnitude "
            "are used). Please assess depending on the use case.",
        .severity = kWarning,
        .name = "C:456:SSH:EnergySource:EnergySourcePQ",
        .description = ""};
    for_each_exact<EnergySource>(ds, [&](std::string_view mrid, const EnergySource& source) {
        // Either attribute is enough, and both together still give one finding. The test is
        // independent of step 1, so one source can be reported by both steps.
        if (provided(source.voltage_angle) || provided(source.voltage_magnitude)) {
            out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

// Compares by ending, so the enumeration prefixes of mode and type, which need not be equal, play
// no part. Each mode accepts the plain type and every combined type that contains it: condenser
// goes with motorOrCondenser but not with generatorOrMotor.
bool mode_allows_type(std::string_view mode, std::string_view type) {
    // The endings are case-sensitive: "generatorOrMotor" does not end in "motor", so every
    // combined type has to be listed by itself.
    auto any_ending = [&](std::initializer_list<std::string_view> endings) {
        for (std::string_view e : endings) {
            if (type.ends_with(e)) return true;
        }
        return false;
    };
    if (mode.ends_with("motor")) {
        return any_ending({"motor", "generatorOrMotor", "motorOrCondenser", "generatorOrCondenserOrMotor"});
    }
    if (mode.ends_with("condenser")) {
        return any_ending({"condenser", "generatorOrCondenser", "motorOrCondenser", "generatorOrCondenserOrMotor"});
    }
    if (mode.ends_with("generator")) {
        return any_ending({"generator", "generatorOrMotor", "generatorOrCondenser", "generatorOrCondenserOrMotor"});
    }
    // A mode with none of the three endings fits no type, so step 8 reports it whatever the type
    // says.
    return false;
}

// Steps 10 and 11: the negated power of an in-service injection within its limits. Without a
// power value there is nothing to test; a limit the files of the call do not give decides nothing
// and shows as 0, as the messages show any absent number.
// The texts of the findings on active power (`p`) and reactive power (`q`) name the class and
// the property; the messages are formatted here.
template <class T>
Violations check_injection_limits(const CimDataset& ds, const RuleTexts& p, const RuleTexts& q) {
    Violations out;
    // Shared by active and reactive power. The message is a pattern with three places, filled in
    // the order value, lower limit, upper limit, and the arguments further down must keep that
    // order.
    auto test = [&](std::string_view mrid, const std::optional<double>& power, const std::optional<double>& lo,
                    const std::optional<double>& hi, const RuleTexts& texts, std::string_view message) {
        if (!power) return;
        // The limits are compared with the value after its sign is turned: a p of -120 is tested
        // as 120 and so lies above a maximum of 100.
        double n = negated(power);
        // The limits go in as optionals, so that an absent one can be told from a limit of 0.
        // Turning them into plain numbers before this call would lose that.
        if (!outside_limits(n, lo, hi)) return;
        // Only the display replaces an absent limit by a number; the decision has already been
        // made above.
        out.push_back(make_violation(mrid, texts, format_message(message, n, limit_shown(lo), limit_shown(hi))));
    };
    for_each_exact<T>(ds, [&](std::string_view mrid, const T& injection) {
        // The service state is tested once for both powers, so an injection out of service gets no
        // finding at all.
        if (!is_true(injection.in_service)) return;
        // Active and reactive power are judged apart, so one injection can get two findings. T
        // needs optional members with these names; a class without them does not compile here.
        test(mrid, injection.p, injection.min_p, injection.max_p, p,
             "Negated active power ({}) is outside of the range [Min:{}, Max:{}].");
        test(mrid, injection.q, injection.min_q, injection.max_q, q,
             "Negated reactive power ({}) is outside of the range [Min:{}, Max:{}].");
    });
    return out;
}

// One point of a capability curve in the form step 12 needs: the active power on x, with y1 read
// as the lower and y2 as the upper reactive limit.
struct CurvePoint {
    double x;
    double y1;
    double y2;
};

}  // namespace

// Step 8.
Violations check_synchronous_machine_operating_mode_match(const CimDataset& ds) {
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        // With either side absent there is nothing to compare, and that is not reported here.
        if (!machine.operating_mode || !machine.type_) return;
        if (mode_allows_type(*machine.operating_mode, *machine.type_)) return;
        // The message shows both texts as they stand in the data, prefixes included, although only
        // their endings were compared.
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "sshn456:SynchronousMachine.operatingMode-matchType",
                      .class_ = "SynchronousMachine",
                      .property = "SynchronousMachine.operatingMode",
                      .severity = kViolation,
                      .name = "C:456:SSH:SynchronousMachine.operatingMode:matchType",
                      .description = ""},
            format_message("SynchronousMachine.operatingMode ({}) is not consistent with SynchronousMachine.type ({}).",
                           *machine.operating_mode, *machine.type_)));
    });
    return out;
}

// Step 9: at most one unit per control area with a positive normal participation factor.
Violations check_generating_unit_single_active_power_slack(const CimDataset& ds) {
    Violations out;
    // Collects the units of each control area first, because whether an area breaks the rule is
    // known only after all links have been seen.
    StringMap<std::vector<std::string>> slack_units;
    for_each_exact<ControlAreaGeneratingUnit>(ds, [&](std::string_view, const ControlAreaGeneratingUnit& cagu) {
        if (!cagu.control_area || !cagu.generating_unit) return;
        // Still a view into the link's text; it becomes an owned string when it is added to the
        // list below.
        std::string_view unit_key = strip_ref(*cagu.generating_unit);
        const GeneratingUnit* unit = downcast_exact<GeneratingUnit>(find_entry(ds, unit_key));
        // Written as !(x > 0) so that a NaN factor is passed over together with 0 and negative
        // ones. A reference that does not lead to a GeneratingUnit is passed over too.
        if (unit == nullptr || !unit->normal_pf || !(*unit->normal_pf > 0.0)) return;
        // The area is taken from the link and need not be in the dataset as an object of its own.
        slot(slack_units, strip_ref(*cagu.control_area)).emplace_back(unit_key);
    });
    // Visiting the areas in key order keeps the findings in the same order from run to run,
    // whatever order the map itself has.
    for (const auto& [area, units] : in_key_order(slack_units)) {
        if (units.size() < 2) continue;
        std::string joined;
        for (const std::string& unit : units) {
            // The separator goes in front of every unit but the first, so two units give "u1, u2"
            // with nothing trailing.
            if (!joined.empty()) joined += ", ";
            joined += unit;
        }
        // The finding is placed on the area and not on a unit, since no single unit is the wrong
        // one; the units are named in the message.
        out.push_back(make_violation(area,
                                     RuleTexts{.rule_id = "sshn456:GeneratingUnit-singleActivePowerSlack",
                                               .class_ = "ControlArea",
                                               .property = "rdf:type",
                                               .severity = kViolation,
                                               .name = "C:456:SSH:NA:singleActivePowerSlack",
                                               .description = ""},
                                     format_message("Multiple generating units ({}) in ControlArea {} have non-zero "
                                                    "normalPF.",
                                                    joined, area)));
    }
    return out;
}

// Supplies only the texts; the comparison itself is shared with the equivalent injections through
// the template.
Violations check_external_network_injection_limits(const CimDataset& ds) {
    // No message is given here, because check_injection_limits formats one with the numbers and
    // passes it separately.
    static constexpr RuleTexts kP{.rule_id = "sshn456:ExternalNetworkInjection.p-limits",
                                  .class_ = "ExternalNetworkInjection",
                                  .property = "p",
                                  .severity = kViolation,
                                  .name = "C:456:SSH:ExternalNetworkInjection.p:limits"};
    static constexpr RuleTexts kQ{.rule_id = "sshn456:ExternalNetworkInjection.q-limits",
                                  .class_ = "ExternalNetworkInjection",
                                  .property = "q",
                                  .severity = kViolation,
                                  .name = "C:456:SSH:ExternalNetworkInjection.q:limits"};
    return check_injection_limits<ExternalNetworkInjection>(ds, kP, kQ);
}

// Goes through the same test as external network injections, so a change to the template changes
// both rules. Only the class and the texts differ.
Violations check_equivalent_injection_limits(const CimDataset& ds) {
    static constexpr RuleTexts kP{.rule_id = "sshn456:EquivalentInjection.p-limits",
                                  .class_ = "EquivalentInjection",
                                  .property = "p",
                                  .severity = kViolation,
                                  .name = "C:456:SSH:EquivalentInjection.p:limits"};
    static constexpr RuleTexts kQ{.rule_id = "sshn456:EquivalentInjection.q-limits",
                                  .class_ = "EquivalentInjection",
                                  .property = "q",
                                  .severity = kViolation,
                                  .name = "C:456:SSH:EquivalentInjection.q:limits"};
    return check_injection_limits<EquivalentInjection>(ds, kP, kQ);
}

// Step 12: the negated power of an in-service machine within its capability curve.
Violations check_rotating_machine_curve_limits(const CimDataset& ds) {
    Violations out;
    // Groups the curve points by curve before any machine is looked at, so each machine needs one
    // lookup and machines that share a curve share its points.
    StringMap<std::vector<CurvePoint>> curves;
    for_each_exact<CurveData>(ds, [&](std::string_view, const CurveData& point) {
        if (!point.curve) return;
        // A coordinate that is not given enters as 0, and so takes part in the range: x values 10,
        // 50 and an absent one span 0 to 50.
        slot(curves, strip_ref(*point.curve))
            .push_back({point.xvalue.value_or(0.0), point.y1value.value_or(0.0), point.y2value.value_or(0.0)});
    });
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        // A machine that names no curve has no range to be tested against.
        if (!is_true(machine.in_service) || !machine.initial_reactive_capability_curve) return;
        const std::vector<CurvePoint>* points = lookup(curves, strip_ref(*machine.initial_reactive_capability_curve));
        // Null means that no point refers to this curve. Without this return the infinite starting
        // values below would reach the comparison, and any stated power would be reported.
        if (points == nullptr) return;
        // The ranges start inside out, so the first ordinary value replaces both ends.
        double xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
        for (const CurvePoint& p : *points) {
            if (p.x < xmin) xmin = p.x;  // NaN compares false and is passed over
            if (p.x > xmax) xmax = p.x;
            // The lower end comes from y1 alone and the upper end from y2 alone, each over the
            // whole curve and not at the machine's own x. Points (0, -50, 60) and (100, -30, 40)
            // give x from 0 to 100 and y from -50 to 60.
            if (p.y1 < ymin) ymin = p.y1;
            if (p.y2 > ymax) ymax = p.y2;
        }
        // Worked out before the test for presence, so the value means something only where
        // machine.p is set; the condition below checks that first.
        double np = negated(machine.p);
        // Both ends belong to the range. On the curve with x from 0 to 100, a p of -80 is tested
        // as 80 and passes, while a p of 20 becomes -20 and is reported.
        if (machine.p && (xmin > np || np > xmax)) {
            out.push_back(make_violation(
                mrid,
                RuleTexts{.rule_id = "sshn456:RotatingMachine-pAndQcapabilityCurveP",
                          .class_ = "SynchronousMachine",
                          .property = "RotatingMachine.p",
                          .severity = kViolation,
                          .name = "C:456:SSH:RotatingMachine:pAndQcapabilityCurve",
                          .description = ""},
                format_message("Negated active power ({}) is outside of curve x-range [{}, {}].", np, xmin, xmax)));
        }
        double nq = negated(machine.q);
        // Independent of the test on p, so a machine can get both findings. With y from -50 to 60,
        // a q of -70 becomes 70 and is reported. The two findings share their name and differ in
        // rule id and property.
        if (machine.q && (ymin > nq || nq > ymax)) {
            out.push_back(make_violation(
                mrid,
                RuleTexts{.rule_id = "sshn456:RotatingMachine-pAndQcapabilityCurveQ",
                          .class_ = "SynchronousMachine",
                          .property = "RotatingMachine.q",
                          .severity = kViolation,
                          .name = "C:456:SSH:RotatingMachine:pAndQcapabilityCurve",
                          .description = ""},
                format_message("Negated reactive power ({}) is outside of curve y-range [{}, {}].", nq, ymin, ymax)));
        }
    });
    return out;
}

// Step 13.
Violations check_regulating_control_target_value_positive(const CimDataset& ds) {
    Violations out;
    constexpr RuleTexts kTexts{.rule_id = "sshn456:RegulatingControl.targetValue-value",
                               .class_ = "RegulatingControl",
                               .property = "targetValue",
                               .message =
                                   "RegulatingControl.targetValue shall be positive value in cases where the "
                                   "RegulatingControl.mode is set to voltage.",
                               .severity = kViolation,
                               .name = "C:456:SSH:RegulatingControl.targetValue:value",
                               .description = ""};
    for_each_exact<RegulatingControl>(ds, [&](std::string_view mrid, const RegulatingControl& control) {
        // The ending is compared, so the mode matches with or without its enumeration prefix. A
        // control in any other mode, or without one, may have any target value.
        if (!control.mode || !control.mode->ends_with("voltage")) return;
        // An absent target is as bad as one of 0 or below, and the order matters: the value is
        // read only once it is known to be there.
        bool bad = !control.target_value || *control.target_value <= 0.0;  // NaN is not bad
        if (bad) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// Runs the steps in their numbered order and joins their findings without sorting, so the calls
// fix the order of the result. No step reads what another has found; the order matters to the
// output only.
Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_energy_source_consumer(ds));
    append_findings(out, check_target_deadbands(ds));
    append_findings(out, check_cs_converter_angle_ranges(ds));
    append_findings(out, check_cs_converter_control_targets(ds));
    // Steps 5 and 6 are one function called with different attributes, tables and property texts.
    // A converter can be reported by both, first for its active and then for its reactive power
    // control.
    append_findings(out, check_vs_converter_control_targets(ds, &VsConverter::p_pcc_control, vs_p_kinds(),
                                                            "VsConverter.pPccControl"));
    append_findings(out, check_vs_converter_control_targets(ds, &VsConverter::q_pcc_control, vs_q_kinds(),
                                                            "VsConverter.qPccControl"));
    append_findings(out, check_energy_source_voltage_source(ds));
    append_findings(out, check_synchronous_machine_operating_mode_match(ds));
    append_findings(out, check_generating_unit_single_active_power_slack(ds));
    append_findings(out, check_external_network_injection_limits(ds));
    append_findings(out, check_equivalent_injection_limits(ds));
    append_findings(out, check_rotating_machine_curve_limits(ds));
    append_findings(out, check_regulating_control_target_value_positive(ds));
    return out;
}

}  // namespace dravelin::rules::ssh
