// State-variable rules for every SV file: typical converter angles and the presence of a
// topological island.
#include <string>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/cs_converter.hpp"

namespace dravelin::rules::state_variables {

namespace {

using morvane::CsConverter;

// Outside [low, high], or absent; NaN passes.
bool outside_typical_range(const std::optional<double>& angle, double low, double high) {
    // The empty test comes first because the dereferences after it need a value. Both comparisons
    // are strict, so an angle equal to either bound is accepted, and both are false for NaN.
    return !angle || *angle < low || *angle > high;
}

// The operating mode decides which angle is judged, so a converter gives at most one finding. One
// without a mode, or with a mode other than inverter or rectifier, gives none.
Violations check_cs_converter_angles(const CimDataset& ds) {
    Violations out;
    // The message repeats the bounds passed to outside_typical_range below, so the two must change
    // together.
    constexpr RuleTexts kGamma{.rule_id = "svu:CsConverter.gamma-valueRangeTypical",
                               .class_ = "CsConverter",
                               .property = "CsConverter.gamma",
                               .message = "The gamma value is outside typical range (17-20 degrees) for an inverter.",
                               .severity = kWarning,
                               .name = "C:301:SV:CsConverter.gamma:valueRangeTypical",
                               .description = ""};
    constexpr RuleTexts kAlpha{.rule_id = "svu:CsConverter.alpha-valueRangeTypical",
                               .class_ = "CsConverter",
                               .property = "CsConverter.alpha",
                               .message = "The alpha value is outside typical range (10-18 degrees) for a rectifier.",
                               .severity = kWarning,
                               .name = "C:301:SV:CsConverter.alpha:valueRangeTypical",
                               .description = ""};
    for_each_exact<CsConverter>(ds, [&](std::string_view mrid, const CsConverter& converter) {
        if (!converter.operating_mode) return;
        if (*converter.operating_mode == "CsOperatingModeKind.inverter") {
            // A gamma of 16.9 or a missing gamma is reported, while 17.0 and 20.0 pass. Alpha is
            // not read for an inverter.
            if (outside_typical_range(converter.gamma, 17.0, 20.0)) out.push_back(make_violation(mrid, kGamma));
        } else if (*converter.operating_mode == "CsOperatingModeKind.rectifier") {
            // An alpha of 18.5 is reported here, although the same number would pass as an
            // inverter's gamma.
            if (outside_typical_range(converter.alpha, 10.0, 18.0)) out.push_back(make_violation(mrid, kAlpha));
        }
    });
    return out;
}

Violations check_island_present(const CimDataset& ds) {
    // One island is enough to satisfy the rule; its contents are not read.
    if (!objects_of_class(ds, "TopologicalIsland").empty()) return {};
    Violations out;
    // The finding concerns an absence, so there is no object to name and "global" takes the place
    // of the mrid.
    out.push_back(make_violation("global",
                                 RuleTexts{.rule_id = "sv456:TopologicalIsland-instance",
                                           .class_ = "TopologicalIsland",
                                           .property = "rdf:type",
                                           .severity = kViolation,
                                           .name = "C:456:SV:TopologicalIsland:instance",
                                           .description = ""},
                                 "No TopologicalIsland instantiated."));
    return out;
}

}  // namespace

// Both checks run whatever the other finds, with the converter findings placed before the island
// finding.
Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_cs_converter_angles(ds));
    append_findings(out, check_island_present(ds));
    return out;
}

}  // namespace dravelin::rules::state_variables
