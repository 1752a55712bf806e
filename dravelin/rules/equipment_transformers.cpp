// The equipment rule module: transformer ends and their windings, tap changers against their ends
// and controls, limit-type durations.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/conducting_equipment.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/operational_limit_type.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_non_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/power_transformer.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/reactive_capability_curve.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/tap_changer.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::BaseVoltage;
using morvane::CimElement;
using morvane::ConductingEquipment;
using morvane::ConnectivityNode;
using morvane::CurveData;
using morvane::OperationalLimitType;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerNonLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PowerTransformer;
using morvane::PowerTransformerEnd;
using morvane::RatioTapChanger;
using morvane::ReactiveCapabilityCurve;
using morvane::RegulatingControl;
using morvane::TapChanger;
using morvane::TapChangerControl;
using morvane::Terminal;

// --- Transformer ends and limit types ----------------------------------------------------------

Violations check_transformer_end_end_number_unique(const CimDataset& ds) {
    // The message is blank here because each of the two tests below hands make_violation its own
    // text. Both report against the transformer, not the end at fault, and a transformer gets at
    // most one finding from this rule.
    static constexpr RuleTexts kTexts{.rule_id = "equ:TransformerEnd.endNumber-unique",
                                      .class_ = "PowerTransformer",
                                      .property = "TransformerEnd.endNumber",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:TransformerEnd.endNumber:unique",
                                      .description = ""};
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
        std::vector<std::int64_t> seen;
        bool repeated = false;
        // Starting below zero lets an end with a ratedU of 0 become the first candidate, so
        // highest_end is set from a real end whenever one has a voltage above -1.
        double highest = -1.0;
        std::int64_t highest_end = 0;
        for (std::string_view end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            // A missing endNumber counts as 0, so two ends without a number are reported as a
            // repeat, while a single one passes the uniqueness test.
            const std::int64_t n = end->end_number.value_or(0);
            if (std::find(seen.begin(), seen.end(), n) != seen.end()) repeated = true;
            seen.push_back(n);
            const double u = end->rated_u.value_or(0.0);
            // The strict comparison keeps the first end met among equal voltages. With end 2 at
            // 110 followed by end 1 at 110, highest_end stays 2, which is why a tie needs the
            // second look further down.
            if (u > highest) {
                highest = u;
                highest_end = n;
            }
        }
        if (repeated) {
            out.push_back(make_violation(transformer, kTexts,
                                         "The PowerTransformer has TransformerEnd.endNumber which is not unique."));
            // With repeated numbers, "the end with number 1" may mean several windings, so the
            // voltage ranking is not attempted for this transformer.
            continue;
        }
        // With no positive ratedU there is nothing to rank, and when the highest end found is
        // already number 1 the second pass can be spared.
        if (!(highest > 0.0) || highest_end == 1) continue;
        // Settles ties: it asks whether some end numbered 1 shares the top voltage. The exact
        // comparison works because highest was copied from one of these same values. Ends 1 at 110
        // and 2 at 220 give highest 220, no end 1 matches, and the finding is made; with both at
        // 220 nothing is reported.
        const bool end_one_is_highest = std::any_of(ends.begin(), ends.end(), [&](std::string_view end_mrid) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            return end != nullptr && end->rated_u.value_or(0.0) == highest && end->end_number == 1;
        });
        if (!end_one_is_highest) {
            out.push_back(make_violation(
                transformer, kTexts, "The PowerTransformerEnd with endNumber 1 is not the highest voltage winding."));
        }
    }
    return out;
}

// Follows two routes from an end to a transformer, one through its Terminal's conducting equipment
// and one through its direct reference, and reports the end when they name different objects.
Violations check_power_transformer_end_terminal_consistency(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd-terminalConsistency",
                                      .class_ = "PowerTransformerEnd",
                                      .property = "TransformerEnd.Terminal",
                                      .message =
                                          "The Terminal referenced by TransformerEnd.Terminal points to a "
                                          "PowerTransformer which is different than the "
                                          "referenced element via PowerTransformerEnd.PowerTransformer.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd:terminalConsistency",
                                      .description = ""};
    Violations out;
    for_each_exact<PowerTransformerEnd>(ds, [&](std::string_view mrid, const PowerTransformerEnd& end) {
        // Both routes must exist before they can disagree. An end lacking either reference is
        // passed over here, not reported.
        if (!end.terminal || !end.power_transformer) return;
        const auto* terminal = follow<Terminal>(ds, end.terminal);
        if (terminal == nullptr || !terminal->conducting_equipment) return;
        // Only identifiers are compared, after strip_ref has been applied to both sides. The
        // referenced equipment is never looked up, so a Terminal that names something other than a
        // transformer is also a mismatch.
        if (strip_ref(*terminal->conducting_equipment) != strip_ref(*end.power_transformer)) {
            out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

// Requires just one of two statements on each limit type: an infinite duration or a non-zero
// acceptable duration. The two findings exclude each other, so a type yields at most one.
Violations check_operational_limit_type_duration_usage(const CimDataset& ds) {
    static constexpr RuleTexts kDurationWithInfinite{
        .rule_id = "equ:OperationalLimitType.acceptableDuration-usage",
        .class_ = "OperationalLimitType",
        .property = "OperationalLimitType.acceptableDuration",
        .message = "The attribute acceptableDuration is present and isInfiniteDuration is set to true.",
        .severity = kViolation,
        .name = "C:301:EQ:OperationalLimitType.acceptableDuration:usage",
        .description = ""};
    static constexpr RuleTexts kNeither{
        .rule_id = "equ:OperationalLimitType.isInfiniteDuration-usage",
        .class_ = "OperationalLimitType",
        .property = "OperationalLimitType.acceptableDuration",
        .message = "The attribute acceptableDuration is not present when isInfiniteDuration is set to false.",
        .severity = kViolation,
        .name = "C:301:EQ:OperationalLimitType.isInfiniteDuration:usage",
        .description = ""};
    Violations out;
    for_each_exact<OperationalLimitType>(ds, [&](std::string_view mrid, const OperationalLimitType& type) {
        const bool infinite = is_true(type.is_infinite_duration);
        // A duration of exactly 0.0 is treated as if it were absent. An infinite type with
        // duration 0 therefore passes, while a non-infinite type with duration 0 gets the kNeither
        // finding. A value such as 900 counts as present.
        const bool duration = type.acceptable_duration && *type.acceptable_duration != 0.0;
        if (infinite && duration) out.push_back(make_violation(mrid, kDurationWithInfinite));
        if (!infinite && !duration) out.push_back(make_violation(mrid, kNeither));
    });
    return out;
}

// For a transformer with two ends, the impedance is expected to sit wholly on the first winding,
// so r, r0, x and x0 of end number 2 must each be zero or missing.
Violations check_power_transformer_end_second_winding_values(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd-secondWindingValues",
                                      .class_ = "PowerTransformer",
                                      .property = "PowerTransformerEnd-secondWindingValues",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd:secondWindingValues",
                                      .description = ""};
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
        // The size counts the ends listed for the transformer, including any that fail the lookup
        // below. With three ends, each winding may carry its own values, so the rule does not
        // apply.
        if (ends.size() != 2) continue;
        for (std::string_view end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            // An end without an endNumber also compares unequal to 2 and is skipped, so the
            // position in the list never stands in for the number.
            if (end == nullptr || end->end_number != 2) continue;
            const double r = end->r.value_or(0.0);
            const double r0 = end->r0.value_or(0.0);
            const double x = end->x.value_or(0.0);
            const double x0 = end->x0.value_or(0.0);
            // One non-zero value is enough for a finding, and the message then prints the four
            // together. For example, r=0, r0=0, x=0.4, x0 missing is reported with X=0.4 and X0=0.
            if (r == 0.0 && r0 == 0.0 && x == 0.0 && x0 == 0.0) continue;
            out.push_back(make_violation(
                transformer, kTexts,
                format_message("Non-zero values for the PowerTransformerEnd with TransformerEnd.endNumber=2 (R={}, "
                               "R0={}, X={}, X0={}) for a two Terminal PowerTransformer.",
                               r, r0, x, x0)));
        }
    }
    return out;
}

// --- Tap changer reactance and transformer rating ---------------------------------------------

namespace {

// The reactance pair test: a finding unless xMin equals the reactance of the tap changer's end
// (0.0 when the end has none).
void test_reactance_pair(const CimDataset& ds, std::string_view mrid, const std::optional<double>& x_min,
                         const std::optional<morvane::Text>& end_ref, const RuleTexts& texts, std::string_view message,
                         Violations& out) {
    // Without an xMin or a reference to an end there is no pair to compare. The same goes for a
    // reference that does not lead to a PowerTransformerEnd, which ends the test just below.
    if (!x_min || !end_ref) return;
    const auto* end = follow<PowerTransformerEnd>(ds, end_ref);
    if (end == nullptr) return;
    const double x = end->x.value_or(0.0);
    // This is exact equality with no tolerance, so an xMin of 12.5 against a reactance of 12.50001
    // is a finding. An xMin of 0 matches an end without x.
    if (*x_min == x) return;
    // The argument order is fixed: the reactance of the end fills the first placeholder and xMin
    // the second. Both callers word their message to suit, and a new caller must do the same.
    out.push_back(make_violation(mrid, texts, format_message(message, x, *x_min)));
}

}  // namespace

// Applies the shared reactance test to linear phase tap changers. The message is passed separately
// from kTexts because it holds placeholders to be filled with the two values.
Violations check_phase_tap_changer_linear_x_min(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PhaseTapChangerLinear.xMin-valueRangePair",
                                      .class_ = "PhaseTapChangerLinear",
                                      .property = "PhaseTapChangerLinear.xMin",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PhaseTapChangerLinear.xMin:valueRangePair",
                                      .description = ""};
    Violations out;
    for_each_exact<PhaseTapChangerLinear>(ds, [&](std::string_view mrid, const PhaseTapChangerLinear& tc) {
        test_reactance_pair(ds, mrid, tc.x_min, tc.transformer_end, kTexts,
                            "Inconsistency between PowerTransformerEnd.x ({}) and PhaseTapChangerLinear.xMin ({}).",
                            out);
    });
    return out;
}

// Runs the same reactance test as the linear rule, but over three classes that share the xMin of
// PhaseTapChangerNonLinear. Findings for the two derived classes also carry
// PhaseTapChangerNonLinear as their class.
Violations check_phase_tap_changer_non_linear_x_min(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PhaseTapChangerNonLinear.xMin-valueRangePair",
                                      .class_ = "PhaseTapChangerNonLinear",
                                      .property = "PhaseTapChangerNonLinear.xMin",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PhaseTapChangerNonLinear.xMin:valueRangePair",
                                      .description = ""};
    Violations out;
    for_each_listed(ds, {"PhaseTapChangerNonLinear", "PhaseTapChangerAsymmetrical", "PhaseTapChangerSymmetrical"},
                    [&](std::string_view mrid, std::string_view, const CimElement& element) {
                        // downcast_exact is tried once per concrete class, since an exact match on
                        // the base does not cover the asymmetrical and symmetrical types. A hit on
                        // either converts to the base pointer, which is enough to reach x_min and
                        // transformer_end. A class added to the list above needs its own attempt
                        // here, or its objects are dropped at the null test.
                        const PhaseTapChangerNonLinear* tc = downcast_exact<PhaseTapChangerNonLinear>(element);
                        if (tc == nullptr) tc = downcast_exact<PhaseTapChangerAsymmetrical>(element);
                        if (tc == nullptr) tc = downcast_exact<PhaseTapChangerSymmetrical>(element);
                        if (tc == nullptr) return;
                        test_reactance_pair(
                            ds, mrid, tc->x_min, tc->transformer_end, kTexts,
                            "Inconsistency between PowerTransformerEnd.x ({}) and PhaseTapChangerNonLinear.xMin ({}).",
                            out);
                    });
    return out;
}

// Both windings of a two-winding transformer must state the same rating. The comparison is exact
// and the finding is placed on the transformer.
Violations check_power_transformer_end_rated_s_two_winding(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd.ratedS-valueRange2winding",
                                      .class_ = "PowerTransformer",
                                      .property = "PowerTransformerEnd.ratedS",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd.ratedS:valueRange2winding",
                                      .description = ""};
    // An end that cannot be found and one without ratedS both read as 0.0. Two missing ratings are
    // therefore equal and pass, while 40 against a missing value is reported as 40 and 0.
    auto rated_s = [&](std::string_view end_mrid) {
        const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
        return end == nullptr ? 0.0 : end->rated_s.value_or(0.0);
    };
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
        // This guard also protects the two index accesses below, which need exactly two entries to
        // exist.
        if (ends.size() != 2) continue;
        const double s1 = rated_s(ends[0]);
        const double s2 = rated_s(ends[1]);
        if (s1 == s2) continue;
        out.push_back(make_violation(
            transformer, kTexts,
            format_message("The RatedS value is different for a two-winding transformer. End 1: {}, End 2: {}.", s1,
                           s2)));
    }
    return out;
}

// The test is for presence alone: a BaseVoltage reference set on the transformer is a finding
// whether or not its target exists in the dataset.
Violations check_power_transformer_association_not_used(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformer-associationNotUsed",
                                      .class_ = "PowerTransformer",
                                      .property = "ConductingEquipment.BaseVoltage",
                                      .message = "The inherited association ConductingEquipment.BaseVoltage is used.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformer:associationNotUsed",
                                      .description = ""};
    Violations out;
    for_each_exact<PowerTransformer>(ds, [&](std::string_view mrid, const PowerTransformer& pt) {
        if (pt.base_voltage) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// --- End resistance, control terminal, load tap changer flag ----------------------------------

Violations check_power_transformer_end_r_value_range(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd.r-valueRange",
                                      .class_ = "PowerTransformerEnd",
                                      .property = "PowerTransformerEnd.r",
                                      .message = "The value is negative for a non-equivalent transformer.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd.r:valueRange",
                                      .description = ""};
    Violations out;
    for_each_exact<PowerTransformerEnd>(ds, [&](std::string_view mrid, const PowerTransformerEnd& end) {
        // A NaN resistance is not skipped: it counts as negative.
        if (!end.r || *end.r >= 0.0) return;
        // The sign test comes first, so the transformer is looked up only for ends that are
        // already suspect.
        const auto* transformer = follow<PowerTransformer>(ds, end.power_transformer);
        // A transformer flagged as aggregate stands for an equivalent, where a negative resistance
        // is accepted. If the transformer cannot be found that flag is unknown, and no finding is
        // made.
        if (transformer == nullptr || is_true(transformer->aggregate)) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// Reports a control whose Terminal exists but has no ConnectivityNode reference. The node itself
// is not looked up, so a reference to an absent node satisfies this rule.
Violations check_regulating_control_terminal_connectivity_node(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:RegulatingControl-terminalConnectivityNode",
        .class_ = "RegulatingControl",
        .property = "RegulatingControl.Terminal",
        .message = "The Terminal referenced by the RegulatingControl is not associated with a ConnectivityNode.",
        .severity = kViolation,
        .name = "C:301:EQ:RegulatingControl:terminalConnectivityNode",
        .description = ""};
    Violations out;
    // Both control classes are visited and handed over as RegulatingControl, which holds the
    // terminal reference, so one body serves the two.
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(
        ds, [&](std::string_view mrid, std::string_view, const RegulatingControl& control) {
            const auto* terminal = follow<Terminal>(ds, control.terminal);
            // A terminal that does not resolve is left alone here: this rule judges only terminals
            // it can inspect.
            if (terminal == nullptr || terminal->connectivity_node) return;
            out.push_back(make_violation(mrid, kTexts));
        });
    return out;
}

// Visits the classes in kTapChangerClasses and works on the TapChanger part of each, where both
// the flag and the control reference are held.
Violations check_tap_changer_ltc_flag_tap_changer_control(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:TapChanger.ltcFlag-tapChangerControl",
        .class_ = "TapChanger",
        .property = "TapChanger.ltcFlag",
        .message =
            "An artificial tap changer is used to simulate control behaviour in power flow "
            "(ltcFlag is false but TapChangerControl is present).",
        .severity = kViolation,
        .name = "C:301:EQ:TapChanger.ltcFlag:tapChangerControl",
        .description = ""};
    Violations out;
    for_each_listed(ds, kTapChangerClasses, [&](std::string_view mrid, std::string_view, const CimElement& element) {
        const auto view = concrete_tap_changer(element);
        if (!view) return;
        const TapChanger& tc = *view->tap_changer;
        // The flag must be explicitly false. A missing ltcFlag says nothing about the changer and
        // is skipped, as is a flag of true, so only the pair "false, with a control" goes on to a
        // finding.
        if (!tc.ltc_flag || *tc.ltc_flag || !tc.tap_changer_control) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// --- Winding connection angle and end rated voltage ---------------------------------------------

Violations check_phase_tap_changer_asymmetrical_winding_connection_angle(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:PhaseTapChangerAsymmetrical.windingConnectionAngle-valueRange",
        .class_ = "PhaseTapChangerAsymmetrical",
        .property = "PhaseTapChangerAsymmetrical.windingConnectionAngle",
        .message = "The value is not a multiple of 30 degrees in the range of -150 to 150 degrees (excluding 0).",
        .severity = kViolation,
        .name = "C:301:EQ:PhaseTapChangerAsymmetrical.windingConnectionAngle:valueRange",
        .description = ""};
    // Zero is left out, and so are -180 and 180, although they too are multiples of 30. All ten
    // entries are whole numbers that a double holds exactly, which lets the search below use plain
    // equality.
    static constexpr std::array<double, 10> kAllowed{-150, -120, -90, -60, -30, 30, 60, 90, 120, 150};
    Violations out;
    for_each_exact<PhaseTapChangerAsymmetrical>(ds, [&](std::string_view mrid, const PhaseTapChangerAsymmetrical& tc) {
        if (!tc.winding_connection_angle) return;
        const double angle = *tc.winding_connection_angle;
        // An angle must match an entry to the last bit: 90 passes, while 90.001, 45 and 0 are
        // findings. A missing angle has already left the function above.
        if (std::find(kAllowed.begin(), kAllowed.end(), angle) != kAllowed.end()) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// Makes two independent tests in one pass over the ends: each ratedU must be positive, and no end
// may exceed the one numbered 1. One transformer can collect a finding for each bad end and one
// more for the ranking.
Violations check_power_transformer_end_rated_u_value_range(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd.ratedU-valueRange",
                                      .class_ = "PowerTransformer",
                                      .property = "PowerTransformerEnd.ratedU",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd.ratedU:valueRange",
                                      .description = ""};
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
        if (ends.empty()) continue;
        double highest = -1.0;
        // Stays empty until an end numbered 1 supplies a ratedU, which keeps "no voltage known"
        // apart from a voltage of 0.
        std::optional<double> end_one_voltage;
        for (std::string_view end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            const double u = end->rated_u.value_or(0.0);
            // A missing ratedU and a stated one of zero or less lead to the same finding; the
            // missing one is printed as 0. The message names the end, because the finding itself
            // is placed on the transformer.
            if (!end->rated_u || u <= 0.0) {
                out.push_back(make_violation(
                    transformer, kTexts,
                    format_message("The PowerTransformerEnd {} has a non-positive ratedU ({}).", end->id, u)));
            }
            // The optional is copied whole, so an end 1 without ratedU leaves it empty and the
            // ranking test is skipped. The missing value has already been reported above.
            if (end->end_number == 1) end_one_voltage = end->rated_u;
            if (u > highest) highest = u;
        }
        // Only a strictly higher voltage elsewhere counts, so equal windings pass. End 1 at 110
        // and end 2 at 220 give highest 220 against 110, and the finding is made.
        if (end_one_voltage && highest > *end_one_voltage) {
            out.push_back(make_violation(transformer, kTexts,
                                         "The high voltage side (endNumber=1) does not have the highest ratedU."));
        }
    }
    return out;
}

// --- Tap-changer control, curve x values, winding reactance -------------------------------------

Violations check_tap_changer_control_remote_q_control(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "eq452:TapChangerControl-remoteQcontrol",
        .class_ = "TapChangerControl",
        .property = "RegulatingControl.Terminal",
        .message =
            "TapChangerControl in reactivePower mode controls a Terminal not associated with its PowerTransformerEnd.",
        .severity = kViolation,
        .name = "C:452:EQ:TapChangerControl:remoteQcontrol",
        .description = ""};
    // Tap changers point to their control, not the reverse, so this map is built first to turn the
    // link round: control identifier to the ends of the tap changers that use it. It stores views,
    // not copies, so the text they refer to must remain in place while the map is used.
    StringMap<std::vector<std::string_view>> ends_by_control;
    auto add = [&](const TapChanger& tc, const std::optional<morvane::Text>& end) {
        // A tap changer without a control or without an end has no link to record, so it adds
        // nothing to the map.
        if (!tc.tap_changer_control || !end) return;
        // The control reference is stripped so that the key can be matched with the bare mrid used
        // in the lookup below. Several tap changers may share one control, hence a list of ends
        // under each key.
        slot(ends_by_control, strip_ref(*tc.tap_changer_control)).push_back(strip_ref(*end));
    };
    // Both passes have to finish before the controls are examined, since a control is judged by
    // the ends gathered for it.
    for_each_exact<RatioTapChanger>(ds,
                                    [&](std::string_view, const RatioTapChanger& tc) { add(tc, tc.transformer_end); });
    for_each_exact<PhaseTapChangerAsymmetrical>(
        ds, [&](std::string_view, const PhaseTapChangerAsymmetrical& tc) { add(tc, tc.transformer_end); });

    Violations out;
    for_each_exact<TapChangerControl>(ds, [&](std::string_view mrid, const TapChangerControl& control) {
        // The mode is matched by its ending, so a longer reference whose last part is
        // reactivePower is accepted as well as the bare word. Controls in other modes, or without
        // a Terminal, are outside this rule.
        if (!control.mode || !control.mode->ends_with("reactivePower") || !control.terminal) return;
        const std::string_view t = strip_ref(*control.terminal);
        const auto* ends = lookup(ends_by_control, mrid);
        // No recorded tap changer uses this control, so there is no end to compare its Terminal
        // with.
        if (ends == nullptr) return;
        for (std::string_view end_id : *ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_id));
            if (end == nullptr || !end->terminal) continue;
            // Each end is judged by itself, so a control shared by two tap changers gets two
            // findings if neither end has the controlled Terminal, and one if only one of them
            // differs.
            if (strip_ref(*end->terminal) != t) out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

// Looks for curve points that share an x value. The points are first gathered per curve, then each
// curve's values are compared through integer keys.
Violations check_reactive_capability_curve_xvalue_unique(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:ReactiveCapabilityCurve-xvalue",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:ReactiveCapabiltyCurve.CurveData:xvalue",
                                      .description = ""};
    // A point without an xvalue is taken as 0.0, so it collides with another such point or with
    // one that states 0.
    const auto x_values =
        curve_points_by_curve<double>(ds, [](std::string_view, const CurveData& p) { return p.xvalue.value_or(0.0); });
    Violations out;
    std::vector<std::int64_t> keys;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        const auto* xs = lookup(x_values, curve);
        if (xs == nullptr) continue;
        // The vector is shared between curves to reuse its storage, so it must be emptied here or
        // values from the previous curve would count as repeats.
        keys.clear();
        for (double x : *xs) {
            // Scaling by 1e9 and cutting off the rest makes values equal when they agree to about
            // nine decimals. For example, 1.0 and 1.0000000001 both give the key 1000000000, while
            // 1.0 and 1.5 stay apart.
            const std::int64_t key = saturating_trunc_i64(x * 1e9);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("CurveData.xvalue ({}) for ReactiveCapabilityCurve is not unique.", x)));
                // One finding per curve is enough: the first repeat ends the search and its value
                // is the one shown.
                break;
            }
            keys.push_back(key);
        }
    }
    return out;
}

// Two standards apply under one rule identifier. With three ends, x must be present and non-zero
// on each; with two, x of end number 1 must be positive. The findings name the end, not the
// transformer.
Violations check_power_transformer_end_x_value(const CimDataset& ds) {
    static constexpr RuleTexts kThreeWinding{
        .rule_id = "eq452:PowerTransformerEnd.x-value",
        .class_ = "PowerTransformerEnd",
        .property = "PowerTransformerEnd.x",
        .message = "PowerTransformerEnd.x cannot be zero for a three-winding transformer.",
        .severity = kViolation,
        .name = "C:452:EQ:PowerTransformerEnd.x:value",
        .description = ""};
    static constexpr RuleTexts kTwoWinding{.rule_id = "eq452:PowerTransformerEnd.x-value",
                                           .class_ = "PowerTransformerEnd",
                                           .property = "PowerTransformerEnd.x",
                                           .message = "",
                                           .severity = kViolation,
                                           .name = "C:452:EQ:PowerTransformerEnd.x:value",
                                           .description = ""};
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
        if (ends.size() != 2 && ends.size() != 3) continue;
        for (std::string_view end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            if (ends.size() == 3) {
                // A negative x is accepted here, unlike in the two-winding case, so only a missing
                // value or exactly 0 is a finding.
                if (!end->x || *end->x == 0.0) out.push_back(make_violation(end_mrid, kThreeWinding));
                continue;
            }
            // Only winding 1 is held to a positive x; the other end of a two-winding transformer
            // is not tested here.
            if (end->end_number != 1) continue;
            const double x = end->x.value_or(0.0);
            // A missing x has become 0.0 and so fails along with zero and negative values, and the
            // message prints it as 0.
            if (x <= 0.0) {
                out.push_back(make_violation(
                    end_mrid, kTwoWinding,
                    format_message(
                        "PowerTransformerEnd.x ({}) for winding 1 of a two-winding transformer must be positive.", x)));
            }
        }
    }
    return out;
}

}  // namespace dravelin::rules::equipment
