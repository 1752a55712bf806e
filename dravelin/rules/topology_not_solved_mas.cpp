// Topology rules for models exchanged without a solved state: consistent phase codes at one
// topological node, retained switches that short one node, regulated terminals without a node.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/breaker.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/cut.hpp"
#include "morvane/classes/disconnecting_circuit_breaker.hpp"
#include "morvane/classes/disconnector.hpp"
#include "morvane/classes/fuse.hpp"
#include "morvane/classes/ground_disconnector.hpp"
#include "morvane/classes/jumper.hpp"
#include "morvane/classes/load_break_switch.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/switch.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"

namespace dravelin::rules::topology_not_solved_mas {

namespace {

using morvane::ConnectivityNode;
using morvane::RegulatingControl;
using morvane::Switch;
using morvane::TapChangerControl;
using morvane::Terminal;

// Whether a later terminal's phases agree with an earlier one's on the same node. The texts are
// compared as stored, an absent value being the empty text, so an empty value reads as absent.
bool phases_consistent(const std::optional<morvane::Text>& earlier_value,
                       const std::optional<morvane::Text>& later_value) {
    // Both values become views of the stored text, so nothing is copied, and an absent value and a
    // stored empty text take the same path from here on.
    const std::string_view earlier = earlier_value ? std::string_view(*earlier_value) : std::string_view();
    const std::string_view later = later_value ? std::string_view(*later_value) : std::string_view();
    // The test depends on argument order. An earlier terminal without a code accepts any later
    // one, while an earlier "PhaseCode.N" rejects a later terminal without a code.
    if (earlier.empty()) return true;
    // N and ABCN agree with each other and with nothing else, so ABCN followed by ABC or by an
    // empty value is inconsistent.
    if (earlier == "PhaseCode.N" || earlier == "PhaseCode.ABCN")
        return later == "PhaseCode.N" || later == "PhaseCode.ABCN";
    // Unlike the neutral codes above, ABC tolerates a later terminal that states no phases.
    if (earlier == "PhaseCode.ABC") return later.empty() || later == "PhaseCode.ABC";
    // Any other earlier code constrains nothing: "PhaseCode.A" followed by "PhaseCode.N" passes,
    // whereas "PhaseCode.ABC" followed by "PhaseCode.A" fails on the line above.
    return true;
}

// Phase rule: one finding per node whose terminals carry inconsistent phase codes.
Violations check_phase_consistency(const CimDataset& ds) {
    Violations out;
    using Member = std::pair<const morvane::Text*, const std::optional<morvane::Text>*>;
    // Terminals grouped by node id, in visiting order, which decides who counts as earlier.
    // Members hold pointers instead of copies, so the ids and phases handed to the visitor must
    // stay in place until the messages below are built.
    StringMap<std::vector<Member>> groups;
    // Only a terminal's own node reference counts here; unlike the other two rules, this one does
    // not fall back to the connectivity node.
    for_each_exact<Terminal>(ds, [&](const morvane::Text& mrid, const Terminal& terminal) {
        if (terminal.topological_node)
            slot(groups, strip_ref(*terminal.topological_node)).emplace_back(&mrid, &terminal.phases);
    });
    // Walking the groups by key makes the order of findings follow the node ids and not the order
    // in which terminals were met.
    for (const auto& [node, members] : in_key_order(groups)) {
        if (members.size() < 2) continue;
        bool reported = false;
        // Pairs are tried with i before j until one disagrees. For the codes A, ABC, N the pairs
        // A/ABC and A/N pass, and ABC/N is the one reported.
        for (std::size_t i = 0; i + 1 < members.size() && !reported; ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                const auto& [earlier_id, earlier] = members[i];
                const auto& [later_id, later] = members[j];
                if (phases_consistent(*earlier, *later)) continue;
                // The finding is attached to the node, and the message names the two terminals; an
                // absent code is printed as empty text.
                out.push_back(make_violation(
                    node,
                    RuleTexts{.rule_id = "tpn301:Terminal.phases-consistencyTopologicalNode",
                              .class_ = "TopologicalNode",
                              .property = "Terminal.phases",
                              .severity = kViolation,
                              .name = "C:301:TP:Terminal.phases:consistencyTopologicalNode",
                              .description = ""},
                    format_message("The phase codes for the connected terminals are not consistent. Terminal {} code: "
                                   "{}, Terminal {} code: {}.",
                                   *earlier_id, earlier->value_or(""), *later_id, later->value_or(""))));
                // The break leaves only the inner loop; the flag ends the outer one and so keeps
                // the limit of one finding per node.
                reported = true;
                break;
            }
        }
    }
    return out;
}

// Checks the switches of one class T against the index from equipment id to terminal ids that the
// caller builds once for all classes. Findings are appended to out and carry T's own class name.
template <class T>
void switches_of(const CimDataset& ds, Violations& out, const StringMap<std::vector<std::string>>& terminals) {
    for_each_exact<T>(ds, [&](std::string_view mrid, const T& sw) {
        if (!is_true(sw.retained)) return;
        const std::vector<std::string>* list = lookup(terminals, mrid);
        if (list == nullptr) return;
        std::optional<std::string> node1, node2;
        for (const std::string& terminal_id : *list) {
            const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, terminal_id));
            // Without a sequence number a terminal cannot be assigned to either side, so it is
            // passed over, as is an id that does not lead to a Terminal.
            if (terminal == nullptr || !terminal->sequence_number) continue;
            // Numbers other than 1 and 2 are ignored. If two terminals share a number, the later
            // one in the list overwrites the earlier.
            if (*terminal->sequence_number == 1) node1 = get_tn_for_terminal(*terminal, ds);
            if (*terminal->sequence_number == 2) node2 = get_tn_for_terminal(*terminal, ds);
        }
        // Both sides must resolve to a node, and two empty references do not count as the same
        // node.
        if (!node1 || !node2 || node1->empty() || *node1 != *node2) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "tpn456:Switch-sameTopologicalNode",
                                               .class_ = class_name_of<T>(),
                                               .property = "retained",
                                               .severity = kViolation,
                                               .name = "C:456:TP:Terminal:switch",
                                               .description = ""},
                                     "Terminals of retained Switch connect to the same TopologicalNode."));
    });
}

// Regulated-terminal rule.
Violations check_regulated_terminals(const CimDataset& ds) {
    Violations out;
    // Collecting the regulated ids first lets the second pass report per terminal, so two controls
    // on one terminal do not double the finding.
    ViewSet regulated;
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(
        ds, [&](std::string_view, std::string_view, const RegulatingControl& control) {
            if (control.terminal) regulated.emplace(strip_ref(*control.terminal));
        });
    // Every terminal of the call: one the topology files do not mention has no topological node.
    for_each_in_call<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
        // This tests only whether a node reference is present, so one with empty text still
        // counts, in contrast to the switch rule.
        if (!regulated.contains(std::string_view(mrid)) || get_tn_for_terminal(terminal, ds)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "tpn600:Terminal-EXCH8TopologicalNode",
                                               .class_ = "Terminal",
                                               .property = "TopologicalNode",
                                               .severity = kViolation,
                                               .name = "C:600:EQ:Terminal:EXCH8TopologicalNode",
                                               .description = ""},
                                     "The Terminal is referenced by a RegulatingControl but is not associated with a "
                                     "TopologicalNode."));
    });
    return out;
}

}  // namespace

// The topological node of a terminal: its own, else that of its connectivity node.
std::optional<std::string> get_tn_for_terminal(const Terminal& terminal, const CimDataset& ds) {
    // The terminal's own reference wins whenever it is present, even if empty; the connectivity
    // node is consulted only when it is absent.
    if (terminal.topological_node) return std::string(strip_ref(*terminal.topological_node));
    const ConnectivityNode* node = follow<ConnectivityNode>(ds, terminal.connectivity_node);
    // A connectivity node that cannot be reached and one without a topological node give the same
    // result: no node.
    if (node == nullptr || !node->topological_node) return std::nullopt;
    return std::string(strip_ref(*node->topological_node));
}

// Retained-switch rule: both terminals of a retained switch on one topological node.
Violations check_switch_same_topological_node(const CimDataset& ds) {
    Violations out;
    // Equipment id to the ids of its terminals, filled in one pass so that each switch needs a
    // lookup and not a scan of all terminals.
    StringMap<std::vector<std::string>> terminals;
    for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
        if (terminal.conducting_equipment)
            slot(terminals, strip_ref(*terminal.conducting_equipment)).emplace_back(mrid);
    });
    // One call per concrete class, since the visit goes by exact class; a further switch class
    // needs its own line here. The order of the calls is the order of the findings.
    switches_of<Switch>(ds, out, terminals);
    switches_of<morvane::Disconnector>(ds, out, terminals);
    switches_of<morvane::Fuse>(ds, out, terminals);
    switches_of<morvane::Jumper>(ds, out, terminals);
    switches_of<morvane::Cut>(ds, out, terminals);
    switches_of<morvane::GroundDisconnector>(ds, out, terminals);
    switches_of<morvane::LoadBreakSwitch>(ds, out, terminals);
    switches_of<morvane::Breaker>(ds, out, terminals);
    switches_of<morvane::DisconnectingCircuitBreaker>(ds, out, terminals);
    return out;
}

// Runs the three rules in turn and joins their findings in that order. Each reads only the
// dataset, so none depends on another's result.
Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_phase_consistency(ds));
    append_findings(out, check_switch_same_topological_node(ds));
    append_findings(out, check_regulated_terminals(ds));
    return out;
}

}  // namespace dravelin::rules::topology_not_solved_mas
