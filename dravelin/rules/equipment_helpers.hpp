#pragma once

// Small readers that several files of the equipment rule module share.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/phase_tap_changer.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_non_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/tap_changer.hpp"
#include "morvane/classes/voltage_level.hpp"

namespace dravelin::rules::equipment {

using morvane::BaseVoltage;
using morvane::CimElement;
using morvane::CurveData;
using morvane::PhaseTapChanger;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerNonLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PhaseTapChangerTabular;
using morvane::RatioTapChanger;
using morvane::TapChanger;
using morvane::VoltageLevel;

// Tolerance of the rules that compare two values "within a millionth".
constexpr double kMillionth = 0.000001;

// A tap changer of one of the six concrete classes, with the reference to its transformer end
// (RatioTapChanger.TransformerEnd or PhaseTapChanger.TransformerEnd).
struct TapChangerView {
    const TapChanger* tap_changer = nullptr;
    const std::optional<morvane::Text>* transformer_end = nullptr;
};

// The element as one of the six concrete tap changer classes, tried in the order RatioTapChanger,
// PhaseTapChangerLinear, PhaseTapChangerNonLinear, PhaseTapChangerTabular,
// PhaseTapChangerAsymmetrical, PhaseTapChangerSymmetrical.
inline std::optional<TapChangerView> concrete_tap_changer(const CimElement& element) {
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
inline bool phase_codes_disagree(std::string_view p1, std::string_view p2) {
    if (p1.empty()) return false;
    if (p1 == "PhaseCode.N" || p1 == "PhaseCode.ABCN") return !(p2 == "PhaseCode.N" || p2 == "PhaseCode.ABCN");
    if (p1 == "PhaseCode.ABC") return !p2.empty() && p2 != "PhaseCode.ABC";
    return false;
}

inline std::string_view text_or_empty(const std::optional<morvane::Text>& value) {
    return value ? std::string_view(*value) : std::string_view();
}

inline bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}
inline bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    return ends_with_any(text, std::span<const std::string_view>(suffixes.begin(), suffixes.size()));
}

// The nominal voltage of the base voltage of a voltage level, following VoltageLevel.BaseVoltage.
inline std::optional<double> voltage_level_nominal(const CimDataset& ds, const VoltageLevel& level) {
    const BaseVoltage* base = follow<BaseVoltage>(ds, level.base_voltage);
    if (base == nullptr) return std::nullopt;
    return base->nominal_voltage;
}

// Curve point attributes grouped by the stripped curve reference.
template <class V, class F>
StringMap<std::vector<V>> curve_points_by_curve(const CimDataset& ds, F&& value_of) {
    StringMap<std::vector<V>> by_curve;
    for_each_exact<CurveData>(ds, [&](std::string_view mrid, const CurveData& point) {
        if (!point.curve) return;
        slot(by_curve, strip_ref(*point.curve)).push_back(value_of(mrid, point));
    });
    return by_curve;
}

// The mRID texts listed under a class name, as a set (no entry look-up).
inline StringSet listed_ids(const CimDataset& ds, std::string_view class_name) {
    StringSet ids;
    for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) ids.emplace(mrid);
    return ids;
}

}  // namespace dravelin::rules::equipment
