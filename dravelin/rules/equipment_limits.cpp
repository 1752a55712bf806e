// The equipment rule module: operational limit kinds, switches and operational limit sets.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/active_power_limit.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/conducting_equipment.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/current_transformer.hpp"
#include "morvane/classes/operational_limit.hpp"
#include "morvane/classes/operational_limit_set.hpp"
#include "morvane/classes/operational_limit_type.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/voltage_level.hpp"
#include "morvane/classes/voltage_limit.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::ActivePowerLimit;
using morvane::BaseVoltage;
using morvane::ConductingEquipment;
using morvane::ConnectivityNode;
using morvane::CurrentTransformer;
using morvane::OperationalLimit;
using morvane::OperationalLimitSet;
using morvane::OperationalLimitType;
using morvane::Terminal;
using morvane::VoltageLevel;
using morvane::VoltageLimit;

// --- Operational limit kinds -------------------------------------------------------------------

namespace {

// The two references of an operational limit, as a rendered block of the element carries them:
// present only when the element is an OperationalLimit of some class and holds the reference.
const OperationalLimit* limit_record(const CimEntry& entry) {
    // An entry without an element and an element of another class both come back as null, so the
    // callers below need a single null test before they read the references.
    if (!entry.element) return nullptr;
    return as_subclass_of<OperationalLimit>(*entry.element);
}

}  // namespace

// Works in three steps: gather the types of kind patl with their infinite-duration flag, walk the
// limits that name one of those types, then judge each type in key order. A type yields at most
// one finding, however many sets repeat it, because the repetition is kept as one flag per type.
Violations check_limit_kind_patl_number_of_limit_type(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.patl-numberOfLimitType",
                                      .class_ = "OperationalLimitType",
                                      .property = "OperationalLimitType.kind",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.patl:numberOfLimitType",
                                      .description = ""};
    ViewMap<bool> patl_types;
    for_each_exact<OperationalLimitType>(ds, [&](std::string_view mrid, const OperationalLimitType& type) {
        if (type.kind != "LimitKind.patl") return;
        slot(patl_types, mrid) = is_true(type.is_infinite_duration);
    });
    // Without a PATL type no limit can count, so the walk over the limit classes is spared.
    if (patl_types.empty()) return {};

    // Per PATL type: the limit classes seen under each set (a bit per class), and whether a set
    // had one class twice.
    struct Usage {
        // Bit c stands for kLimitClasses[c]. A set holding an ApparentPowerLimit (bit 0) and a
        // CurrentLimit (bit 2) of the type has the value 5 and is no repetition; a second
        // CurrentLimit finds bit 2 already set and marks the type.
        ViewMap<unsigned> classes_by_set;
        bool repeated = false;
    };
    ViewMap<Usage> patl_limit_counts;
    // The position in this array is the bit number used in classes_by_set, so the order is free
    // but the count must stay within the bits of an unsigned. VoltageLimit is not counted here,
    // unlike in the TC check.
    static constexpr std::string_view kLimitClasses[] = {"ApparentPowerLimit", "ActivePowerLimit", "CurrentLimit"};
    for (unsigned c = 0; c < std::size(kLimitClasses); ++c) {
        for (const auto& [mrid, stored] : objects_of_class(ds, kLimitClasses[c])) {
            const OperationalLimit* limit = limit_record(stored);
            // A limit that lacks either reference cannot be placed under a type and a set, so it
            // takes no part in the count.
            if (limit == nullptr || !limit->operational_limit_type || !limit->operational_limit_set) continue;
            const std::string_view type = strip_ref(*limit->operational_limit_type);
            if (!patl_types.contains(type)) continue;
            Usage& usage = slot(patl_limit_counts, type);
            unsigned& seen = slot(usage.classes_by_set, strip_ref(*limit->operational_limit_set));
            // The test has to come before the bit is set on the next line; the other way round,
            // the first limit of a class would already count as a repetition.
            if ((seen & (1u << c)) != 0) usage.repeated = true;
            seen |= 1u << c;
        }
    }

    Violations out;
    for (const auto& [type, infinite] : in_key_order(patl_types)) {
        const Usage* usage = lookup(patl_limit_counts, type);
        // Only types that some counted limit uses are judged. A PATL type without such limits
        // gives no finding, even when its infinite-duration flag is not set.
        if (usage == nullptr) continue;
        // Both conditions must hold for a type to pass. As the message covers both causes, the
        // printed flag tells them apart: when it is true, the repetition alone led to the finding.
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

// Follows the same steps as the PATL check but pools the limit classes and also judges types that
// no limit uses. It tests the acceptable duration, where the PATL check tests the
// infinite-duration flag.
Violations check_limit_kind_tc_duration(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.tc-duration",
                                      .class_ = "OperationalLimitType",
                                      .property = "OperationalLimitType.kind",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.tc:duration",
                                      .description = ""};
    StringMap<double> tc_types;
    for_each_exact<OperationalLimitType>(ds, [&](std::string_view mrid, const OperationalLimitType& type) {
        if (type.kind != "LimitKind.tc") return;
        // An absent duration is stored as 0.0 and so passes just like an explicit zero; the
        // message prints 0 for both.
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
            // The emplace reports false in second when the set is already there, which is the
            // repetition. Since the class is not part of the key, one ApparentPowerLimit and one
            // CurrentLimit of the same TC type in the same set are a repetition here, while the
            // PATL check would let that pair through.
            if (!usage.sets.emplace(strip_ref(*limit->operational_limit_set)).second) usage.repeated = true;
        }
    }

    Violations out;
    for (const auto& [type, duration] : in_key_order(tc_types)) {
        const Usage* usage = lookup(tc_limit_counts, type);
        // A type without counted limits has no Usage and counts as not repeated, but its duration
        // is still judged: a duration of 60 is reported with no limit at all, while a duration of
        // 0 with one limit in each set passes.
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

// --- Switches and operational limit sets -------------------------------------------------------

Violations check_switch_connection(const CimDataset& ds) { return switch_connection(ds, terminals_by_equipment(ds)); }

// Collects the switches with at least two terminals, then gathers for each the distinct containers
// of its connectivity nodes and the distinct voltages of those containers. A finding needs two or
// more of both: nodes in two levels of 110 kV and 220 kV are reported, nodes in two levels of 110
// kV are not. The spans kept in the list point into terminals, which must therefore stay alive and
// unchanged until the call returns.
Violations switch_connection(const CimDataset& ds, const TerminalsByEquipment& terminals) {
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
    // The switches of two terminals or more with their terminals, as the objects the walk met,
    // in list order; in key order, a switch listed twice once.
    std::vector<std::pair<std::string_view, std::span<const Terminal* const>>> switches;
    for (std::string_view class_name : kSwitchClasses) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            const auto run = terminals.find(mrid);
            // A switch with fewer than two terminals cannot join two containers, so it is left out
            // before any node is looked up.
            if (run && run->size() >= 2) switches.emplace_back(mrid, *run);
        }
    }
    if (switches.empty()) return {};
    // The sort must come before the erase, because std::unique drops only neighbouring duplicates.
    // Which duplicate survives makes no difference, as equal ids were given the same run of
    // terminals. The order also fixes the order of the findings.
    sort_by_key(switches, [](const auto& item) { return item.first; });
    switches.erase(
        std::unique(switches.begin(), switches.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        switches.end());

    // The switches in key order, judged in parts at once, their findings joined in turn.
    const auto& ordered = switches;
    // Each part writes only to its own element, and the vector keeps its size while the parts run,
    // so no lock is needed.
    std::vector<Violations> found(kRuleParts);
    runtime::parallel_for(kRuleParts, kRuleParts, [&](std::size_t part) {
        // What a node's container tells, looked up once per container (a few thousand voltage
        // levels hold the nodes of many switches): nothing when the container is no voltage
        // level, else the level's nominal voltage in volts when it has one.
        ViewMap<std::optional<std::optional<std::int64_t>>> level_voltage;
        auto voltage_of = [&](const std::optional<morvane::Text>& container) {
            const std::string_view key = strip_ref(*container);
            const auto known = level_voltage.find(key);
            if (known != level_voltage.end()) return known->second;
            std::optional<std::optional<std::int64_t>> voltage;
            if (const auto* level = follow<VoltageLevel>(ds, container)) {
                const std::optional<double> nominal = voltage_level_nominal(ds, *level);
                // Turning kilovolts into whole volts lets the voltages be compared for equality as
                // integers: 110.0 and 110.0004 both become 110000 and count as one voltage. A
                // level without a nominal voltage keeps an engaged outer optional with an empty
                // inner one.
                voltage.emplace(nominal ? std::optional<std::int64_t>(saturating_trunc_i64(*nominal * 1000.0))
                                        : std::nullopt);
            }
            level_voltage.emplace(key, voltage);
            return voltage;
        };
        std::vector<std::string_view> containers;
        std::vector<std::int64_t> voltages;
        // A linear search does, since the lists hold only the values of one switch and are emptied
        // after it. Only their sizes are read in the end.
        auto add_distinct = [](auto& values, auto value) {
            if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
        };
        // The switches' nodes are looked up in runs; they come back in the order asked, a switch's
        // one after another, and a switch is judged when the next one's first node comes back.
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t judging = kNone;
        // Closes the switch held in judging and empties both lists for the next. The kNone test
        // covers the call made before any node has come back, and the final call of a part that
        // had no node to look up, where ordered[judging] would be out of range.
        auto judge = [&] {
            if (judging != kNone && containers.size() >= 2 && voltages.size() >= 2) {
                found[part].push_back(make_violation(std::string(ordered[judging].first), kTexts));
            }
            containers.clear();
            voltages.clear();
        };
        auto nodes = reference_batch<std::size_t>(ds, [&](std::size_t i, const pelmost::StoredObject* object) {
            // The change of switch has to be handled before the container of this node is added,
            // or the node would count towards the previous switch.
            if (i != judging) {
                judge();
                judging = i;
            }
            const morvane::CimElement* element = element_of(object);
            const auto* node = element == nullptr ? nullptr : downcast_exact<ConnectivityNode>(*element);
            if (node == nullptr || !node->connectivity_node_container) return;
            add_distinct(containers, strip_ref(*node->connectivity_node_container));
            const std::optional<std::optional<std::int64_t>> level = voltage_of(node->connectivity_node_container);
            // A container that is no voltage level, or a level without a nominal voltage, still
            // counts among the containers but adds no voltage. A switch between such a container
            // and a 110 kV level thus has two containers but one voltage and gives no finding.
            if (level && *level) add_distinct(voltages, **level);
        });
        runtime::StopCounter stop;
        const auto [begin, end] = part_range(ordered.size(), part, kRuleParts);
        for (std::size_t i = begin; i < end; ++i) {
            stop.tick();
            for (const Terminal* terminal : ordered[i].second) {
                if (terminal->connectivity_node) nodes.add(strip_ref(*terminal->connectivity_node), i);
            }
        }
        // The flush must precede the last judge call: it delivers the lookups still waiting in the
        // batch, and the last switch of the part has no successor whose first node would have it
        // judged.
        nodes.flush();
        judge();
    });
    Violations out;
    // Joining by part number, not by the order in which the parts finish, makes the result
    // independent of scheduling.
    for (Violations& part : found) append_findings(out, std::move(part));
    return out;
}

// Builds two lookups over the terminals first and then judges each limit set that names a
// terminal: a set without equipment against the terminals of current transformers, a set with
// equipment against the owner of its terminal. The two branches exclude each other, so a set
// yields at most one finding.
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
    for_each_exact<CurrentTransformer>(ds, [&](std::string_view, const CurrentTransformer& ct) {
        if (ct.terminal) measured_terminals.emplace(strip_ref(*ct.terminal));
    });
    ViewMap<std::string_view> terminal_equipment;
    terminal_equipment.reserve(objects_of_class(ds, "Terminal").size());
    for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& t) {
        // A terminal without conducting equipment gets no entry, so the lookup below returns null
        // for it just as for an id that belongs to no Terminal.
        if (t.conducting_equipment) slot(terminal_equipment, mrid) = strip_ref(*t.conducting_equipment);
    });

    Violations out;
    for_each_exact<OperationalLimitSet>(ds, [&](std::string_view mrid, const OperationalLimitSet& set) {
        if (!set.terminal) return;
        const std::string_view t = strip_ref(*set.terminal);
        // Missing equipment is a finding only when a CurrentTransformer names the same terminal;
        // for other terminals the set is passed over.
        if (!set.equipment) {
            if (measured_terminals.contains(t)) out.push_back(make_violation(mrid, kEquipmentMissing));
            return;
        }
        const std::string_view e = strip_ref(*set.equipment);
        const std::string_view* owner = lookup(terminal_equipment, t);
        // The set passes only when the owner is known and equal to the named equipment. If T1
        // belongs to L1 and the set names T1 and L2, it is reported; so is a set whose terminal
        // has no known owner.
        if (owner != nullptr && *owner == e) return;
        out.push_back(make_violation(mrid, kForeignTerminal,
                                     format_message("Terminal {} is not a terminal of ConductingEquipment {}.", t, e)));
    });
    return out;
}

}  // namespace dravelin::rules::equipment
