// Operation rule: which measurement types name their terminal, which must not, and that a named
// terminal belongs to the measured resource.
#include <string>
#include <string_view>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/accumulator.hpp"
#include "morvane/classes/analog.hpp"
#include "morvane/classes/discrete.hpp"
#include "morvane/classes/measurement.hpp"
#include "morvane/classes/string_measurement.hpp"
#include "morvane/classes/terminal.hpp"

namespace dravelin::rules::operation {

namespace {

using morvane::Measurement;
using morvane::Terminal;

// The Measurement part of an element of one of the five measurement classes.
const Measurement* as_measurement(const morvane::CimElement& element) {
    // The class id is the only check on the cast, because static_cast tests nothing at run time. A
    // new class may be added to these cases only if it derives from Measurement.
    switch (element.class_id()) {
        case morvane::Measurement::kClassId:
        case morvane::Analog::kClassId:
        case morvane::Discrete::kClassId:
        case morvane::Accumulator::kClassId:
        case morvane::StringMeasurement::kClassId: return static_cast<const Measurement*>(&element);
        default: return nullptr;
    }
}

// Answers false both for a terminal that belongs to other equipment and for one that is absent or
// names no equipment, so the caller reports these alike. The resource_id must already be stripped,
// since only the terminal's side is stripped here.
bool terminal_of_resource(const CimDataset& ds, std::string_view terminal_id, std::string_view resource_id) {
    const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, terminal_id));
    return terminal != nullptr && terminal->conducting_equipment &&
           strip_ref(*terminal->conducting_equipment) == resource_id;
}

}  // namespace

Violations validate(const CimDataset& ds) {
    Violations out;
    constexpr std::string_view kRule = "opn452:Measurement.Terminal-requiredCases";
    constexpr std::string_view kName = "C:452:OP:Measurement.Terminal:requiredCases";
    for_each_listed(
        ds, {"Measurement", "Analog", "Discrete", "Accumulator", "StringMeasurement"},
        [&](std::string_view mrid, std::string_view class_name, const morvane::CimElement& element) {
            const Measurement* m = as_measurement(element);
            if (m == nullptr) return;
            const morvane::Text& type = m->measurement_type;
            // Built afresh for each element because the class in the finding is the concrete one,
            // such as Analog, and not a fixed Measurement.
            const RuleTexts texts{
                .rule_id = kRule, .class_ = class_name, .property = "Terminal", .severity = kViolation, .name = kName};
            // These two types must not name a terminal. Either way the function returns inside
            // this branch, so they never reach the ownership test below.
            if (type == "TapPosition" || type == "SwitchPosition") {
                if (!m->terminal) return;
                out.push_back(
                    make_violation(mrid, texts,
                                   format_message("Measurement.Terminal should not be exchanged for measurementType "
                                                  "'{}'.",
                                                  type)));
                return;
            }
            // Other types, whatever their text, must have a terminal. The return keeps the later
            // dereference of m->terminal from running on an empty value.
            if (!m->terminal) {
                out.push_back(make_violation(
                    mrid, texts, format_message("Measurement.Terminal is required for measurementType '{}'.", type)));
                return;
            }
            // With no resource named there is nothing to check the terminal against, so having a
            // terminal is enough.
            if (!m->power_system_resource) return;
            std::string_view terminal_id = strip_ref(*m->terminal);
            // Both identifiers are stripped before use, as the lookup and the comparison in
            // terminal_of_resource work on bare ones.
            std::string_view resource_id = strip_ref(*m->power_system_resource);
            if (terminal_of_resource(ds, terminal_id, resource_id)) return;
            out.push_back(make_violation(
                mrid,
                RuleTexts{.rule_id = kRule,
                          .class_ = class_name,
                          .property = "Terminal",
                          .severity = kViolation,
                          .name = "Measurement.Terminal-requiredCases",
                          .description = ""},
                format_message("Terminal {} is not a terminal of PowerSystemResource {}.", terminal_id, resource_id)));
        });
    return out;
}

}  // namespace dravelin::rules::operation
