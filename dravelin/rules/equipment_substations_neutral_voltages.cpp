// The equipment rule module: the substation count (a single substation, or one per voltage level)
// and the tap-changer neutral voltages against the rated voltage of their transformer ends.

#include <cmath>
#include <string_view>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

// Yields at most one finding. It is filed under "global" instead of an mRID, because the count
// concerns the whole model and no single object.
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
            "a power system model or having a Substation per VoltageLevel are reported as warnings."};
    const std::size_t ns = objects_of_class(ds, "Substation").size();
    const std::size_t nv = objects_of_class(ds, "VoltageLevel").size();
    // Zero substations must be ruled out first: a model with neither substations nor voltage
    // levels would otherwise match as 0 == 0. One substation is reported whatever nv is, so 1 and
    // 5 gives the warning, as does 4 and 4, while 3 and 5 gives none.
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

// Judges one tap changer against its end and appends to out. The caller passes end_ref already
// stripped.
void compare_neutral_u(const CimDataset& ds, Violations& out, std::string_view mrid, double neutral_u,
                       std::string_view end_ref, std::string_view class_name) {
    static constexpr RuleTexts kTexts{.rule_id = "eq600:TapChanger.neutralU-valueRangePair",
                                      .class_ = "",
                                      .property = "TapChanger.neutralU",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:600:EQ:TapChanger.neutralU:ValueRangePair",
                                      .description = ""};
    if (ds.empty()) return;
    const auto* end = downcast_exact<morvane::PowerTransformerEnd>(find_entry(ds, end_ref));
    if (end == nullptr) return;
    // An absent ratedU counts as 0, so a neutralU of 110 is then reported as unequal to 0.
    const double u = end->rated_u.value_or(0.0);
    // The tolerance is absolute, not relative to the voltage. Written as a negated "greater than",
    // the test also returns when the difference is NaN; "less than or equal" would let NaN through
    // to a finding.
    if (!(std::fabs(neutral_u - u) > kMillionth)) return;
    // The shared texts are constant, so a copy takes the class name of the tap changer at hand.
    RuleTexts texts = kTexts;
    texts.class_ = class_name;
    out.push_back(make_violation(
        mrid, texts,
        format_message("TapChanger.neutralU ({}) is not equal to PowerTransformerEnd.ratedU ({}).", neutral_u, u)));
}

// Unlike ratedU, an absent neutralU is not read as 0: the tap changer is left out, as is one
// without a transformer end.
template <class T>
void compare_neutral_u_of_class(const CimDataset& ds, Violations& out) {
    for_each_exact<T>(ds, [&](std::string_view mrid, const T& tc) {
        if (!tc.neutral_u || !tc.transformer_end) return;
        compare_neutral_u(ds, out, mrid, *tc.neutral_u, strip_ref(*tc.transformer_end), class_name_of<T>());
    });
}

}  // namespace

// Each call matches one concrete class exactly and appends to the same list, so findings come
// grouped by class in the order of these calls.
Violations check_tap_changer_neutral_u_value_range(const CimDataset& ds) {
    Violations out;
    compare_neutral_u_of_class<morvane::RatioTapChanger>(ds, out);
    compare_neutral_u_of_class<morvane::PhaseTapChangerAsymmetrical>(ds, out);
    compare_neutral_u_of_class<morvane::PhaseTapChangerLinear>(ds, out);
    compare_neutral_u_of_class<morvane::PhaseTapChangerSymmetrical>(ds, out);
    compare_neutral_u_of_class<morvane::PhaseTapChangerTabular>(ds, out);
    return out;
}

}  // namespace dravelin::rules::equipment
