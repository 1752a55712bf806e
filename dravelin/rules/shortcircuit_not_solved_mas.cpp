// Short-circuit rule for models exchanged without a solved state: the two terminals of a mutual
// coupling lie on two different lines.
#include <optional>
#include <string>
#include <string_view>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/mutual_coupling.hpp"
#include "morvane/classes/terminal.hpp"

namespace dravelin::rules::shortcircuit_not_solved_mas {

namespace {

using morvane::MutualCoupling;
using morvane::Terminal;

// The equipment behind a terminal reference: its identifier and, when the dataset holds it,
// its class name.
struct TerminalEquipment {
    // A view into the terminal's reference text in the dataset, so it must not outlive the
    // dataset.
    std::string_view equipment;
    std::optional<std::string_view> class_name;
};

// Gives nothing when the reference leads to no object of exactly class Terminal, or when that
// terminal names no equipment. Equipment that is named but not in the dataset still gives a
// result, only without a class name.
std::optional<TerminalEquipment> terminal_lookup(const CimDataset& ds, std::string_view terminal_ref) {
    const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, strip_ref(terminal_ref)));
    if (terminal == nullptr || !terminal->conducting_equipment) return std::nullopt;
    TerminalEquipment result{strip_ref(*terminal->conducting_equipment), std::nullopt};
    if (const morvane::CimElement* element = ds.find_element(result.equipment))
        result.class_name = element->type_name();
    return result;
}

// The bare class name "Equipment" is let through as a possible line; the comparison is exact, so
// no other class passes.
bool line_class(std::string_view class_text) { return class_text == "ACLineSegment" || class_text == "Equipment"; }

}  // namespace

Violations check_mutual_coupling_terminals_assignment(const CimDataset& ds) {
    Violations out;
    for_each_exact<MutualCoupling>(ds, [&](std::string_view mrid, const MutualCoupling& coupling) {
        if (!coupling.first_terminal) return;
        std::optional<TerminalEquipment> first = terminal_lookup(ds, *coupling.first_terminal);
        // A coupling with an absent or unresolved terminal cannot be judged and is passed over
        // without a finding.
        if (!first || !coupling.second_terminal) return;
        std::optional<TerminalEquipment> second = terminal_lookup(ds, *coupling.second_terminal);
        if (!second) return;
        // "unknown" is no line class, so equipment missing from the dataset leads to a finding,
        // and the word appears in its message.
        std::string_view first_class = first->class_name.value_or("unknown");
        std::string_view second_class = second->class_name.value_or("unknown");
        // All three conditions must hold to pass. Terminals on lines L1 and L2 pass; two terminals
        // on L1 are reported although both classes read ACLineSegment, because the equipment is
        // the same.
        if (line_class(first_class) && line_class(second_class) && first->equipment != second->equipment) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "scn301:MutualCoupling-terminalsAssignment",
                                               .class_ = "MutualCoupling",
                                               .property = "MutualCoupling.First_Terminal",
                                               .severity = kViolation,
                                               .name = "C:301:SC:MutualCoupling:terminalsAssignment",
                                               .description = ""},
                                     format_message("The terminals are either not related to ACLineSegment or the "
                                                    "first and the second terminal associations are not pointing to "
                                                    "different ACLineSegments. Type line 1: {}. Type line 2: {}.",
                                                    first_class, second_class)));
    });
    return out;
}

Violations validate(const CimDataset& ds) { return check_mutual_coupling_terminals_assignment(ds); }

}  // namespace dravelin::rules::shortcircuit_not_solved_mas
