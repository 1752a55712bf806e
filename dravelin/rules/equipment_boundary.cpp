// The equipment-boundary rule module: a boundary point that takes part in area interchange needs
// a tie flow at its connectivity node, and one excluded from area interchange must not have one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/boundary_point.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/tie_flow.hpp"

namespace dravelin::rules::equipment_boundary {

using morvane::BoundaryPoint;
using morvane::Terminal;
using morvane::TieFlow;

namespace {

// Of the given connectivity nodes (the boundary points'), those that a terminal of a model other
// than the boundary set connects to (a terminal read from no document with a header counts as a
// model's). Only there can a model exchange power across the boundary: a boundary set used
// across Europe holds many points that one model never reaches, and a model says nothing about
// those. The terminals of the call are many and the boundary points few: each terminal is
// looked up among the few, rather than every terminal's node gathered.
ViewSet model_connected_nodes(const CimDataset& ds, const ViewSet& points_nodes) {
    const pelmost::ProfileBits boundary = pelmost::profile_bit_of("EQBD");
    ViewSet nodes;
    if (points_nodes.empty()) return nodes;
    // In parts at once: a walk of every terminal of the call waits on memory at each.
    std::vector<std::vector<std::string_view>> reached(kRuleParts);
    for_each_exact_in_slots<Terminal>(
        objects_of_call(ds, "Terminal").slots(), kRuleParts,
        [&](std::size_t part, const pelmost::StoredObject& object, const Terminal& terminal) {
            if (!terminal.connectivity_node) return;
            const pelmost::ProfileBits from = object.second.source_profiles;
            if (from != 0 && (from & ~boundary) == 0) return;
            const auto point_node = points_nodes.find(strip_ref(*terminal.connectivity_node));
            if (point_node != points_nodes.end()) reached[part].push_back(*point_node);
        });
    for (const std::vector<std::string_view>& part : reached) nodes.insert(part.begin(), part.end());
    return nodes;
}

}  // namespace

Violations validate(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow",
                                      .class_ = "BoundaryPoint",
                                      .property = "isExcludedFromAreaInterchange",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQBD:BoundaryPoint.isExcludedFromAreaInterchange:requiredTieFlow",
                                      .description = ""};
    // The tie flows of the whole call (they live in the equipment files); a call without any
    // equipment file cannot say whether a tie flow is missing, so only the opposite test runs.
    // A tie flow is required only where a model connects to the boundary point.
    const bool tie_flows_known = call_declares(ds, "EQ");
    ViewSet points_nodes;
    if (tie_flows_known) {
        for_each_exact<BoundaryPoint>(ds, [&](std::string_view, const BoundaryPoint& point) {
            if (point.connectivity_node) points_nodes.insert(strip_ref(*point.connectivity_node));
        });
    }
    const ViewSet connected = model_connected_nodes(ds, points_nodes);
    ViewSet tie_flow_nodes;
    for_each_exact<TieFlow>(ds, [&](std::string_view, const TieFlow& flow) {
        if (!flow.terminal) return;
        const auto* terminal = downcast_exact<Terminal>(find_entry(ds, strip_ref(*flow.terminal)));
        if (terminal == nullptr || !terminal->connectivity_node) return;
        tie_flow_nodes.emplace(strip_ref(*terminal->connectivity_node));
    });

    Violations out;
    for_each_exact<BoundaryPoint>(ds, [&](std::string_view mrid, const BoundaryPoint& point) {
        if (!point.connectivity_node) return;
        const std::string_view node = strip_ref(*point.connectivity_node);
        const bool has_tie_flow = tie_flow_nodes.contains(node);
        const bool excluded = is_true(point.is_excluded_from_area_interchange);
        if (!excluded && !has_tie_flow && tie_flows_known && connected.contains(node)) {
            out.push_back(make_violation(mrid, kTexts, "TieFlow is required but not modelled for this BoundaryPoint."));
        } else if (excluded && has_tie_flow) {
            out.push_back(
                make_violation(mrid, kTexts, "TieFlow is modelled but isExcludedFromAreaInterchange is true."));
        }
    });
    return out;
}

}  // namespace dravelin::rules::equipment_boundary
