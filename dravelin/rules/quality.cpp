// Modelling quality rules: plausibility of a network model as a whole, run on the merged
// dataset when the caller asks for them. Every finding is a warning.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/conform_load.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/control_area_generating_unit.hpp"
#include "morvane/classes/location.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/tie_flow.hpp"
#include "morvane/classes/voltage_level.hpp"

namespace dravelin::rules::quality {

namespace {

using morvane::ACLineSegment;
using morvane::BaseVoltage;
using morvane::ConformLoad;
using morvane::ConnectivityNode;
using morvane::ControlAreaGeneratingUnit;
using morvane::Location;
using morvane::PowerTransformerEnd;
using morvane::RegulatingControl;
using morvane::Terminal;
using morvane::TieFlow;
using morvane::VoltageLevel;

constexpr double kMaxXrRatio = 50.0;
constexpr double kMaxTargetDeviation = 0.1;

// A number with a fixed count of decimals (2 for ".2f"), no exponent. The digits are those of
// the exact binary value rounded to nearest; a value exactly halfway between two results
// rounds to the even last digit (0.25 with one decimal prints 0.2, 0.35 prints 0.3 because the
// double nearest 0.35 lies just below it). NaN and the infinities print as "NaN", "inf", "-inf".
std::string fixed_decimals(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::string out(static_cast<std::size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, value);
    return out;
}

std::string four_decimals(double value) { return fixed_decimals(value, 4); }
std::string one_decimal(double value) { return fixed_decimals(value, 1); }

// How many terminals a walk that looks their references up with reads asked for ahead gathers
// before it looks them up: the gathered references stay few, whatever the size of the model.
constexpr std::size_t kTerminalsAtOnce = 4096;

bool listed(const CimDataset& ds, std::string_view class_name) { return !objects_of_class(ds, class_name).empty(); }

// The stored object's record when it is exactly a ConnectivityNode (the dataset lists an object
// under the class of its record, so this is a node the list of nodes holds); null otherwise.
const ConnectivityNode* connectivity_node_of(const pelmost::StoredObject* object) {
    const morvane::CimElement* element = element_of(object);
    return element == nullptr ? nullptr : downcast_exact<ConnectivityNode>(*element);
}

// Rule 1.
void check_no_tap_changer_control(const CimDataset& ds, Violations& out) {
    if (listed(ds, "TapChangerControl") || !listed(ds, "PowerTransformer")) return;
    out.push_back(make_violation(
        "global",
        RuleTexts{.rule_id = "quality:PowerTransformer.noTapChangerControl",
                  .class_ = "PowerTransformer",
                  .property = "RegulatingControl",
                  .message =
                      "No TapChangerControls are found. None of the PowerTransformers are used for voltage regulation.",
                  .severity = kWarning,
                  .name = "No TapChangerControls found"}));
}

// Rule 2.
void check_no_regulating_control(const CimDataset& ds, Violations& out) {
    if (listed(ds, "RegulatingControl") || listed(ds, "TapChangerControl")) return;
    if (!listed(ds, "SynchronousMachine") && !listed(ds, "LinearShuntCompensator") &&
        !listed(ds, "NonlinearShuntCompensator") && !listed(ds, "StaticVarCompensator")) {
        return;
    }
    out.push_back(make_violation(
        "global",
        RuleTexts{
            .rule_id = "quality:RegulatingControl.noRegulatingControl",
            .class_ = "RegulatingControl",
            .property = "rdf:type",
            .message =
                "No RegulatingControls are found. None of the RegulatingCondEqs (SynchronousMachine, ShuntCompensator, StaticVarCompensator) are used for voltage regulation.",
            .severity = kWarning,
            .name = "No RegulatingControls found"}));
}

// Rule 3.
void check_shunt_compensator_present(const CimDataset& ds, Violations& out) {
    if (listed(ds, "LinearShuntCompensator") || listed(ds, "NonlinearShuntCompensator")) return;
    if (!listed(ds, "PowerTransformer") && !listed(ds, "ACLineSegment")) return;
    out.push_back(make_violation(
        "global",
        RuleTexts{
            .rule_id = "quality:ShuntCompensator.notFound",
            .class_ = "ShuntCompensator",
            .property = "rdf:type",
            .message =
                "No ShuntCompensator objects (LinearShuntCompensator, NonlinearShuntCompensator) are found; at least one is expected.",
            .severity = kWarning,
            .name = "No ShuntCompensator objects found"}));
}

// Reference keys of the connectivity-node containers (views of the dataset's texts).
ViewSet node_containers(const CimDataset& ds) {
    ViewSet containers;
    for_each_exact<ConnectivityNode>(ds, [&](std::string_view, const ConnectivityNode& node) {
        if (node.connectivity_node_container) containers.emplace(strip_ref(*node.connectivity_node_container));
    });
    return containers;
}

// Rule 4.
void check_substation_children(const CimDataset& ds, Violations& out) {
    ViewSet referenced;
    for_each_exact<VoltageLevel>(ds, [&](std::string_view, const VoltageLevel& level) {
        if (level.substation) referenced.emplace(strip_ref(*level.substation));
    });
    const ViewSet containers = node_containers(ds);
    for (const auto& [mrid, stored] : objects_of_class(ds, "Substation")) {
        if (referenced.contains(std::string_view(mrid)) || containers.contains(std::string_view(mrid))) continue;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "quality:Substation.noVoltageLevel",
                      .class_ = "Substation",
                      .property = "VoltageLevel",
                      .message = "The Substation has no child VoltageLevels and is not referenced by any instance.",
                      .severity = kWarning,
                      .name = "Substation has no VoltageLevels"}));
    }
}

// Rule 5.
void check_control_area_children(const CimDataset& ds, Violations& out) {
    ViewSet by_unit;
    for_each_exact<ControlAreaGeneratingUnit>(ds, [&](std::string_view, const ControlAreaGeneratingUnit& unit) {
        if (unit.control_area) by_unit.emplace(strip_ref(*unit.control_area));
    });
    ViewSet by_tie_flow;
    for_each_exact<TieFlow>(ds, [&](std::string_view, const TieFlow& flow) {
        if (flow.control_area) by_tie_flow.emplace(strip_ref(*flow.control_area));
    });
    for (const auto& [mrid, stored] : objects_of_class(ds, "ControlArea")) {
        if (by_unit.contains(std::string_view(mrid)) || by_tie_flow.contains(std::string_view(mrid))) continue;
        // Units and tie flows are equipment objects: for an area that no equipment file of the
        // call describes (one a steady-state file gives the interchange of) they are unknown.
        if (!described_in(stored, "EQ")) continue;
        out.push_back(make_violation(
            mrid,
            RuleTexts{
                .rule_id = "quality:ControlArea.noChildren",
                .class_ = "ControlArea",
                .property = "ControlAreaGeneratingUnit",
                .message =
                    "The ControlArea has no child instances (no ControlAreaGeneratingUnits and no TieFlows reference it).",
                .severity = kWarning,
                .name = "ControlArea has no children"}));
    }
}

// Rule 6: only a model that has Locations at all is expected to locate its lines.
void check_line_locations(const CimDataset& ds, Violations& out) {
    if (!listed(ds, "Location")) return;
    ViewSet located;
    for_each_exact<Location>(ds, [&](std::string_view, const Location& location) {
        if (location.power_system_resources) located.emplace(strip_ref(*location.power_system_resources));
    });
    for (const auto& [mrid, stored] : objects_of_class(ds, "ACLineSegment")) {
        if (located.contains(std::string_view(mrid))) continue;
        out.push_back(make_violation(mrid, RuleTexts{.rule_id = "quality:Conductor.noLocation",
                                                     .class_ = "ACLineSegment",
                                                     .property = "Location",
                                                     .message = "No Location is associated with this ACLineSegment.",
                                                     .severity = kWarning,
                                                     .name = "No Location for ACLineSegment"}));
    }
    for (const auto& [mrid, stored] : objects_of_class(ds, "DCLineSegment")) {
        if (located.contains(std::string_view(mrid))) continue;
        out.push_back(make_violation(mrid, RuleTexts{.rule_id = "quality:Conductor.noLocation",
                                                     .class_ = "DCLineSegment",
                                                     .property = "Location",
                                                     .message = "No Location is associated with this DCLineSegment.",
                                                     .severity = kWarning,
                                                     .name = "No Location for DCLineSegment"}));
    }
}

// Rule 7.
void check_xr_ratio(const CimDataset& ds, Violations& out) {
    for_each_exact<ACLineSegment>(ds, [&](std::string_view mrid, const ACLineSegment& line) {
        if (!line.x) return;
        double r = line.r.value_or(0.0);
        double x = *line.x;
        if (r == 0.0 || x == 0.0) return;
        double ratio = x / r;
        if (!(ratio > kMaxXrRatio)) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "quality:ACLineSegment.xrRatioTooLarge",
                                               .class_ = "ACLineSegment",
                                               .property = "ACLineSegment.x",
                                               .severity = kWarning,
                                               .name = "ACLineSegment x/r ratio too large"},
                                     "ACLineSegment.x/ACLineSegment.r ratio (" + four_decimals(ratio) +
                                         ") exceeds the threshold of " + format_number(kMaxXrRatio) + "."));
    });
}

// Rule 8: base voltages grouped by the exact bits of their nominal voltage (absent as +0.0).
void check_duplicate_base_voltages(const CimDataset& ds, Violations& out) {
    std::unordered_map<std::uint64_t, std::vector<std::string>, RuleIntHash> groups;
    for_each_exact<BaseVoltage>(ds, [&](std::string_view mrid, const BaseVoltage& bv) {
        auto bits = std::bit_cast<std::uint64_t>(bv.nominal_voltage.value_or(0.0));
        groups[bits].emplace_back(mrid);
    });
    for (const auto& [bits, members] : in_key_order(groups)) {
        if (members.size() < 2) continue;
        std::string message = "BaseVoltage.nominalVoltage (" + four_decimals(std::bit_cast<double>(bits)) +
                              " kV) is shared by " + std::to_string(members.size()) + " BaseVoltage instances.";
        for (std::string_view mrid : members) {
            out.push_back(make_violation(mrid,
                                         RuleTexts{.rule_id = "quality:BaseVoltage.duplicateNominalVoltage",
                                                   .class_ = "BaseVoltage",
                                                   .property = "BaseVoltage.nominalVoltage",
                                                   .severity = kWarning,
                                                   .name = "Duplicate BaseVoltage nominalVoltage"},
                                         message));
        }
    }
}

// Rule 9: a transformer all of whose ends have one rated voltage transforms nothing.
void check_transformer_end_voltages(const CimDataset& ds, Violations& out) {
    StringMap<std::vector<double>> groups;
    for_each_exact<PowerTransformerEnd>(ds, [&](std::string_view, const PowerTransformerEnd& end) {
        if (end.power_transformer) slot(groups, strip_ref(*end.power_transformer)).push_back(end.rated_u.value_or(0.0));
    });
    for (const auto& [transformer, rated] : in_key_order(groups)) {
        if (rated.size() < 2 || rated.front() == 0.0) continue;
        bool all_equal = true;
        for (double u : rated) all_equal = all_equal && u == rated.front();
        if (!all_equal) continue;
        out.push_back(make_violation(transformer,
                                     RuleTexts{.rule_id = "quality:PowerTransformer.endsSameNominalVoltage",
                                               .class_ = "PowerTransformer",
                                               .property = "PowerTransformerEnd.ratedU",
                                               .severity = kWarning,
                                               .name = "PowerTransformer ends share nominalVoltage"},
                                     "All PowerTransformerEnds have the same ratedU (" + four_decimals(rated.front()) +
                                         " kV); no voltage transformation occurs."));
    }
}

// Rule 10.
void check_open_ended_nodes(const CimDataset& ds, Violations& out) {
    // The nodes of a stretch of the terminal list met first, then counted with the table's reads
    // asked for ahead.
    const std::span<pelmost::StoredObject* const> terminals = objects_of_class(ds, "Terminal").slots();
    ViewMap<std::size_t> terminal_count;
    std::vector<std::string_view> met;
    met.reserve(std::min(kTerminalsAtOnce, terminals.size()));
    for (std::size_t from = 0; from < terminals.size(); from += kTerminalsAtOnce) {
        met.clear();
        for_each_exact_in_slots<Terminal>(terminals.subspan(from, std::min(kTerminalsAtOnce, terminals.size() - from)),
                                          1, [&](std::size_t, const pelmost::StoredObject&, const Terminal& terminal) {
                                              if (terminal.connectivity_node)
                                                  met.push_back(strip_ref(*terminal.connectivity_node));
                                          });
        emplace_each(
            terminal_count, met.size(), [&](std::size_t i) { return met[i]; },
            [](std::size_t, std::size_t& count) { ++count; });
    }
    for (const auto& [mrid, stored] : objects_of_class(ds, "ConnectivityNode")) {
        const std::size_t* count = lookup(terminal_count, mrid);
        if (count == nullptr || *count != 1) continue;
        out.push_back(make_violation(
            mrid, RuleTexts{.rule_id = "quality:ConnectivityNode.openEnded",
                            .class_ = "ConnectivityNode",
                            .property = "Terminal",
                            .message = "The ConnectivityNode is open-ended: only one Terminal is connected to it.",
                            .severity = kWarning,
                            .name = "ConnectivityNode is open-ended"}));
    }
}

}  // namespace

// Rule 11. The walk over every terminal is cut into parts that parts() runs as parts of their own,
// begun with the costly ones, so that the rule does not wait for it alone at the end.
namespace {

constexpr std::size_t kDisconnectorWalkParts = 4;

// What the rule gathers: the disconnectors and the voltage levels, and for each part of the
// terminal list the (disconnector, level of the terminal's node) pairs it gives, in list order.
// Each is made once, by the first that asks for it, while the others that ask wait; all are
// given the same dataset.
class DisconnectorWalk {
public:
    // A node's level: the voltage level (as the level set holds its mRID) that contains the node,
    // when the node is a connectivity node and its container a voltage level; null otherwise.
    using Level = const std::string_view*;
    // A disconnector as the place of its mRID's first listing among the listed disconnectors.
    using Index = std::uint32_t;
    using Met = std::vector<std::pair<Index, Level>>;

    // False when no disconnector is listed (nothing else is then made).
    bool any(const CimDataset& ds) {
        std::call_once(sets_once_, [&] {
            // A first try that ran out of memory may have left some behind.
            disconnectors_.clear();
            first_listed_.clear();
            voltage_levels_.clear();
            const pelmost::ClassRange listed = objects_of_class(ds, "Disconnector");
            if (listed.size() >= std::numeric_limits<Index>::max()) {
                throw std::length_error("disconnector rule: too many disconnectors");
            }
            disconnectors_.reserve(listed.size());
            first_listed_.reserve(listed.size());
            for (const auto& [mrid, stored] : listed) {
                const auto [at, added] = disconnectors_.try_emplace(mrid, static_cast<Index>(first_listed_.size()));
                first_listed_.push_back(at->second);
            }
            if (first_listed_.empty()) return;
            for (const auto& [mrid, stored] : objects_of_class(ds, "VoltageLevel")) voltage_levels_.insert(mrid);
        });
        return !first_listed_.empty();
    }

    // Part `part` of the walk over the terminals: each terminal of a disconnector with a node,
    // the node looked up (a node that is an object of another class has no level).
    void walk(const CimDataset& ds, std::size_t part) {
        if (!any(ds)) return;
        std::call_once(part_once_[part], [&] {
            const std::span<pelmost::StoredObject* const> slots = objects_of_class(ds, "Terminal").slots();
            const auto [begin, end] = part_range(slots.size(), part, kDisconnectorWalkParts);
            Met& met = met_[part];
            met.clear();  // a first try that ran out of memory may have left some behind
            // The nodes are looked up in runs (the pairs keep the order of the terminals).
            auto nodes = reference_batch<Index>(ds, [&](Index disconnector, const pelmost::StoredObject* node) {
                met.emplace_back(disconnector, level_of(node));
            });
            // The terminals' (equipment, node) references of a stretch of the list first, then
            // the equipment looked up with the table's reads asked for ahead.
            std::vector<std::pair<std::string_view, std::string_view>> refs;
            refs.reserve(std::min(kTerminalsAtOnce, end - begin));
            for (std::size_t from = begin; from < end; from += kTerminalsAtOnce) {
                refs.clear();
                for_each_exact_in_slots<Terminal>(
                    slots.subspan(from, std::min(kTerminalsAtOnce, end - from)), 1,
                    [&](std::size_t, const pelmost::StoredObject&, const Terminal& terminal) {
                        if (!terminal.conducting_equipment || !terminal.connectivity_node) return;
                        refs.emplace_back(strip_ref(*terminal.conducting_equipment),
                                          strip_ref(*terminal.connectivity_node));
                    });
                find_each(
                    disconnectors_, refs.size(), [&](std::size_t i) { return refs[i].first; },
                    [&](std::size_t i, const Index* disconnector) {
                        if (disconnector != nullptr) nodes.add(refs[i].second, *disconnector);
                    });
            }
            nodes.flush();
        });
    }

    // Calls f(mRID, levels of its terminals' nodes in terminal list order) for each listed
    // disconnector in list order, once every part has been walked (the parts not yet begun are
    // walked here).
    template <class F>
    void for_each_disconnector(const CimDataset& ds, F&& f) {
        for (std::size_t part = 0; part < kDisconnectorWalkParts; ++part) walk(ds, part);
        // The pairs placed by disconnector, the parts in turn.
        std::vector<std::size_t> first(first_listed_.size() + 1, 0);
        for (const Met& met : met_) {
            for (const auto& [disconnector, level] : met) ++first[disconnector + 1];
        }
        for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
        std::vector<Level> levels(first.back());
        std::vector<std::size_t> filled(first.begin(), first.end() - 1);
        for (const Met& met : met_) {
            for (const auto& [disconnector, level] : met) levels[filled[disconnector]++] = level;
        }
        runtime::StopCounter stop;
        std::size_t listed = 0;
        for (const auto& [mrid, stored] : objects_of_class(ds, "Disconnector")) {
            stop.tick();
            const Index disconnector = first_listed_[listed++];
            f(mrid, std::span<const Level>(levels).subspan(first[disconnector],
                                                           first[disconnector + 1] - first[disconnector]));
        }
    }

private:
    Level level_of(const pelmost::StoredObject* object) const {
        const ConnectivityNode* node = connectivity_node_of(object);
        if (node == nullptr || !node->connectivity_node_container) return nullptr;
        const auto level = voltage_levels_.find(strip_ref(*node->connectivity_node_container));
        return level == voltage_levels_.end() ? nullptr : &*level;
    }

    std::once_flag sets_once_;
    std::array<std::once_flag, kDisconnectorWalkParts> part_once_;
    ViewMap<Index> disconnectors_;
    std::vector<Index> first_listed_;  // per listed disconnector (struck slots skipped)
    ViewSet voltage_levels_;
    std::vector<Met> met_ = std::vector<Met>(kDisconnectorWalkParts);
};

Violations disconnector_cross_voltage_level(const CimDataset& ds, DisconnectorWalk& walk) {
    Violations out;
    // Only the terminals of disconnectors, their nodes and those nodes' levels are read.
    if (!walk.any(ds)) return out;
    walk.for_each_disconnector(ds, [&](std::string_view mrid, std::span<const DisconnectorWalk::Level> levels) {
        if (levels.size() < 2) return;
        // Two different levels among the nodes' (a node without one adds none).
        const std::string_view* first_level = nullptr;
        bool two_levels = false;
        for (const std::string_view* level : levels) {
            if (level == nullptr) continue;
            if (first_level == nullptr) {
                first_level = level;
            } else if (*level != *first_level) {
                two_levels = true;
                break;
            }
        }
        if (!two_levels) return;
        out.push_back(make_violation(
            mrid,
            RuleTexts{.rule_id = "quality:Disconnector.crossVoltageLevel",
                      .class_ = "Disconnector",
                      .property = "Terminal.ConnectivityNode",
                      .message = "The two ConnectivityNodes the Disconnector connects are in different VoltageLevels.",
                      .severity = kWarning,
                      .name = "Disconnector spans VoltageLevels"}));
    });
    return out;
}

}  // namespace

Violations check_disconnector_cross_voltage_level(const CimDataset& ds) {
    DisconnectorWalk walk;
    if (walk.any(ds)) {
        runtime::parallel_for(kDisconnectorWalkParts, kDisconnectorWalkParts,
                              [&](std::size_t part) { walk.walk(ds, part); });
    }
    return disconnector_cross_voltage_level(ds, walk);
}

namespace {

// Rule 12: containers are compared as texts, not by containment.
void check_conform_load_containers(const CimDataset& ds, Violations& out) {
    // Only the terminals of the loads that name a container, and the containers of their nodes,
    // are read: the walks over every terminal and node keep those alone.
    ViewSet loads;
    for_each_exact<ConformLoad>(ds, [&](std::string_view mrid, const ConformLoad& load) {
        if (load.equipment_container) loads.insert(mrid);
    });
    if (loads.empty()) return;
    ViewMap<std::vector<const Terminal*>> equipment_terminals;
    ViewSet nodes;
    for_each_exact<Terminal>(ds, [&](std::string_view, const Terminal& terminal) {
        if (!terminal.conducting_equipment) return;
        const std::string_view equipment = strip_ref(*terminal.conducting_equipment);
        if (!loads.contains(equipment)) return;
        slot(equipment_terminals, equipment).push_back(&terminal);
        if (terminal.connectivity_node) nodes.insert(strip_ref(*terminal.connectivity_node));
    });
    ViewMap<std::string_view> node_container;
    for_each_exact<ConnectivityNode>(ds, [&](std::string_view mrid, const ConnectivityNode& node) {
        if (node.connectivity_node_container && nodes.contains(mrid)) {
            slot(node_container, mrid) = strip_ref(*node.connectivity_node_container);
        }
    });
    for_each_exact<ConformLoad>(ds, [&](std::string_view mrid, const ConformLoad& load) {
        if (!load.equipment_container) return;
        std::string_view load_container = strip_ref(*load.equipment_container);
        const std::vector<const Terminal*>* terminals = lookup(equipment_terminals, mrid);
        if (terminals == nullptr) return;
        for (const Terminal* terminal : *terminals) {
            if (!terminal->connectivity_node) continue;
            const std::string_view* container = lookup(node_container, strip_ref(*terminal->connectivity_node));
            if (container == nullptr || *container == load_container) continue;
            out.push_back(make_violation(
                mrid,
                RuleTexts{
                    .rule_id = "quality:ConformLoad.crossContainer",
                    .class_ = "ConformLoad",
                    .property = "EquipmentContainer",
                    .message =
                        "The ConformLoad and its connected TopologicalNodes are not contained by the same EquipmentContainer.",
                    .severity = kWarning,
                    .name = "ConformLoad crosses EquipmentContainer"}));
            return;
        }
    });
}

// The factor that brings a voltage target written with a unit multiplier to kilovolts. Targets
// are taken as kilovolts, so "k" and any unknown or missing prefix leave them as they are; the
// prefixes above kilo scale up, and milli ("m", a millivolt target) scales down by the same
// rule: 1 mV = 1e-6 kV.
double multiplier_to_kilovolts(const std::optional<morvane::Text>& multiplier) {
    if (!multiplier) return 1.0;
    std::string_view text = *multiplier;
    std::size_t cut = text.find_last_of(".#");
    if (cut != std::string_view::npos) text = text.substr(cut + 1);
    if (text == "M") return 1e3;
    if (text == "G") return 1e6;
    if (text == "m") return 1e-6;
    return 1.0;
}

// Rule 13: an enabled voltage control whose target lies 10 % or more away from the nominal
// voltage of the node it regulates.
bool voltage_control_in_use(const RegulatingControl& control) {
    return control.mode == "RegulatingControlModeKind.voltage" && is_true(control.enabled) && control.terminal;
}

void check_target_voltage(const CimDataset& ds, Violations& out) {
    // Only the terminals of the voltage controls in use, their nodes and those nodes' nominal
    // voltages are read: the walks over every terminal and node keep those alone.
    ViewSet control_terminals;
    for_each_exact<RegulatingControl>(ds, [&](std::string_view, const RegulatingControl& control) {
        if (voltage_control_in_use(control)) control_terminals.insert(strip_ref(*control.terminal));
    });
    if (control_terminals.empty()) return;
    ViewMap<std::string_view> terminal_node;
    ViewSet control_nodes;
    for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
        if (!terminal.connectivity_node || !control_terminals.contains(mrid)) return;
        const std::string_view node = strip_ref(*terminal.connectivity_node);
        slot(terminal_node, mrid) = node;
        control_nodes.insert(node);
    });
    ViewMap<double> node_nominal;
    for_each_exact<ConnectivityNode>(ds, [&](std::string_view mrid, const ConnectivityNode& node) {
        if (!control_nodes.contains(mrid)) return;
        const VoltageLevel* level = follow<VoltageLevel>(ds, node.connectivity_node_container);
        if (level == nullptr) return;
        const BaseVoltage* bv = follow<BaseVoltage>(ds, level->base_voltage);
        if (bv == nullptr) return;
        slot(node_nominal, mrid) = bv->nominal_voltage.value_or(0.0);
    });
    for_each_exact<RegulatingControl>(ds, [&](std::string_view mrid, const RegulatingControl& control) {
        if (!voltage_control_in_use(control)) return;
        const std::string_view* node = lookup(terminal_node, strip_ref(*control.terminal));
        if (node == nullptr) return;
        const double* nominal = lookup(node_nominal, *node);
        if (nominal == nullptr || *nominal == 0.0) return;
        double target = control.target_value.value_or(0.0) *
                        multiplier_to_kilovolts(control.target_value_unit_multiplier);
        if (target == 0.0) return;
        double deviation = std::fabs(target - *nominal) / *nominal;
        if (deviation < kMaxTargetDeviation) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "quality:RegulatingControl.targetVoltageMismatch",
                                               .class_ = "RegulatingControl",
                                               .property = "RegulatingControl.targetValue",
                                               .severity = kWarning,
                                               .name = "RegulatingControl target voltage mismatch"},
                                     "RegulatingControl target voltage (" + four_decimals(target) + " kV) deviates " +
                                         one_decimal(100.0 * deviation) + "% from the nominal voltage (" +
                                         four_decimals(*nominal) + " kV) of the regulated node."));
    });
}

// A check that appends its findings to `out`, as a part that returns them.
template <void (*Walk)(const CimDataset&, Violations&)>
Violations collected(const CimDataset& ds) {
    Violations out;
    Walk(ds, out);
    return out;
}

}  // namespace

std::vector<Check> parts() {
    // The walks over every node, switch, load or control carry their guessed costs.
    std::vector<Check> checks{
        collected<check_no_tap_changer_control>,
        collected<check_no_regulating_control>,
        collected<check_shunt_compensator_present>,
        collected<check_substation_children>,
        collected<check_control_area_children>,
        collected<check_line_locations>,
        collected<check_xr_ratio>,
        collected<check_duplicate_base_voltages>,
        collected<check_transformer_end_voltages>,
        weighted(collected<check_open_ended_nodes>, 7),
    };
    // The disconnector rule's walk parts, which report nothing, come before the rule: the call
    // begins them and the rule at once, and the rule walks those not yet begun itself.
    const auto walk = std::make_shared<DisconnectorWalk>();
    for (std::size_t part = 0; part < kDisconnectorWalkParts; ++part) {
        checks.push_back(preparing([walk, part](const CimDataset& ds) { walk->walk(ds, part); }, 13));
    }
    checks.push_back(
        weighted([walk](const CimDataset& ds) { return disconnector_cross_voltage_level(ds, *walk); }, 13));
    checks.push_back(weighted(collected<check_conform_load_containers>, 14));
    checks.push_back(weighted(collected<check_target_voltage>, 12));
    return checks;
}

Violations validate(const CimDataset& ds) {
    Violations out;
    for (const Check& part : parts()) append_findings(out, part(ds));
    return out;
}

Violations check_base_voltage_in_eqbd_impl(const CimDataset& ds, const std::set<std::string>& known) {
    Violations out;
    for (const auto& [mrid, stored] : objects_of_class(ds, "BaseVoltage")) {
        if (known.contains(std::string(mrid))) continue;
        const CimEntry* entry = &stored;
        if (entry == nullptr || !entry->element) continue;
        const BaseVoltage* bv = downcast_exact<BaseVoltage>(entry);
        double value = bv != nullptr ? bv->nominal_voltage.value_or(0.0) : 0.0;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "eqbd2:EQBD2",
                                               .class_ = "BaseVoltage",
                                               .property = "rdf:type",
                                               .severity = kWarning,
                                               .name = "EQBD2",
                                               .description = "The BaseVoltage is not defined in Boundary EQ."},
                                     "BaseVoltage (" + four_decimals(value) + " kV) is not defined in Boundary EQ."));
    }
    return out;
}

}  // namespace dravelin::rules::quality
