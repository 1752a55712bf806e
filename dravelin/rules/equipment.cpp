// The equipment rule module: hand-written rules of the equipment profile that span several
// objects (terminal numbering per equipment, transformer ends per transformer, tap changers
// against their ends, limit types, curves, controls, switches and substations).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rule_toolkit.hpp"
#include "morvane/classes/all.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::sparql::equipment {

using morvane::ACLineSegment;
using morvane::ActivePowerLimit;
using morvane::AsynchronousMachine;
using morvane::BaseVoltage;
using morvane::CimElement;
using morvane::ConductingEquipment;
using morvane::ConnectivityNode;
using morvane::ControlAreaGeneratingUnit;
using morvane::CsConverter;
using morvane::CurrentTransformer;
using morvane::CurveData;
using morvane::DCTerminal;
using morvane::EquivalentBranch;
using morvane::EquivalentInjection;
using morvane::EquivalentShunt;
using morvane::GeneratingUnit;
using morvane::HydroGeneratingUnit;
using morvane::LinearShuntCompensator;
using morvane::LoadResponseCharacteristic;
using morvane::NonlinearShuntCompensator;
using morvane::NonlinearShuntCompensatorPoint;
using morvane::NuclearGeneratingUnit;
using morvane::OperationalLimit;
using morvane::OperationalLimitSet;
using morvane::OperationalLimitType;
using morvane::PhaseTapChanger;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerNonLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PhaseTapChangerTabular;
using morvane::PowerTransformer;
using morvane::PowerTransformerEnd;
using morvane::RatioTapChanger;
using morvane::ReactiveCapabilityCurve;
using morvane::RegulatingCondEq;
using morvane::RegulatingControl;
using morvane::RotatingMachine;
using morvane::SolarGeneratingUnit;
using morvane::StaticVarCompensator;
using morvane::SynchronousMachine;
using morvane::TapChanger;
using morvane::TapChangerControl;
using morvane::Terminal;
using morvane::ThermalGeneratingUnit;
using morvane::VoltageLevel;
using morvane::VoltageLimit;
using morvane::WindGeneratingUnit;

namespace {

// Tolerance of the rules that compare two values "within a millionth".
constexpr double kMillionth = 0.000001;

// A tap changer of one of the six concrete classes, with the reference to its transformer end
// (RatioTapChanger.TransformerEnd or PhaseTapChanger.TransformerEnd).
struct TapChangerView {
    const TapChanger* tap_changer = nullptr;
    const std::optional<std::string>* transformer_end = nullptr;
};

// The element as one of the six concrete tap changer classes, tried in the order RatioTapChanger,
// PhaseTapChangerLinear, PhaseTapChangerNonLinear, PhaseTapChangerTabular,
// PhaseTapChangerAsymmetrical, PhaseTapChangerSymmetrical.
std::optional<TapChangerView> concrete_tap_changer(const CimElement& element) {
    if (const auto* r = downcast_exact<RatioTapChanger>(element)) return TapChangerView{r, &r->transformer_end};
    const PhaseTapChanger* p = nullptr;
    if (const auto* x = downcast_exact<PhaseTapChangerLinear>(element))
        p = x;
    else if (const auto* x = downcast_exact<PhaseTapChangerNonLinear>(element))
        p = x;
    else if (const auto* x = downcast_exact<PhaseTapChangerTabular>(element))
        p = x;
    else if (const auto* x = downcast_exact<PhaseTapChangerAsymmetrical>(element))
        p = x;
    else if (const auto* x = downcast_exact<PhaseTapChangerSymmetrical>(element))
        p = x;
    if (p == nullptr) return std::nullopt;
    return TapChangerView{p, &p->transformer_end};
}

constexpr std::array<std::string_view, 6> kTapChangerClasses{
    "RatioTapChanger",        "PhaseTapChangerLinear",       "PhaseTapChangerNonLinear",
    "PhaseTapChangerTabular", "PhaseTapChangerAsymmetrical", "PhaseTapChangerSymmetrical"};

// The two phase codes of a pair of terminals disagree. The test is judged by the first code:
// an empty or unknown first code never disagrees; a neutral first code needs a neutral second
// one; a three-phase first code accepts an empty second one.
bool phase_codes_disagree(std::string_view p1, std::string_view p2) {
    if (p1.empty()) return false;
    if (p1 == "PhaseCode.N" || p1 == "PhaseCode.ABCN") return !(p2 == "PhaseCode.N" || p2 == "PhaseCode.ABCN");
    if (p1 == "PhaseCode.ABC") return !p2.empty() && p2 != "PhaseCode.ABC";
    return false;
}

std::string_view text_or_empty(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view();
}

bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}
bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    return ends_with_any(text, std::span<const std::string_view>(suffixes.begin(), suffixes.size()));
}

// The nominal voltage of the base voltage of a voltage level, following VoltageLevel.BaseVoltage.
std::optional<double> voltage_level_nominal(const CimDataset& ds, const VoltageLevel& level) {
    const BaseVoltage* base = follow<BaseVoltage>(ds, level.base_voltage);
    if (base == nullptr) return std::nullopt;
    return base->nominal_voltage;
}

// Curve point attributes grouped by the stripped curve reference.
template <class V, class F>
StringMap<std::vector<V>> curve_points_by_curve(const CimDataset& ds, F&& value_of) {
    StringMap<std::vector<V>> by_curve;
    for_each_exact<CurveData>(ds, [&](const std::string& mrid, const CurveData& point) {
        if (!point.curve) return;
        slot(by_curve, strip_ref(*point.curve)).push_back(value_of(mrid, point));
    });
    return by_curve;
}

// The mRID texts listed under a class name, as a set (no entry look-up).
StringSet listed_ids(const CimDataset& ds, std::string_view class_name) {
    StringSet ids;
    for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) ids.insert(mrid);
    return ids;
}

}  // namespace

// --- Shared readers ---------------------------------------------------------------------------

template <class Shunt>
std::optional<double> shunt_nom_u(const CimEntry& entry) {
    const Shunt* shunt = downcast_exact<Shunt>(&entry);
    if (shunt == nullptr) return std::nullopt;
    return shunt->nom_u;
}

template <class Shunt>
std::optional<std::string> shunt_container(const CimEntry& entry) {
    const Shunt* shunt = downcast_exact<Shunt>(&entry);
    if (shunt == nullptr || !shunt->equipment_container) return std::nullopt;
    return strip_ref_owned(*shunt->equipment_container);
}

template std::optional<double> shunt_nom_u<LinearShuntCompensator>(const CimEntry&);
template std::optional<double> shunt_nom_u<NonlinearShuntCompensator>(const CimEntry&);
template std::optional<std::string> shunt_container<LinearShuntCompensator>(const CimEntry&);
template std::optional<std::string> shunt_container<NonlinearShuntCompensator>(const CimEntry&);

Violation unit_instance_violation(std::string unit) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ControlAreaGeneratingUnit.GeneratingUnit-instance",
                                      .class_ = "GeneratingUnit",
                                      .property = "ControlAreaGeneratingUnit.GeneratingUnit",
                                      .message = "The GeneratingUnit is assigned to more than once in a ControlArea.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:ControlAreaGeneratingUnit.GeneratingUnit:instance",
                                      .description = ""};
    return make_violation(std::move(unit), kTexts);
}

Violations repeated_unit_findings(StringSet&& repeated_units) {
    Violations out;
    out.reserve(repeated_units.size());
    while (!repeated_units.empty()) {
        auto node = repeated_units.extract(repeated_units.begin());
        out.push_back(unit_instance_violation(std::move(node.value())));
    }
    return out;
}

std::optional<std::string> initial_curve_of_machine(const CimDataset& ds, std::string_view mrid) {
    const auto* machine = downcast_exact<SynchronousMachine>(entry_of(ds, mrid));
    if (machine == nullptr || !machine->initial_reactive_capability_curve) return std::nullopt;
    return strip_ref_owned(*machine->initial_reactive_capability_curve);
}

void collect_machine_curves(const CimDataset& ds, StringSet& curves) {
    for (const auto& [mrid, stored] : objects_of_class(ds, "SynchronousMachine")) {
        if (auto curve = initial_curve_of_machine(ds, mrid)) curves.insert(std::move(*curve));
    }
}

// --- Terminals --------------------------------------------------------------------------------

Violations check_acdc_terminal_sequence_number_numbering(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:ACDCTerminal.sequenceNumber-numbering",
        .class_ = "ConductingEquipment",
        .property = "ACDCTerminal.sequenceNumber",
        .message = "There is no terminal with sequenceNumber=1 or the numbering is not unique.",
        .severity = kViolation,
        .name = "C:301:EQ:ACDCTerminal.sequenceNumber:numbering",
        .description = ""};
    ViewMap<std::vector<std::int64_t>> terminal_numbers;
    terminal_numbers.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](const std::string&, const Terminal& t) {
        if (!t.conducting_equipment) return;
        slot(terminal_numbers, strip_ref(*t.conducting_equipment)).push_back(t.sequence_number.value_or(0));
    });
    for_each_exact<DCTerminal>(ds, [&](const std::string&, const DCTerminal& t) {
        if (!t.dc_conducting_equipment) return;
        slot(terminal_numbers, strip_ref(*t.dc_conducting_equipment)).push_back(t.sequence_number.value_or(0));
    });

    Violations out;
    for (auto& [equipment, numbers] : in_key_order(terminal_numbers)) {
        const std::size_t n = numbers.size();
        std::int64_t sum = 0;
        for (std::int64_t number : numbers) sum = wrapping_add(sum, number);
        std::sort(numbers.begin(), numbers.end());
        const bool repeated = std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
        const std::int64_t min = numbers.front();
        if (min != 1 || repeated || (n == 2 && sum != 3) || (n == 3 && sum != 6)) {
            out.push_back(make_violation(std::string(equipment), kTexts));
        }
    }
    return out;
}

Violations check_terminal_phases_consistency_equipment(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:Terminal.phases-consistencyEquipment",
                                      .class_ = "ConductingEquipment",
                                      .property = "Terminal.phases",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Terminal.phases:consistencyEquipment",
                                      .description = ""};
    // Only the terminals numbered 1 and 2 decide; a later terminal replaces an earlier one
    // under the same number. They are kept as the objects the walk meets.
    struct FirstTwo {
        const Terminal* first = nullptr;
        const Terminal* second = nullptr;
    };
    ViewMap<FirstTwo> terminals_by_number;
    terminals_by_number.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](const std::string&, const Terminal& t) {
        if (!t.conducting_equipment) return;
        const std::int64_t number = t.sequence_number.value_or(0);
        if (number != 1 && number != 2) return;
        FirstTwo& pair = slot(terminals_by_number, strip_ref(*t.conducting_equipment));
        (number == 1 ? pair.first : pair.second) = &t;
    });

    Violations out;
    for (const auto& [equipment, pair] : in_key_order(terminals_by_number)) {
        if (pair.first == nullptr || pair.second == nullptr) continue;
        const Terminal* t1 = pair.first;
        const Terminal* t2 = pair.second;
        const std::string_view p1 = text_or_empty(t1->phases);
        const std::string_view p2 = text_or_empty(t2->phases);
        if (!phase_codes_disagree(p1, p2)) continue;
        std::string message =
            "The phase codes for terminals of 2-terminal equipment are not consistent. Terminal 1 code:";
        message.append(p1).append(" Terminal 2 code: ").append(p2).append(".");
        out.push_back(make_violation(std::string(equipment), kTexts, std::move(message)));
    }
    return out;
}

Violations check_conducting_equipment_base_voltage_usage(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ConductingEquipment.BaseVoltage-usage",
                                      .class_ = "",
                                      .property = "Equipment.EquipmentContainer",
                                      .message =
                                          "The association ConductingEquipment.BaseVoltage is defined for a "
                                          "ConductingEquipment contained in a VoltageLevel.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:ConductingEquipment.BaseVoltage:usage",
                                      .description = ""};
    Violations out;
    // Every entry of the file, in mRID order. The two references read here are exactly
    // the ones a rendered block of the element would carry, so they are read from the record.
    for_each_entry(ds, [&](const std::string& mrid, const CimEntry& entry) {
        if (!entry.element) return;
        const std::string_view type_name = entry.element->type_name();
        if (type_name == "ACLineSegment" || type_name == "EquivalentBranch" || type_name == "SeriesCompensator") return;
        const auto* equipment = as_subclass_of<ConductingEquipment>(*entry.element);
        if (equipment == nullptr || !equipment->base_voltage || !equipment->equipment_container) return;
        const CimEntry* container = find_entry(ds, strip_ref(*equipment->equipment_container));
        if (container == nullptr || !container->element || container->element->type_name() != "VoltageLevel") return;
        RuleTexts texts = kTexts;
        texts.class_ = type_name;
        out.push_back(make_violation(mrid, texts));
    });
    return out;
}

// --- Transformer ends and limit types ----------------------------------------------------------

Violations check_transformer_end_end_number_unique(const CimDataset& ds) {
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
        double highest = -1.0;
        std::int64_t highest_end = 0;
        for (const std::string& end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            const std::int64_t n = end->end_number.value_or(0);
            if (std::find(seen.begin(), seen.end(), n) != seen.end()) repeated = true;
            seen.push_back(n);
            const double u = end->rated_u.value_or(0.0);
            if (u > highest) {
                highest = u;
                highest_end = n;
            }
        }
        if (repeated) {
            out.push_back(make_violation(transformer, kTexts,
                                         "The PowerTransformer has TransformerEnd.endNumber which is not unique."));
            continue;
        }
        if (!(highest > 0.0) || highest_end == 1) continue;
        const bool end_one_is_highest = std::any_of(ends.begin(), ends.end(), [&](const std::string& end_mrid) {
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
    for_each_exact<PowerTransformerEnd>(ds, [&](const std::string& mrid, const PowerTransformerEnd& end) {
        if (!end.terminal || !end.power_transformer) return;
        const auto* terminal = follow<Terminal>(ds, end.terminal);
        if (terminal == nullptr || !terminal->conducting_equipment) return;
        if (strip_ref(*terminal->conducting_equipment) != strip_ref(*end.power_transformer)) {
            out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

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
    for_each_exact<OperationalLimitType>(ds, [&](const std::string& mrid, const OperationalLimitType& type) {
        const bool infinite = is_true(type.is_infinite_duration);
        const bool duration = type.acceptable_duration && *type.acceptable_duration != 0.0;
        if (infinite && duration) out.push_back(make_violation(mrid, kDurationWithInfinite));
        if (!infinite && !duration) out.push_back(make_violation(mrid, kNeither));
    });
    return out;
}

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
        if (ends.size() != 2) continue;
        for (const std::string& end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr || end->end_number != 2) continue;
            const double r = end->r.value_or(0.0);
            const double r0 = end->r0.value_or(0.0);
            const double x = end->x.value_or(0.0);
            const double x0 = end->x0.value_or(0.0);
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
void test_reactance_pair(const CimDataset& ds, const std::string& mrid, const std::optional<double>& x_min,
                         const std::optional<std::string>& end_ref, const RuleTexts& texts, std::string_view message,
                         Violations& out) {
    if (!x_min || !end_ref) return;
    const auto* end = follow<PowerTransformerEnd>(ds, end_ref);
    if (end == nullptr) return;
    const double x = end->x.value_or(0.0);
    if (*x_min == x) return;
    out.push_back(make_violation(mrid, texts, format_message(message, x, *x_min)));
}

}  // namespace

Violations check_phase_tap_changer_linear_x_min(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PhaseTapChangerLinear.xMin-valueRangePair",
                                      .class_ = "PhaseTapChangerLinear",
                                      .property = "PhaseTapChangerLinear.xMin",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PhaseTapChangerLinear.xMin:valueRangePair",
                                      .description = ""};
    Violations out;
    for_each_exact<PhaseTapChangerLinear>(ds, [&](const std::string& mrid, const PhaseTapChangerLinear& tc) {
        test_reactance_pair(ds, mrid, tc.x_min, tc.transformer_end, kTexts,
                            "Inconsistency between PowerTransformerEnd.x ({}) and PhaseTapChangerLinear.xMin ({}).",
                            out);
    });
    return out;
}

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
                    [&](const std::string& mrid, std::string_view, const CimElement& element) {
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

Violations check_power_transformer_end_rated_s_two_winding(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformerEnd.ratedS-valueRange2winding",
                                      .class_ = "PowerTransformer",
                                      .property = "PowerTransformerEnd.ratedS",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformerEnd.ratedS:valueRange2winding",
                                      .description = ""};
    auto rated_s = [&](const std::string& end_mrid) {
        const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
        return end == nullptr ? 0.0 : end->rated_s.value_or(0.0);
    };
    Violations out;
    for (const auto& [transformer, ends] : in_key_order(build_pt_ends(ds))) {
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

Violations check_power_transformer_association_not_used(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:PowerTransformer-associationNotUsed",
                                      .class_ = "PowerTransformer",
                                      .property = "ConductingEquipment.BaseVoltage",
                                      .message = "The inherited association ConductingEquipment.BaseVoltage is used.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:PowerTransformer:associationNotUsed",
                                      .description = ""};
    Violations out;
    for_each_exact<PowerTransformer>(ds, [&](const std::string& mrid, const PowerTransformer& pt) {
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
    for_each_exact<PowerTransformerEnd>(ds, [&](const std::string& mrid, const PowerTransformerEnd& end) {
        // A NaN resistance is not skipped: it counts as negative.
        if (!end.r || *end.r >= 0.0) return;
        const auto* transformer = follow<PowerTransformer>(ds, end.power_transformer);
        if (transformer == nullptr || is_true(transformer->aggregate)) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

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
    for_each_listed(ds, {"RegulatingControl", "TapChangerControl"},
                    [&](const std::string& mrid, std::string_view, const CimElement& element) {
                        const RegulatingControl* control = downcast_exact<RegulatingControl>(element);
                        if (control == nullptr) control = downcast_exact<TapChangerControl>(element);
                        if (control == nullptr) return;
                        const auto* terminal = follow<Terminal>(ds, control->terminal);
                        if (terminal == nullptr || terminal->connectivity_node) return;
                        out.push_back(make_violation(mrid, kTexts));
                    });
    return out;
}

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
    for_each_listed(ds, kTapChangerClasses, [&](const std::string& mrid, std::string_view, const CimElement& element) {
        const auto view = concrete_tap_changer(element);
        if (!view) return;
        const TapChanger& tc = *view->tap_changer;
        if (!tc.ltc_flag || *tc.ltc_flag || !tc.tap_changer_control) return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// --- Load responses and shunt compensators ------------------------------------------------------

Violations check_load_response_characteristic_exponent_model(const CimDataset& ds) {
    static constexpr RuleTexts kExponent{.rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
                                         .class_ = "LoadResponseCharacteristic",
                                         .property = "LoadResponseCharacteristic.exponentModel",
                                         .message =
                                             "Missing required properties (attributes) for the exponential voltage "
                                             "dependency model, or there is a mixture "
                                             "with coefficient model attributes.",
                                         .severity = kViolation,
                                         .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:exponent",
                                         .description = ""};
    static constexpr RuleTexts kCoefficient{
        .rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
        .class_ = "LoadResponseCharacteristic",
        .property = "LoadResponseCharacteristic.exponentModel",
        .message =
            "Missing required properties (attributes) for the coefficient model, or there is a mixture with "
            "exponential "
            "model attributes.",
        .severity = kViolation,
        .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficient",
        .description = ""};
    static constexpr RuleTexts kSum{.rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
                                    .class_ = "LoadResponseCharacteristic",
                                    .property = "LoadResponseCharacteristic.exponentModel",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficientSum",
                                    .description = ""};
    Violations out;
    for_each_exact<LoadResponseCharacteristic>(ds, [&](const std::string& mrid, const LoadResponseCharacteristic& c) {
        if (!c.exponent_model) return;
        const std::array<const std::optional<double>*, 4> exponents{&c.p_frequency_exponent, &c.p_voltage_exponent,
                                                                    &c.q_frequency_exponent, &c.q_voltage_exponent};
        const std::array<const std::optional<double>*, 6> coefficients{&c.p_constant_current,   &c.p_constant_impedance,
                                                                       &c.p_constant_power,     &c.q_constant_current,
                                                                       &c.q_constant_impedance, &c.q_constant_power};
        auto present = [](const std::optional<double>* v) { return v->has_value(); };
        const bool e_all = std::all_of(exponents.begin(), exponents.end(), present);
        const bool e_any = std::any_of(exponents.begin(), exponents.end(), present);
        const bool c_all = std::all_of(coefficients.begin(), coefficients.end(), present);
        const bool c_any = std::any_of(coefficients.begin(), coefficients.end(), present);
        if (*c.exponent_model) {
            if (!e_all || c_any) out.push_back(make_violation(mrid, kExponent));
            return;
        }
        if (e_any || !c_all) {
            out.push_back(make_violation(mrid, kCoefficient));
            return;
        }
        const double p_sum = (*c.p_constant_current + *c.p_constant_impedance) + *c.p_constant_power;
        const double q_sum = (*c.q_constant_current + *c.q_constant_impedance) + *c.q_constant_power;
        if (std::fabs(p_sum - 1.0) > kMillionth || std::fabs(q_sum - 1.0) > kMillionth) {
            out.push_back(make_violation(
                mrid, kSum,
                format_message("The sum of coefficients does not equal 1 (P sum: {}, Q sum: {}).", p_sum, q_sum)));
        }
    });
    return out;
}

Violations check_shunt_compensator_maximum_sections(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ShuntCompensator.maximumSections-numberOfInstances",
                                      .class_ = "NonlinearShuntCompensator",
                                      .property = "ShuntCompensator.maximumSections",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:NonlinearShuntCompensatorPoint:numberOfInstances",
                                      .description = ""};
    StringMap<std::int64_t> points_by_compensator;
    for_each_exact<NonlinearShuntCompensatorPoint>(
        ds, [&](const std::string&, const NonlinearShuntCompensatorPoint& point) {
            if (!point.nonlinear_shunt_compensator) return;
            ++slot(points_by_compensator, strip_ref(*point.nonlinear_shunt_compensator));
        });
    Violations out;
    for (const auto& [compensator, count] : in_key_order(points_by_compensator)) {
        const auto* shunt = downcast_exact<NonlinearShuntCompensator>(find_entry(ds, compensator));
        if (shunt == nullptr) continue;
        const std::int64_t maximum_sections = shunt->maximum_sections.value_or(0);
        if (count == maximum_sections) continue;
        out.push_back(make_violation(
            compensator, kTexts,
            format_message(
                "The number of NonlinearShuntCompenstorPoint instances ({}) does not equal to maximumSections ({}).",
                count, maximum_sections)));
    }
    return out;
}

namespace {

// The two shunt compensator classes, walked in this order, each with its own readers.
struct ShuntClass {
    std::string_view name;
    std::optional<double> (*nom_u)(const CimEntry&);
    std::optional<std::string> (*container)(const CimEntry&);
};
constexpr std::array<ShuntClass, 2> kShuntClasses{{
    {"LinearShuntCompensator", shunt_nom_u<LinearShuntCompensator>, shunt_container<LinearShuntCompensator>},
    {"NonlinearShuntCompensator", shunt_nom_u<NonlinearShuntCompensator>, shunt_container<NonlinearShuntCompensator>},
}};

}  // namespace

Violations check_shunt_compensator_nom_u(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ShuntCompensator.nomU-nominalVoltageDifference",
                                      .class_ = "ShuntCompensator",
                                      .property = "ShuntCompensator.nomU",
                                      .message = "",
                                      .severity = kWarning,
                                      .name = "C:301:EQ:ShuntCompensator.nomU:nominalVoltageDifference",
                                      .description = ""};
    Violations out;
    for (const ShuntClass& shunt_class : kShuntClasses) {
        for (const auto& [mrid, stored] : objects_of_class(ds, shunt_class.name)) {
            const CimEntry* entry = &stored;
            if (entry == nullptr) continue;
            const std::optional<double> nom_u = shunt_class.nom_u(*entry);
            if (!nom_u) continue;
            // The container text is only built for compensators that carry a nomU.
            const std::optional<std::string> container = shunt_class.container(*entry);
            if (!container) continue;
            const auto* level = downcast_exact<VoltageLevel>(find_entry(ds, *container));
            if (level == nullptr) continue;
            const std::optional<double> nominal = voltage_level_nominal(ds, *level);
            if (!nominal) continue;
            const double u = *nominal;
            if (0.9 * u > *nom_u || *nom_u > 1.1 * u) {
                out.push_back(make_violation(
                    mrid, kTexts,
                    format_message("The value nomU ({}) differs with more than 10% of the nominal voltage ({}).",
                                   *nom_u, u)));
            }
        }
    }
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
    static constexpr std::array<double, 10> kAllowed{-150, -120, -90, -60, -30, 30, 60, 90, 120, 150};
    Violations out;
    for_each_exact<PhaseTapChangerAsymmetrical>(
        ds, [&](const std::string& mrid, const PhaseTapChangerAsymmetrical& tc) {
            if (!tc.winding_connection_angle) return;
            const double angle = *tc.winding_connection_angle;
            if (std::find(kAllowed.begin(), kAllowed.end(), angle) != kAllowed.end()) return;
            out.push_back(make_violation(mrid, kTexts));
        });
    return out;
}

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
        std::optional<double> end_one_voltage;
        for (const std::string& end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            const double u = end->rated_u.value_or(0.0);
            if (!end->rated_u || u <= 0.0) {
                out.push_back(make_violation(
                    transformer, kTexts,
                    format_message("The PowerTransformerEnd {} has a non-positive ratedU ({}).", end->id, u)));
            }
            if (end->end_number == 1) end_one_voltage = end->rated_u;
            if (u > highest) highest = u;
        }
        if (end_one_voltage && highest > *end_one_voltage) {
            out.push_back(make_violation(transformer, kTexts,
                                         "The high voltage side (endNumber=1) does not have the highest ratedU."));
        }
    }
    return out;
}

// --- Voltage-limit type, DC converter unit, node phases ----------------------------------------

Violations check_limit_kind_patl_allowed_type(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.patl-allowedType",
                                      .class_ = "VoltageLimit",
                                      .property = "OperationalLimit.OperationalLimitType",
                                      .message = "PATL type is provided for VoltageLimit.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.patl:allowedType",
                                      .description = ""};
    Violations out;
    for_each_exact<VoltageLimit>(ds, [&](const std::string& mrid, const VoltageLimit& limit) {
        const auto* type = follow<OperationalLimitType>(ds, limit.operational_limit_type);
        if (type == nullptr || type->kind != "LimitKind.patl") return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_dc_converter_unit_tap_changer_control(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:DCConverterUnit-tapChangerControl",
        .class_ = "TapChanger",
        .property = "TapChanger.TapChangerControl",
        .message = "TapChangerControl is associated to a transformer contained in DCConverterUnit.",
        .severity = kViolation,
        .name = "C:301:EQ:DCConverterUnit:tapChangerControl",
        .description = ""};
    Violations out;
    for_each_listed(ds, kTapChangerClasses, [&](const std::string& mrid, std::string_view, const CimElement& element) {
        const auto view = concrete_tap_changer(element);
        if (!view || !view->tap_changer->tap_changer_control) return;
        const auto* end = follow<PowerTransformerEnd>(ds, *view->transformer_end);
        if (end == nullptr) return;
        const auto* transformer = follow<PowerTransformer>(ds, end->power_transformer);
        if (transformer == nullptr || !transformer->equipment_container) return;
        const CimEntry* container = find_entry(ds, strip_ref(*transformer->equipment_container));
        if (container == nullptr || !container->element || container->element->type_name() != "DCConverterUnit") return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_terminal_phases_consistency_connectivity_node(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:Terminal.phases-consistencyConnectivityNode",
                                      .class_ = "ConnectivityNode",
                                      .property = "Terminal.phases",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Terminal.phases:consistencyConnectivityNode",
                                      .description = ""};
    // Each node's terminals as the objects the walk meets, with their mRIDs.
    ViewMap<std::vector<std::pair<const std::string*, const Terminal*>>> terminals_by_node;
    terminals_by_node.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](const std::string& mrid, const Terminal& t) {
        if (!t.connectivity_node) return;
        slot(terminals_by_node, strip_ref(*t.connectivity_node)).emplace_back(&mrid, &t);
    });

    Violations out;
    for (const auto& [node, terminals] : in_key_order(terminals_by_node)) {
        if (terminals.size() < 2) continue;
        bool reported = false;
        for (std::size_t i = 0; i < terminals.size() && !reported; ++i) {
            const std::string_view p1 = text_or_empty(terminals[i].second->phases);
            for (std::size_t j = i + 1; j < terminals.size(); ++j) {
                const std::string_view p2 = text_or_empty(terminals[j].second->phases);
                if (!phase_codes_disagree(p1, p2)) continue;
                out.push_back(make_violation(
                    std::string(node), kTexts,
                    format_message(
                        "The phase codes for the connected terminals are not consistent. Terminal {} code: {}, "
                        "Terminal {} code: {}.",
                        *terminals[i].first, p1, *terminals[j].first, p2)));
                reported = true;
                break;
            }
        }
    }
    return out;
}

// --- Equivalents --------------------------------------------------------------------------------

Violations check_equipment_aggregate_not_used(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:Equipment.aggregate-notUsed",
                                      .class_ = "",
                                      .property = "Equipment.aggregate",
                                      .message = "Not allowed property (attribute).",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Equipment.aggregate:notUsed",
                                      .description = ""};
    Violations out;
    auto report = [&](const std::string& mrid, std::string_view class_name) {
        RuleTexts texts = kTexts;
        texts.class_ = class_name;
        out.push_back(make_violation(mrid, texts));
    };
    for_each_exact<EquivalentBranch>(ds, [&](const std::string& mrid, const EquivalentBranch& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentBranch");
    });
    for_each_exact<EquivalentShunt>(ds, [&](const std::string& mrid, const EquivalentShunt& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentShunt");
    });
    for_each_exact<EquivalentInjection>(ds, [&](const std::string& mrid, const EquivalentInjection& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentInjection");
    });
    return out;
}

namespace {

// An asymmetrical branch: the reverse value is given, is not zero and differs from the forward
// value (a NaN differs from everything).
bool asymmetrical(const std::optional<double>& forward, const std::optional<double>& reverse) {
    if (!reverse) return false;
    return *reverse != 0.0 && *reverse != forward.value_or(0.0);
}

}  // namespace

Violations check_equivalent_branch_r21_usage(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:EquivalentBranch.r21-usage",
        .class_ = "EquivalentBranch",
        .property = "EquivalentBranch.r21",
        .message =
            "Asymmetrical EquivalentBranch is modelled as EquivalentBranch.r is different from EquivalentBranch.r21.",
        .severity = kInfo,
        .name = "C:301:EQ:EquivalentBranch.r21:usage",
        .description = ""};
    Violations out;
    for_each_exact<EquivalentBranch>(ds, [&](const std::string& mrid, const EquivalentBranch& b) {
        if (asymmetrical(b.r, b.r21)) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_equivalent_branch_x21_usage(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:EquivalentBranch.x21-usage",
        .class_ = "EquivalentBranch",
        .property = "EquivalentBranch.x21",
        .message =
            "Asymmetrical EquivalentBranch is modelled as EquivalentBranch.x is different from EquivalentBranch.x21.",
        .severity = kInfo,
        .name = "C:301:EQ:EquivalentBranch.x21:usage",
        .description = ""};
    Violations out;
    for_each_exact<EquivalentBranch>(ds, [&](const std::string& mrid, const EquivalentBranch& b) {
        if (asymmetrical(b.x, b.x21)) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_equivalent_injection_regulation_capability(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:EquivalentInjection.regulationCapability-associatedCurve",
                                      .class_ = "EquivalentInjection",
                                      .property = "EquivalentInjection.regulationCapability",
                                      .message = "The value does not allow a ReactiveCapabilityCurve to be associated.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:EquivalentInjection.regulationCapability:associatedCurve",
                                      .description = ""};
    Violations out;
    for_each_exact<EquivalentInjection>(ds, [&](const std::string& mrid, const EquivalentInjection& e) {
        if (e.reactive_capability_curve && !is_true(e.regulation_capability))
            out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// --- Generating units and DC converter units -----------------------------------------------------

namespace {

// A SynchronousMachine or an AsynchronousMachine, tried in that order.
const RotatingMachine* generating_machine(const CimElement& element) {
    if (const auto* s = downcast_exact<SynchronousMachine>(element)) return s;
    return downcast_exact<AsynchronousMachine>(element);
}

// A GeneratingUnit or one of its five concrete subclasses.
const GeneratingUnit* any_generating_unit(const CimElement& element) {
    if (const auto* u = downcast_exact<GeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<ThermalGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<HydroGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<WindGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<NuclearGeneratingUnit>(element)) return u;
    return downcast_exact<SolarGeneratingUnit>(element);
}

}  // namespace

Violations check_generating_unit_nominal_p_value_range(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:GeneratingUnit.nominalP-valueRangePair",
                                      .class_ = "",
                                      .property = "GeneratingUnit.nominalP",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:GeneratingUnit.nominalP:valueRangePair",
                                      .description = ""};
    StringMap<double> rated_s_by_unit;
    for_each_listed(ds, {"SynchronousMachine", "AsynchronousMachine"},
                    [&](const std::string&, std::string_view, const CimElement& element) {
                        const RotatingMachine* machine = generating_machine(element);
                        if (machine == nullptr || !machine->generating_unit) return;
                        double& stored = slot(rated_s_by_unit, strip_ref(*machine->generating_unit));
                        const double rated_s = machine->rated_s.value_or(0.0);
                        if (rated_s > stored) stored = rated_s;
                    });

    Violations out;
    for_each_listed(
        ds,
        {"GeneratingUnit", "ThermalGeneratingUnit", "WindGeneratingUnit", "HydroGeneratingUnit",
         "NuclearGeneratingUnit", "SolarGeneratingUnit"},
        [&](const std::string& mrid, std::string_view class_name, const CimElement& element) {
            const GeneratingUnit* unit = any_generating_unit(element);
            if (unit == nullptr || !unit->nominal_p) return;
            const double* max_rated_s = lookup(rated_s_by_unit, mrid);
            if (max_rated_s == nullptr) return;
            const double nominal_p = *unit->nominal_p;
            if (!(nominal_p <= 0.0 || nominal_p > *max_rated_s)) return;
            RuleTexts texts = kTexts;
            texts.class_ = class_name;
            out.push_back(make_violation(
                mrid, texts,
                format_message("The value ({}) is either negative, zero or greater than RotatingMachine.ratedS ({}).",
                               nominal_p, *max_rated_s)));
        });
    return out;
}

Violations check_control_area_generating_unit_instance(const CimDataset& ds) {
    StringPairSet area_unit_pairs;
    StringSet repeated_units;
    for_each_exact<ControlAreaGeneratingUnit>(ds, [&](const std::string&, const ControlAreaGeneratingUnit& link) {
        if (!link.control_area || !link.generating_unit) return;
        const std::string_view unit = strip_ref(*link.generating_unit);
        const bool inserted = area_unit_pairs.emplace(strip_ref_owned(*link.control_area), std::string(unit)).second;
        if (!inserted && !repeated_units.contains(unit)) repeated_units.emplace(unit);
    });
    return repeated_unit_findings(std::move(repeated_units));
}

Violations check_dc_converter_unit_csc_power_transformer(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:DCConverterUnit-cscPowerTransformer",
        .class_ = "DCConverterUnit",
        .property = "Equipment.EquipmentContainer",
        .message = "A DCConverterUnit that contains CsConverter does not contain a PowerTransformer.",
        .severity = kViolation,
        .name = "C:301:EQ:DCConverterUnit:cscPowerTransformer",
        .description = ""};
    StringSet transformer_containers;
    for_each_exact<PowerTransformer>(ds, [&](const std::string&, const PowerTransformer& pt) {
        if (pt.equipment_container) transformer_containers.emplace(strip_ref(*pt.equipment_container));
    });
    StringSet reported;
    Violations out;
    for_each_exact<CsConverter>(ds, [&](const std::string&, const CsConverter& converter) {
        if (!converter.equipment_container) return;
        const std::string_view unit = strip_ref(*converter.equipment_container);
        const CimEntry* target = find_entry(ds, unit);
        if (target == nullptr || !target->element || target->element->type_name() != "DCConverterUnit") return;
        if (transformer_containers.contains(unit) || reported.contains(unit)) return;
        reported.emplace(unit);
        out.push_back(make_violation(std::string(unit), kTexts));
    });
    return out;
}

// --- Operational limit kinds -------------------------------------------------------------------

namespace {

// The two references of an operational limit, as a rendered block of the element carries them:
// present only when the element is an OperationalLimit of some class and holds the reference.
const OperationalLimit* limit_record(const CimEntry& entry) {
    if (!entry.element) return nullptr;
    return as_subclass_of<OperationalLimit>(*entry.element);
}

}  // namespace

Violations check_limit_kind_patl_number_of_limit_type(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.patl-numberOfLimitType",
                                      .class_ = "OperationalLimitType",
                                      .property = "OperationalLimitType.kind",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.patl:numberOfLimitType",
                                      .description = ""};
    StringMap<bool> patl_types;
    for_each_exact<OperationalLimitType>(ds, [&](const std::string& mrid, const OperationalLimitType& type) {
        if (type.kind != "LimitKind.patl") return;
        slot(patl_types, mrid) = is_true(type.is_infinite_duration);
    });
    if (patl_types.empty()) return {};

    // Per PATL type: the (set, class name) pairs seen, and whether one of them came twice.
    struct Usage {
        StringPairSet set_and_class;
        bool repeated = false;
    };
    StringMap<Usage> patl_limit_counts;
    for (std::string_view class_name : {"ApparentPowerLimit", "ActivePowerLimit", "CurrentLimit"}) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            const CimEntry* entry = &stored;
            if (entry == nullptr) continue;
            const OperationalLimit* limit = limit_record(*entry);
            if (limit == nullptr || !limit->operational_limit_type || !limit->operational_limit_set) continue;
            const std::string_view type = strip_ref(*limit->operational_limit_type);
            if (!patl_types.contains(type)) continue;
            Usage& usage = slot(patl_limit_counts, type);
            if (!usage.set_and_class.emplace(strip_ref_owned(*limit->operational_limit_set), std::string(class_name))
                     .second) {
                usage.repeated = true;
            }
        }
    }

    Violations out;
    for (const auto& [type, infinite] : in_key_order(patl_types)) {
        const Usage* usage = lookup(patl_limit_counts, type);
        if (usage == nullptr) continue;
        if (!usage->repeated && infinite) continue;
        out.push_back(make_violation(
            type, kTexts,
            format_message("Either there is more than one PATL defined for a given OperationalLimitSet or "
                           "OperationalLimitType.isInfiniteDuration is not set to true for PATL type. The "
                           "OperationalLimitType.isInfiniteDuration is: {}.",
                           infinite)));
    }
    return out;
}

Violations check_limit_kind_tc_duration(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.tc-duration",
                                      .class_ = "OperationalLimitType",
                                      .property = "OperationalLimitType.kind",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.tc:duration",
                                      .description = ""};
    StringMap<double> tc_types;
    for_each_exact<OperationalLimitType>(ds, [&](const std::string& mrid, const OperationalLimitType& type) {
        if (type.kind != "LimitKind.tc") return;
        slot(tc_types, mrid) = type.acceptable_duration.value_or(0.0);
    });
    if (tc_types.empty()) return {};

    // Per TC type: the limit sets seen (classes pooled), and whether one of them came twice.
    struct Usage {
        StringSet sets;
        bool repeated = false;
    };
    StringMap<Usage> tc_limit_counts;
    for (std::string_view class_name : {"ApparentPowerLimit", "ActivePowerLimit", "CurrentLimit", "VoltageLimit"}) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            const CimEntry* entry = &stored;
            if (entry == nullptr) continue;
            const OperationalLimit* limit = limit_record(*entry);
            if (limit == nullptr || !limit->operational_limit_type) continue;
            const std::string_view type = strip_ref(*limit->operational_limit_type);
            if (!tc_types.contains(type) || !limit->operational_limit_set) continue;
            Usage& usage = slot(tc_limit_counts, type);
            if (!usage.sets.emplace(strip_ref(*limit->operational_limit_set)).second) usage.repeated = true;
        }
    }

    Violations out;
    for (const auto& [type, duration] : in_key_order(tc_types)) {
        const Usage* usage = lookup(tc_limit_counts, type);
        const bool repeated = usage != nullptr && usage->repeated;
        if (!repeated && duration == 0.0) continue;
        out.push_back(make_violation(
            type, kTexts,
            format_message("Either OperationalLimitType.acceptableDuration is present and different than 0 or there is "
                           "more than one limit with TC type. The OperationalLimitType.acceptableDuration is: {}.",
                           duration)));
    }
    return out;
}

// --- Machine aggregate flags ---------------------------------------------------------------------

namespace {

// A generating unit driven by exactly one machine of the class must share its aggregate flag.
template <class Machine>
Violations machine_aggregate_findings(const CimDataset& ds, const RuleTexts& texts, std::string_view message) {
    StringMap<std::vector<const std::string*>> machines_by_unit;
    for_each_exact<Machine>(ds, [&](const std::string& mrid, const Machine& machine) {
        if (!machine.generating_unit) return;
        slot(machines_by_unit, strip_ref(*machine.generating_unit)).push_back(&mrid);
    });
    Violations out;
    for (const auto& [unit_id, machines] : in_key_order(machines_by_unit)) {
        if (machines.size() != 1) continue;
        const auto* machine = downcast_exact<Machine>(find_entry(ds, *machines.front()));
        if (machine == nullptr) continue;
        const auto* unit = downcast_exact<GeneratingUnit>(find_entry(ds, unit_id));
        if (unit == nullptr) continue;
        const bool machine_flag = is_true(machine->aggregate);
        const bool unit_flag = is_true(unit->aggregate);
        if (machine_flag == unit_flag) continue;
        out.push_back(make_violation(*machines.front(), texts, format_message(message, machine_flag, unit_flag)));
    }
    return out;
}

}  // namespace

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

enum class ControlClass { RegulatingControl, TapChangerControl };

// One rule of the mode family: the classes it visits (each also accepted), the reference it
// follows, the class the control must have, the allowed mode endings and the finding texts.
struct ModeRule {
    std::vector<std::string_view> classes;
    const std::optional<std::string>* (*reference)(const CimElement&);
    ControlClass control_class;
    std::vector<std::string_view> allowed_mode_suffixes;
    RuleTexts texts;
    std::string_view message;
};

const std::optional<std::string>* regulating_control_ref(const CimElement& element) {
    if (const auto* e = as_subclass_of<RegulatingCondEq>(element)) return &e->regulating_control;
    return nullptr;
}

const std::optional<std::string>* tap_changer_control_ref(const CimElement& element) {
    if (const auto* e = as_subclass_of<TapChanger>(element)) return &e->tap_changer_control;
    return nullptr;
}

// The mode of the control an object names, when the control is exactly of the rule's class.
const std::optional<std::string>* control_mode(const CimDataset& ds, const std::optional<std::string>& ref,
                                               ControlClass control_class) {
    if (!ref) return nullptr;
    const CimEntry* target = find_entry(ds, strip_ref(*ref));
    if (target == nullptr || !target->element) return nullptr;
    const RegulatingControl* control = control_class == ControlClass::RegulatingControl
                                           ? downcast_exact<RegulatingControl>(*target->element)
                                           : downcast_exact<TapChangerControl>(*target->element);
    if (control == nullptr || !control->mode) return nullptr;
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
        ds, rule.classes, [&](const std::string& mrid, std::string_view listed_as, const CimElement& element) {
            if (!is_one_of(element.type_name(), rule.classes)) return;
            const std::optional<std::string>* ref = rule.reference(element);
            const std::optional<std::string>* mode = ref ? control_mode(ds, *ref, rule.control_class) : nullptr;
            if (mode != nullptr && !ends_with_any(**mode, rule.allowed_mode_suffixes)) {
                RuleTexts texts = rule.texts;
                texts.class_ = listed_as;
                out.push_back(make_violation(mrid, texts, format_message(rule.message, **mode)));
            }
            extra(mrid, element, out);
        });
    return out;
}

Violations run_mode_rule(const CimDataset& ds, const ModeRule& rule) {
    return run_mode_rule(ds, rule, [](const std::string&, const CimElement&, Violations&) {});
}

}  // namespace

Violations check_synchronous_machine_control_mode(const CimDataset& ds) {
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
    return run_mode_rule(ds, kRule, [](const std::string& mrid, const CimElement& element, Violations& out) {
        const auto* svc = downcast_exact<StaticVarCompensator>(element);
        if (svc == nullptr) return;
        if (svc->s_vc_control_mode) out.push_back(make_violation(mrid, kModeAttribute));
        if (svc->voltage_set_point && *svc->voltage_set_point != 0.0) out.push_back(make_violation(mrid, kSetPoint));
    });
}

Violations check_phase_tap_changer_control_mode(const CimDataset& ds) {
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
    const auto points =
        curve_points_by_curve<std::pair<double, double>>(ds, [](const std::string&, const CurveData& p) {
            return std::pair{p.y1value.value_or(0.0), p.y2value.value_or(0.0)};
        });
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
        if (!machine.initial_reactive_capability_curve) return;
        const auto* curve_points = lookup(points, strip_ref(*machine.initial_reactive_capability_curve));
        if (curve_points == nullptr) return;
        double curve_min_q = std::numeric_limits<double>::infinity();
        double curve_max_q = -std::numeric_limits<double>::infinity();
        for (const auto& [y1, y2] : *curve_points) {
            if (y1 < curve_min_q) curve_min_q = y1;
            if (y2 > curve_max_q) curve_max_q = y2;
        }
        const double min_q = machine.min_q.value_or(0.0);
        const double max_q = machine.max_q.value_or(0.0);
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
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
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
    StringMap<std::int64_t> counts;
    for_each_exact<CurveData>(ds, [&](const std::string&, const CurveData& point) {
        if (point.curve) ++slot(counts, strip_ref(*point.curve));
    });
    Violations out;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "VsCapabilityCurve")) {
        const std::int64_t* found = lookup(counts, curve);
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
    if (curves.empty()) return out;
    for_each_exact<CurveData>(ds, [&](const std::string& mrid, const CurveData& point) {
        if (!point.curve || !curves.contains(strip_ref(*point.curve))) return;
        const double y1 = point.y1value.value_or(0.0);
        const double y2 = point.y2value.value_or(0.0);
        if (!(y1 >= y2)) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message("CurveData.y2value ({}) is not greater than CurveData.y1value ({}) for VsCapabilityCurve.",
                           y2, y1)));
    });
    return out;
}

Violations check_generating_unit_type_dependency(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:GeneratingUnit-typeDependency",
                                      .class_ = "SynchronousMachine",
                                      .property = "SynchronousMachine.type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:GeneratingUnit:typeDependency",
                                      .description = ""};
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
        if (!machine.generating_unit || !machine.type_) return;
        const auto* unit = follow<GeneratingUnit>(ds, machine.generating_unit);
        if (unit == nullptr) return;
        const double max_p = unit->max_operating_p.value_or(0.0);
        const double min_p = unit->min_operating_p.value_or(0.0);
        const std::string& type = *machine.type_;
        if (type.ends_with("condenser")) {
            if (max_p == 0.0 && min_p == 0.0) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For condenser type, min/max operating P must be 0 (found min: {}, max: {}).", min_p,
                               max_p)));
        } else if (ends_with_any(type, {"generator", "generatorOrCondenser"})) {
            if (!(max_p <= 0.0 || min_p < 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP >= 0 and maxP > 0 (found min: {}, max: {}).", type, min_p, max_p)));
        } else if (ends_with_any(type, {"motor", "motorOrCondenser"})) {
            if (!(max_p > 0.0 || min_p >= 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP < 0 and maxP <= 0 (found min: {}, max: {}).", type, min_p, max_p)));
        } else if (ends_with_any(type, {"generatorOrMotor", "generatorOrCondenserOrMotor"})) {
            if (!(max_p <= 0.0 || min_p >= 0.0)) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("For {} type, minP < 0 and maxP > 0 (found min: {}, max: {}).", type, min_p, max_p)));
        }
    });
    return out;
}

// --- Reactive capability curve points ---------------------------------------------------------------

Violations check_curve_data_equation(const CimDataset& ds) {
    static constexpr RuleTexts kY1{.rule_id = "eq452:CurveData-equationY1",
                                   .class_ = "CurveData",
                                   .property = "CurveData.y1value",
                                   .message = "",
                                   .severity = kViolation,
                                   .name = "C:452:EQ:CurveData.Curve:equationY1",
                                   .description = ""};
    static constexpr RuleTexts kY2{.rule_id = "eq452:CurveData-equationY2",
                                   .class_ = "CurveData",
                                   .property = "CurveData.y2value",
                                   .message = "",
                                   .severity = kViolation,
                                   .name = "C:452:EQ:CurveData.Curve:equationY2",
                                   .description = ""};
    StringMap<double> rated_power;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string&, const SynchronousMachine& machine) {
        if (!machine.initial_reactive_capability_curve) return;
        slot(rated_power, strip_ref(*machine.initial_reactive_capability_curve)) = machine.rated_s.value_or(0.0);
    });
    const StringSet curves = listed_ids(ds, "ReactiveCapabilityCurve");
    Violations out;
    if (rated_power.empty() || curves.empty()) return out;
    for_each_exact<CurveData>(ds, [&](const std::string& mrid, const CurveData& point) {
        if (!point.curve) return;
        const std::string_view curve = strip_ref(*point.curve);
        if (!curves.contains(curve)) return;
        const double* rated_s = lookup(rated_power, curve);
        if (rated_s == nullptr || *rated_s == 0.0) return;
        const double x = point.xvalue.value_or(0.0);
        const double y1 = point.y1value.value_or(0.0);
        const double y2 = point.y2value.value_or(0.0);
        const double x2 = x * x;
        const double y1sq = y1 * y1;
        const double y2sq = y2 * y2;
        const double s2 = *rated_s * *rated_s;
        const double limit = s2 + 0.0001;
        if (y1sq + x2 > limit) {
            out.push_back(make_violation(mrid, kY1, format_message("x^2 + y1^2 ({}) > ratedS^2 ({}).", y1sq + x2, s2)));
        }
        if (x2 + y2sq > limit) {
            out.push_back(make_violation(mrid, kY2, format_message("x^2 + y2^2 ({}) > ratedS^2 ({}).", x2 + y2sq, s2)));
        }
    });
    return out;
}

Violations check_curve_data_reactive(const CimDataset& ds) {
    static constexpr RuleTexts kPoint{.rule_id = "eq452:CurveData-reactive",
                                      .class_ = "CurveData",
                                      .property = "CurveData.y2value",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactive",
                                      .description = ""};
    static constexpr RuleTexts kCurve{.rule_id = "eq452:CurveData-reactive",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "All CurveData.y2value values are equal to CurveData.y1value values.",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactive",
                                      .description = ""};
    const StringSet curves = listed_ids(ds, "ReactiveCapabilityCurve");
    Violations out;
    if (curves.empty()) return out;
    // Each curve's points as the objects the walk meets, with their mRIDs.
    StringMap<std::vector<std::pair<const std::string*, const CurveData*>>> points_by_curve;
    for_each_exact<CurveData>(ds, [&](const std::string& mrid, const CurveData& point) {
        if (!point.curve) return;
        const std::string_view curve = strip_ref(*point.curve);
        if (curves.contains(curve)) slot(points_by_curve, curve).emplace_back(&mrid, &point);
    });
    for (const auto& [curve, points] : in_key_order(points_by_curve)) {
        bool all_equal = true;
        for (const auto& [mrid, point] : points) {
            const double y1 = point->y1value.value_or(0.0);
            const double y2 = point->y2value.value_or(0.0);
            if (y1 > y2) {
                out.push_back(make_violation(
                    *mrid, kPoint, format_message("CurveData.y2value ({}) is less than y1value ({}).", y2, y1)));
            }
            if (!(y2 == y1)) all_equal = false;
        }
        if (all_equal && !points.empty()) out.push_back(make_violation(curve, kCurve));
    }
    return out;
}

Violations check_curve_data_xvalue_value(const CimDataset& ds) {
    static constexpr RuleTexts kMin{.rule_id = "eq452:CurveData.xvalue-value",
                                    .class_ = "SynchronousMachine",
                                    .property = "GeneratingUnit.minOperatingP",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:CurveData.xvalue:value",
                                    .description = ""};
    static constexpr RuleTexts kMax{.rule_id = "eq452:CurveData.xvalue-value",
                                    .class_ = "SynchronousMachine",
                                    .property = "GeneratingUnit.maxOperatingP",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:CurveData.xvalue:value",
                                    .description = ""};
    const auto x_values = curve_points_by_curve<double>(
        ds, [](const std::string&, const CurveData& p) { return p.xvalue.value_or(0.0); });
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
        if (!machine.generating_unit || !machine.initial_reactive_capability_curve) return;
        const auto* unit = follow<GeneratingUnit>(ds, machine.generating_unit);
        if (unit == nullptr) return;
        const auto* xs = lookup(x_values, strip_ref(*machine.initial_reactive_capability_curve));
        if (xs == nullptr) return;
        double x_min = std::numeric_limits<double>::infinity();
        double x_max = -std::numeric_limits<double>::infinity();
        for (double x : *xs) {
            if (x < x_min) x_min = x;
            if (x > x_max) x_max = x;
        }
        const double min_p = unit->min_operating_p.value_or(0.0);
        const double max_p = unit->max_operating_p.value_or(0.0);
        if (std::fabs(min_p - x_min) > kMillionth) {
            out.push_back(make_violation(
                mrid, kMin,
                format_message("GeneratingUnit.minOperatingP ({}) is not consistent with min CurveData.xvalue ({}).",
                               min_p, x_min)));
        }
        if (std::fabs(max_p - x_max) > kMillionth) {
            out.push_back(make_violation(
                mrid, kMax,
                format_message("GeneratingUnit.maxOperatingP ({}) is not consistent with max CurveData.xvalue ({}).",
                               max_p, x_max)));
        }
    });
    return out;
}

// --- Switches and operational limit sets -------------------------------------------------------

Violations check_switch_connection(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:Switch-connection",
                                      .class_ = "Switch",
                                      .property = "rdf:type",
                                      .message =
                                          "Switch (or its subclasses) connects ConnectivityNode-s that are not "
                                          "contained in either the same VoltageLevel "
                                          "or in different VoltageLevel-s which have the same BaseVoltage.",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:Switch:connection",
                                      .description = ""};
    static constexpr std::string_view kSwitchClasses[] = {"Breaker",
                                                          "Disconnector",
                                                          "Fuse",
                                                          "GroundDisconnector",
                                                          "Jumper",
                                                          "LoadBreakSwitch",
                                                          "DisconnectingCircuitBreaker",
                                                          "Cut"};
    std::size_t listed = 0;
    for (std::string_view class_name : kSwitchClasses) listed += objects_of_class(ds, class_name).size();
    ViewSet switches;
    switches.reserve(listed);
    for (std::string_view class_name : kSwitchClasses) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) switches.insert(mrid);
    }
    if (switches.empty()) return {};
    // Each switch's terminals, as the objects the walk meets (not found again by their mRIDs),
    // in list order: the terminals are read in parts at once (each a walk of look-ups that waits
    // on memory), then each part's finds are listed in turn.
    std::vector<std::vector<std::pair<std::string_view, const Terminal*>>> met(kRuleParts);
    for_each_exact_in_parts<Terminal>(ds, kRuleParts, [&](std::size_t part, const std::string&, const Terminal& t) {
        if (!t.conducting_equipment) return;
        const std::string_view equipment = strip_ref(*t.conducting_equipment);
        if (switches.contains(equipment)) met[part].emplace_back(equipment, &t);
    });
    ViewMap<std::vector<const Terminal*>> terminals_by_switch;
    terminals_by_switch.reserve(switches.size());
    for (const auto& part : met) {
        for (const auto& [equipment, terminal] : part) slot(terminals_by_switch, equipment).push_back(terminal);
    }
    decltype(met)().swap(met);

    // The switches in key order, judged in parts at once, their findings joined in turn.
    const auto ordered = in_key_order(terminals_by_switch);
    std::vector<Violations> found(kRuleParts);
    runtime::parallel_for(kRuleParts, kRuleParts, [&](std::size_t part) {
        // What a node's container tells, looked up once per container (a few thousand voltage
        // levels hold the nodes of many switches): nothing when the container is no voltage
        // level, else the level's nominal voltage in volts when it has one.
        ViewMap<std::optional<std::optional<std::int64_t>>> level_voltage;
        auto voltage_of = [&](const std::optional<std::string>& container) {
            const std::string_view key = strip_ref(*container);
            const auto known = level_voltage.find(key);
            if (known != level_voltage.end()) return known->second;
            std::optional<std::optional<std::int64_t>> voltage;
            if (const auto* level = follow<VoltageLevel>(ds, container)) {
                const std::optional<double> nominal = voltage_level_nominal(ds, *level);
                voltage.emplace(nominal ? std::optional<std::int64_t>(saturating_trunc_i64(*nominal * 1000.0))
                                        : std::nullopt);
            }
            level_voltage.emplace(key, voltage);
            return voltage;
        };
        std::vector<std::string_view> containers;
        std::vector<std::int64_t> voltages;
        auto add_distinct = [](auto& values, auto value) {
            if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
        };
        runtime::StopCounter stop;
        const auto [begin, end] = part_range(ordered.size(), part, kRuleParts);
        for (std::size_t i = begin; i < end; ++i) {
            stop.tick();
            const auto& [switch_id, terminal_ids] = ordered[i];
            if (terminal_ids.size() < 2) continue;
            containers.clear();
            voltages.clear();
            for (const Terminal* terminal : terminal_ids) {
                const auto* node = follow<ConnectivityNode>(ds, terminal->connectivity_node);
                if (node == nullptr || !node->connectivity_node_container) continue;
                add_distinct(containers, strip_ref(*node->connectivity_node_container));
                const std::optional<std::optional<std::int64_t>> level = voltage_of(node->connectivity_node_container);
                if (level && *level) add_distinct(voltages, **level);
            }
            if (containers.size() >= 2 && voltages.size() >= 2)
                found[part].push_back(make_violation(std::string(switch_id), kTexts));
        }
    });
    Violations out;
    for (Violations& part : found) append_findings(out, std::move(part));
    return out;
}

Violations check_operational_limit_set_limits(const CimDataset& ds) {
    static constexpr RuleTexts kEquipmentMissing{
        .rule_id = "eq452:OperationalLimitSet-limits",
        .class_ = "OperationalLimitSet",
        .property = "OperationalLimitSet.Equipment",
        .message = "OperationalLimitSet.Equipment is not provided for a Terminal associated with AuxiliaryEquipment.",
        .severity = kViolation,
        .name = "C:452:EQ:OperationalLimitSet:limits",
        .description = ""};
    static constexpr RuleTexts kForeignTerminal{.rule_id = "eq452:OperationalLimitSet-limits",
                                                .class_ = "OperationalLimitSet",
                                                .property = "OperationalLimitSet.Terminal",
                                                .message = "",
                                                .severity = kViolation,
                                                .name = "C:452:EQ:OperationalLimitSet:limits",
                                                .description = ""};
    ViewSet measured_terminals;
    for_each_exact<CurrentTransformer>(ds, [&](const std::string&, const CurrentTransformer& ct) {
        if (ct.terminal) measured_terminals.emplace(strip_ref(*ct.terminal));
    });
    ViewMap<std::string_view> terminal_equipment;
    terminal_equipment.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](const std::string& mrid, const Terminal& t) {
        if (t.conducting_equipment) slot(terminal_equipment, mrid) = strip_ref(*t.conducting_equipment);
    });

    Violations out;
    for_each_exact<OperationalLimitSet>(ds, [&](const std::string& mrid, const OperationalLimitSet& set) {
        if (!set.terminal) return;
        const std::string_view t = strip_ref(*set.terminal);
        if (!set.equipment) {
            if (measured_terminals.contains(t)) out.push_back(make_violation(mrid, kEquipmentMissing));
            return;
        }
        const std::string_view e = strip_ref(*set.equipment);
        const std::string_view* owner = lookup(terminal_equipment, t);
        if (owner != nullptr && *owner == e) return;
        out.push_back(make_violation(mrid, kForeignTerminal,
                                     format_message("Terminal {} is not a terminal of ConductingEquipment {}.", t, e)));
    });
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
    StringMap<std::vector<std::string_view>> ends_by_control;
    auto add = [&](const TapChanger& tc, const std::optional<std::string>& end) {
        if (!tc.tap_changer_control || !end) return;
        slot(ends_by_control, strip_ref(*tc.tap_changer_control)).push_back(strip_ref(*end));
    };
    for_each_exact<RatioTapChanger>(
        ds, [&](const std::string&, const RatioTapChanger& tc) { add(tc, tc.transformer_end); });
    for_each_exact<PhaseTapChangerAsymmetrical>(
        ds, [&](const std::string&, const PhaseTapChangerAsymmetrical& tc) { add(tc, tc.transformer_end); });

    Violations out;
    for_each_exact<TapChangerControl>(ds, [&](const std::string& mrid, const TapChangerControl& control) {
        if (!control.mode || !control.mode->ends_with("reactivePower") || !control.terminal) return;
        const std::string_view t = strip_ref(*control.terminal);
        const auto* ends = lookup(ends_by_control, mrid);
        if (ends == nullptr) return;
        for (std::string_view end_id : *ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_id));
            if (end == nullptr || !end->terminal) continue;
            if (strip_ref(*end->terminal) != t) out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

Violations check_reactive_capability_curve_xvalue_unique(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:ReactiveCapabilityCurve-xvalue",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:ReactiveCapabiltyCurve.CurveData:xvalue",
                                      .description = ""};
    const auto x_values = curve_points_by_curve<double>(
        ds, [](const std::string&, const CurveData& p) { return p.xvalue.value_or(0.0); });
    Violations out;
    std::vector<std::int64_t> keys;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        const auto* xs = lookup(x_values, curve);
        if (xs == nullptr) continue;
        keys.clear();
        for (double x : *xs) {
            const std::int64_t key = saturating_trunc_i64(x * 1e9);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("CurveData.xvalue ({}) for ReactiveCapabilityCurve is not unique.", x)));
                break;
            }
            keys.push_back(key);
        }
    }
    return out;
}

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
        for (const std::string& end_mrid : ends) {
            const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_mrid));
            if (end == nullptr) continue;
            if (ends.size() == 3) {
                if (!end->x || *end->x == 0.0) out.push_back(make_violation(end_mrid, kThreeWinding));
                continue;
            }
            if (end->end_number != 1) continue;
            const double x = end->x.value_or(0.0);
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

// --- Generating-unit capacity and hydro machine types ----------------------------------------------

Violations check_generating_unit_max_operating_p_rated_s(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:GeneratingUnit.maxOperatingP-ratedS",
                                      .class_ = "GeneratingUnit",
                                      .property = "GeneratingUnit.maxOperatingP",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:GeneratingUnit:maxOperatingP:ratedS",
                                      .description = ""};
    StringMap<double> rated_power;
    for_each_listed(ds, {"SynchronousMachine", "AsynchronousMachine"},
                    [&](const std::string&, std::string_view, const CimElement& element) {
                        const RotatingMachine* machine = generating_machine(element);
                        if (machine == nullptr || !machine->generating_unit) return;
                        slot(rated_power, strip_ref(*machine->generating_unit)) += machine->rated_s.value_or(0.0);
                    });
    Violations out;
    for_each_exact<GeneratingUnit>(ds, [&](const std::string& mrid, const GeneratingUnit& unit) {
        const double p = unit.max_operating_p.value_or(0.0);
        const double* sum = lookup(rated_power, mrid);
        const double s = sum ? *sum : 0.0;
        if (!(p > s)) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message("GeneratingUnit.maxOperatingP ({}) is greater than sum of RotatingMachine.ratedS ({}).", p,
                           s)));
    });
    return out;
}

Violations check_hydro_generating_unit_type_consistency(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:HydroGeneratingUnit.energyConversionCapability-typeConsistency",
                                      .class_ = "HydroGeneratingUnit",
                                      .property = "HydroGeneratingUnit.energyConversionCapability",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:HydroGeneratingUnit.energyConversionCapability:typeConsistency",
                                      .description = ""};
    StringMap<const std::string*> machine_of_unit;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
        if (machine.generating_unit) slot(machine_of_unit, strip_ref(*machine.generating_unit)) = &mrid;
    });
    Violations out;
    for_each_exact<HydroGeneratingUnit>(ds, [&](const std::string& mrid, const HydroGeneratingUnit& unit) {
        if (!unit.energy_conversion_capability) return;
        const std::string* const* machine_id = lookup(machine_of_unit, mrid);
        if (machine_id == nullptr) return;
        const auto* machine = downcast_exact<SynchronousMachine>(find_entry(ds, **machine_id));
        if (machine == nullptr || !machine->type_) return;
        const std::string& k = *unit.energy_conversion_capability;
        const std::string& y = *machine->type_;
        if (k.ends_with("generator")) {
            if (ends_with_any(y, {"generator", "generatorOrCondenser"})) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("HydroGeneratingUnit as generator but associated SynchronousMachine type is '{}'.", y)));
        } else if (k.ends_with("pumpAndGenerator")) {
            if (ends_with_any(y, {"motor", "generatorOrMotor", "generatorOrCondenserOrMotor"})) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message(
                    "HydroGeneratingUnit as pumpAndGenerator but associated SynchronousMachine type is '{}'.", y)));
        }
    });
    return out;
}

// --- Terminal connection and reactive capability curves --------------------------------------------

Violations check_terminal_connection(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "eq452:Terminal-connection",
        .class_ = "ConductingEquipment",
        .property = "rdf:type",
        .message = "Terminals of a two-terminal equipment connect to the same ConnectivityNode.",
        .severity = kViolation,
        .name = "C:452:EQ:Terminal:connection",
        .description = ""};
    // Each equipment's terminals as the objects the walk meets.
    ViewMap<std::vector<const Terminal*>> terminals_of_equipment;
    terminals_of_equipment.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](const std::string&, const Terminal& t) {
        if (t.conducting_equipment) slot(terminals_of_equipment, strip_ref(*t.conducting_equipment)).push_back(&t);
    });
    Violations out;
    for (const auto& [equipment, terminals] : in_key_order(terminals_of_equipment)) {
        if (terminals.size() != 2) continue;
        const Terminal* t1 = terminals[0];
        const Terminal* t2 = terminals[1];
        if (!t1->connectivity_node || !t2->connectivity_node) continue;
        if (*t1->connectivity_node == *t2->connectivity_node)
            out.push_back(make_violation(std::string(equipment), kTexts));
    }
    return out;
}

Violations check_reactive_capability_curve_reactive_count(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:ReactiveCapabilityCurve-reactiveCountP",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactiveCountP",
                                      .description = ""};
    StringMap<const std::string*> machine_of_curve;
    for_each_exact<SynchronousMachine>(ds, [&](const std::string& mrid, const SynchronousMachine& machine) {
        if (machine.initial_reactive_capability_curve) {
            slot(machine_of_curve, strip_ref(*machine.initial_reactive_capability_curve)) = &mrid;
        }
    });
    if (machine_of_curve.empty()) return {};
    StringMap<std::uint64_t> point_counts;
    for_each_exact<CurveData>(ds, [&](const std::string&, const CurveData& point) {
        if (point.curve) ++slot(point_counts, strip_ref(*point.curve));
    });

    Violations out;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        const std::string* const* machine_id = lookup(machine_of_curve, curve);
        if (machine_id == nullptr) continue;
        const auto* machine = downcast_exact<SynchronousMachine>(find_entry(ds, **machine_id));
        if (machine == nullptr || !machine->type_) continue;
        const std::uint64_t* found = lookup(point_counts, curve);
        const std::uint64_t n = found ? *found : 0;
        const std::string& y = *machine->type_;
        if (y.ends_with("condenser")) {
            if (n >= 1) {
                out.push_back(make_violation(
                    curve, kTexts, "SynchronousMachine of type condenser should not have a ReactiveCapabilityCurve."));
            }
        } else if (ends_with_any(y, {"generator", "generatorOrCondenser"})) {
            if (n < 2) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Generator type ReactiveCapabilityCurve needs at least 2 points (found {}).", n)));
            }
        } else if (ends_with_any(y, {"motor", "motorOrCondenser"})) {
            if (n < 2) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Motor type ReactiveCapabilityCurve needs at least 2 points (found {}).", n)));
            }
        } else if (ends_with_any(y, {"generatorOrMotor", "generatorOrCondenserOrMotor"})) {
            if (n < 3) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Combined type ReactiveCapabilityCurve needs at least 3 points (found {}).", n)));
            }
        }
    }
    return out;
}

Violations check_reactive_capability_curve_units(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq600:ReactiveCapabilityCurve-units",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:600:EQ:ReactiveCapabilityCurve:units",
                                      .description = ""};
    StringSet curves;
    collect_machine_curves(ds, curves);
    Violations out;
    if (curves.empty()) return out;
    for (const auto& [mrid, stored] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        if (!curves.contains(mrid)) continue;
        const auto* curve = downcast_exact<ReactiveCapabilityCurve>(&stored);
        if (curve == nullptr || !curve->x_unit || !curve->y1unit || !curve->y2unit) continue;
        if (curve->x_unit->ends_with("W") && curve->y1unit->ends_with("VAr") && curve->y2unit->ends_with("VAr"))
            continue;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message(
                "Incorrect units for ReactiveCapabilityCurve (x: {}, y1: {}, y2: {}). Expected x: W, y1: VAr, "
                "y2: VAr.",
                *curve->x_unit, *curve->y1unit, *curve->y2unit)));
    }
    return out;
}

// --- Substations and neutral voltages -------------------------------------------------------------

Violations check_substation_count(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "eq600:Substation-count",
        .class_ = "Substation",
        .property = "rdf:type",
        .message = "",
        .severity = kWarning,
        .name = "C:600:EQ:Substation:count",
        .description =
            "The number of Substation-s shall reflect the design of the power system. Cases of a single Substation in "
            "a "
            "power system model or having a Substation per VoltageLevel are reported as warnings."};
    const std::size_t ns = objects_of_class(ds, "Substation").size();
    const std::size_t nv = objects_of_class(ds, "VoltageLevel").size();
    if (ns == 0 || !(ns == 1 || ns == nv)) return {};
    Violations out;
    out.push_back(make_violation(
        "global", kTexts,
        format_message(
            "The model has either one Substation or a Substation per VoltageLevel. Number of Substation-s: {}. "
            "Number of VoltageLevel-s: {}.",
            ns, nv)));
    return out;
}

namespace {

void compare_neutral_u(const CimDataset& ds, Violations& out, const std::string& mrid, double neutral_u,
                       std::string_view end_ref, std::string_view class_name) {
    static constexpr RuleTexts kTexts{.rule_id = "eq600:TapChanger.neutralU-valueRangePair",
                                      .class_ = "",
                                      .property = "TapChanger.neutralU",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:600:EQ:TapChanger.neutralU:ValueRangePair",
                                      .description = ""};
    if (ds.empty()) return;
    const auto* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, end_ref));
    if (end == nullptr) return;
    const double u = end->rated_u.value_or(0.0);
    if (!(std::fabs(neutral_u - u) > kMillionth)) return;
    RuleTexts texts = kTexts;
    texts.class_ = class_name;
    out.push_back(make_violation(
        mrid, texts,
        format_message("TapChanger.neutralU ({}) is not equal to PowerTransformerEnd.ratedU ({}).", neutral_u, u)));
}

template <class T>
void compare_neutral_u_of_class(const CimDataset& ds, Violations& out) {
    for_each_exact<T>(ds, [&](const std::string& mrid, const T& tc) {
        if (!tc.neutral_u || !tc.transformer_end) return;
        compare_neutral_u(ds, out, mrid, *tc.neutral_u, strip_ref(*tc.transformer_end), class_name_of<T>());
    });
}

}  // namespace

Violations check_tap_changer_neutral_u_value_range(const CimDataset& ds) {
    Violations out;
    compare_neutral_u_of_class<RatioTapChanger>(ds, out);
    compare_neutral_u_of_class<PhaseTapChangerAsymmetrical>(ds, out);
    compare_neutral_u_of_class<PhaseTapChangerLinear>(ds, out);
    compare_neutral_u_of_class<PhaseTapChangerSymmetrical>(ds, out);
    compare_neutral_u_of_class<PhaseTapChangerTabular>(ds, out);
    return out;
}

// --- Module entry ----------------------------------------------------------------------------------

Violations validate(const CimDataset& ds) {
    Violations result;
    for (const NamedRule& rule : kRuleOrder) append_findings(result, rule.run(ds));
    return result;
}

std::vector<Check> parts() {
    // The rules that walk every terminal or switch of a large file, with their guessed costs.
    static constexpr std::pair<Rule, unsigned> kCostly[] = {
        {check_switch_connection, 19},
        {check_terminal_phases_consistency_connectivity_node, 10},
        {check_terminal_connection, 9},
        {check_terminal_phases_consistency_equipment, 8},
        {check_conducting_equipment_base_voltage_usage, 5},
        {check_operational_limit_set_limits, 4},
        {check_acdc_terminal_sequence_number_numbering, 5},
    };
    std::vector<Check> out;
    out.reserve(kRuleOrder.size());
    for (const NamedRule& rule : kRuleOrder) {
        unsigned weight = 0;
        for (const auto& [costly, cost] : kCostly) {
            if (costly == rule.run) weight = cost;
        }
        out.emplace_back(weight == 0 ? Check(rule.run) : weighted(rule.run, weight));
    }
    return out;
}

}  // namespace dravelin::sparql::equipment
