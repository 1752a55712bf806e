// Short-circuit rules for every SC file: varistor data of series compensators, grounding
// impedance of grounded transformer ends, star-point impedance of earthed machines.
#include <string>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/series_compensator.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "rules/value_tests.hpp"

namespace dravelin::rules::shortcircuit {

namespace {

using morvane::PowerTransformerEnd;
using morvane::SeriesCompensator;
using morvane::SynchronousMachine;

// The two usage texts differ only in the attribute they name. Pass 1 makes a separate finding for
// each, so one compensator can get both.
constexpr RuleTexts kRatedCurrentUsage{
    .rule_id = "scu:SeriesCompensator.varistorRatedCurrent-usage",
    .class_ = "SeriesCompensator",
    .property = "SeriesCompensator.varistorRatedCurrent",
    .message = "The attribute is present and SeriesCompensator.varistorPresent is false.",
    .severity = kViolation,
    .name = "C:301:SC:SeriesCompensator.varistorRatedCurrent:usage",
    .description = ""};
constexpr RuleTexts kThresholdUsage{
    .rule_id = "scu:SeriesCompensator.varistorVoltageThreshold-usage",
    .class_ = "SeriesCompensator",
    .property = "SeriesCompensator.varistorVoltageThreshold",
    .message = "The attribute is present and SeriesCompensator.varistorPresent is false.",
    .severity = kViolation,
    .name = "C:301:SC:SeriesCompensator.varistorVoltageThreshold:usage",
    .description = ""};
// One text covers both parts of the impedance, so an end gets at most one finding, however much is
// missing.
constexpr RuleTexts kGrounding{.rule_id = "sc452:TransformerEnd-grounding",
                               .class_ = "PowerTransformerEnd",
                               .property = "grounded",
                               .message = "Missing required properties .rground or .xground when grounded=true.",
                               .severity = kViolation,
                               .name = "C:452:SC:PowerTransformerEnd.grounded:grounding",
                               .description = ""};
// The counterpart of kGrounding for machines; it too stands for both parts at once.
constexpr RuleTexts kEarthing{.rule_id = "sc452:SynchronousMachine-attributes",
                              .class_ = "SynchronousMachine",
                              .property = "earthing",
                              .message =
                                  "Missing required properties .earthingStarPointR or .earthingStarPointX when "
                                  "earthing=true.",
                              .severity = kViolation,
                              .name = "C:452:SC:SynchronousMachine.earthing:attributes",
                              .description = ""};
// The required texts mirror the usage texts above: those report a value that is there without a
// varistor, these a value that is absent with one.
constexpr RuleTexts kRatedCurrentRequired{
    .rule_id = "sc600:SeriesCompensator.varistorRatedCurrent-required",
    .class_ = "SeriesCompensator",
    .property = "SeriesCompensator.varistorRatedCurrent",
    .message = "The attribute is missing when SeriesCompensator.varistorPresent is true.",
    .severity = kViolation,
    .name = "C:600:SC:SeriesCompensator.varistorRatedCurrent:required",
    .description = ""};
constexpr RuleTexts kThresholdRequired{
    .rule_id = "sc600:SeriesCompensator.varistorVoltageThreshold-required",
    .class_ = "SeriesCompensator",
    .property = "SeriesCompensator.varistorVoltageThreshold",
    .message = "The attribute is missing when SeriesCompensator.varistorPresent is true.",
    .severity = kViolation,
    .name = "C:600:SC:SeriesCompensator.varistorVoltageThreshold:required",
    .description = ""};

// Pass 1: varistor data without a varistor. A 0 there says nothing about a varistor and is let be.
Violations check_varistor_data_without_varistor(const CimDataset& ds) {
    Violations out;
    for_each_exact<SeriesCompensator>(ds, [&](std::string_view mrid, const SeriesCompensator& sc) {
        // Pass 4 starts from the opposite of this test, so a compensator can be reported by one of
        // the two passes but never by both. Whatever is_true does not accept as true is handled
        // here.
        if (is_true(sc.varistor_present)) return;
        // provided() is what lets a 0 through unreported; a plain test for presence would report a
        // compensator whose file writes 0 for a varistor it does not have.
        if (provided(sc.varistor_rated_current)) out.push_back(make_violation(mrid, kRatedCurrentUsage));
        if (provided(sc.varistor_voltage_threshold)) out.push_back(make_violation(mrid, kThresholdUsage));
    });
    return out;
}

// Pass 2: a grounded end states its grounding impedance. A stated 0 is an impedance (solid
// grounding), so only an end that states neither part is reported.
Violations check_transformer_end_grounding(const CimDataset& ds) {
    Violations out;
    for_each_exact<PowerTransformerEnd>(ds, [&](std::string_view mrid, const PowerTransformerEnd& end) {
        // Tests presence and not value, so provided() must not be used here. With rground = 0 and
        // no xground the end passes; with neither stated it is reported. One stated part is
        // enough, whichever it is.
        if (is_true(end.grounded) && !end.rground && !end.xground) {
            out.push_back(make_violation(mrid, kGrounding));
        }
    });
    return out;
}

// Pass 3: an earthed machine states its star-point impedance; as in pass 2 a stated 0 (solid
// earthing) is stated.
Violations check_machine_earthing(const CimDataset& ds) {
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        // The same presence test as for transformer ends: a machine that states only
        // earthing_star_point_x passes, and so does one that states a resistance of 0.
        if (is_true(machine.earthing) && !machine.earthing_star_point_r && !machine.earthing_star_point_x) {
            out.push_back(make_violation(mrid, kEarthing));
        }
    });
    return out;
}

// Pass 4: the data a varistor needs. A varistor rated at 0 A or 0 V cannot work, so a 0 counts as
// missing here.
Violations check_varistor_data_required(const CimDataset& ds) {
    Violations out;
    for_each_exact<SeriesCompensator>(ds, [&](std::string_view mrid, const SeriesCompensator& sc) {
        // Nothing is required of a compensator unless is_true accepts its varistor_present value.
        if (!is_true(sc.varistor_present)) return;
        // The two values are tested apart. A varistor with a rated current of 0 and a threshold of
        // 5 gets one finding, on the current; with neither value it gets two.
        if (!provided(sc.varistor_rated_current)) out.push_back(make_violation(mrid, kRatedCurrentRequired));
        if (!provided(sc.varistor_voltage_threshold)) out.push_back(make_violation(mrid, kThresholdRequired));
    });
    return out;
}

}  // namespace

// Findings come out grouped by pass, in the order of the calls, and within a pass in the order the
// objects were visited. Nothing is sorted here, so swapping two calls changes the order of the
// result. The passes share no state and can otherwise be changed one at a time.
Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_varistor_data_without_varistor(ds));
    append_findings(out, check_transformer_end_grounding(ds));
    append_findings(out, check_machine_earthing(ds));
    append_findings(out, check_varistor_data_required(ds));
    return out;
}

}  // namespace dravelin::rules::shortcircuit
