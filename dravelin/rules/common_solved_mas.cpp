// The common rules for solved models, run once per validation on the merged dataset: the angle
// reference, dangling references, agreement and completeness of the state variables, and the
// regulating-control rules that need topological islands.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/phase_tap_changer_asymmetrical.hpp"
#include "morvane/classes/phase_tap_changer_linear.hpp"
#include "morvane/classes/phase_tap_changer_symmetrical.hpp"
#include "morvane/classes/phase_tap_changer_tabular.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/sv_shunt_compensator_sections.hpp"
#include "morvane/classes/sv_status.hpp"
#include "morvane/classes/sv_switch.hpp"
#include "morvane/classes/sv_tap_step.hpp"
#include "morvane/classes/sv_voltage.hpp"
#include "morvane/classes/switch.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/topological_island.hpp"
#include "morvane/seeded_hash.hpp"

namespace dravelin::rules::common_solved_mas {

namespace {

using morvane::CimElement;
using morvane::LinearShuntCompensator;
using morvane::NonlinearShuntCompensator;
using morvane::PhaseTapChangerAsymmetrical;
using morvane::PhaseTapChangerLinear;
using morvane::PhaseTapChangerSymmetrical;
using morvane::PhaseTapChangerTabular;
using morvane::PowerTransformerEnd;
using morvane::RatioTapChanger;
using morvane::RegulatingControl;
using morvane::ShuntCompensator;
using morvane::SvShuntCompensatorSections;
using morvane::SvStatus;
using morvane::SvSwitch;
using morvane::SvTapStep;
using morvane::SvVoltage;
using morvane::Switch;
using morvane::SynchronousMachine;
using morvane::TapChanger;
using morvane::TapChangerControl;
using morvane::Terminal;
using morvane::TopologicalIsland;

// Keyed by views into the dataset, which the rules only read: building them allocates no key.
using NodeToIsland = ViewMap<std::string_view>;
// Equipment reference key -> the node reference keys of its terminals that carry a node, in
// list order. The keys are dealt by hash into groups, each a table of its own, so that the groups
// are built at once (each key's nodes lie in one group, in list order).
class EquipmentToNodes {
public:
    static constexpr unsigned kGroupBits = 3;
    static constexpr std::size_t kGroups = std::size_t{1} << kGroupBits;
    static std::size_t group_of(std::string_view key) {
        return morvane::hash_bytes(key, morvane::process_hash_seed()) >> (64 - kGroupBits);
    }
    std::optional<std::span<const std::string_view>> find(std::string_view key) const {
        return groups_[group_of(key)].find(key);
    }
    KeyedRuns<std::string_view>& group(std::size_t g) { return groups_[g]; }
    const KeyedRuns<std::string_view>& group(std::size_t g) const { return groups_[g]; }

private:
    std::array<KeyedRuns<std::string_view>, kGroups> groups_;
};

// Reference key of TapChanger.TransformerEnd: RatioTapChanger and PhaseTapChanger declare it each.
template <class T>
void visit_tap_changers_of(const CimDataset& ds, auto& f) {
    for_each_exact<T>(ds, [&](std::string_view mrid, const T& tc) {
        f(mrid, class_name_of<T>(), static_cast<const TapChanger&>(tc), tc.transformer_end);
    });
}

// The five tap-changer classes, in the module's order:
// f(mrid, class name, const TapChanger&, const optional<MridRef>& transformer end).
template <class F>
void for_each_tap_changer(const CimDataset& ds, F&& f) {
    visit_tap_changers_of<RatioTapChanger>(ds, f);
    visit_tap_changers_of<PhaseTapChangerLinear>(ds, f);
    visit_tap_changers_of<PhaseTapChangerSymmetrical>(ds, f);
    visit_tap_changers_of<PhaseTapChangerAsymmetrical>(ds, f);
    visit_tap_changers_of<PhaseTapChangerTabular>(ds, f);
}

// An element read as one of the five tap-changer classes (tried in the module's order).
const TapChanger* as_tap_changer(const CimElement& element, std::string_view& class_name) {
    auto try_one = [&]<class T>(const T*) -> const TapChanger* {
        const T* tc = downcast_exact<T>(element);
        if (tc == nullptr) return nullptr;
        class_name = class_name_of<T>();
        return tc;
    };
    if (auto* tc = try_one(static_cast<const RatioTapChanger*>(nullptr))) return tc;
    if (auto* tc = try_one(static_cast<const PhaseTapChangerLinear*>(nullptr))) return tc;
    if (auto* tc = try_one(static_cast<const PhaseTapChangerSymmetrical*>(nullptr))) return tc;
    if (auto* tc = try_one(static_cast<const PhaseTapChangerAsymmetrical*>(nullptr))) return tc;
    return try_one(static_cast<const PhaseTapChangerTabular*>(nullptr));
}

// Node reference key -> mRID of the island that lists it; a node listed twice keeps the
// island met last.
NodeToIsland build_tn_to_island(const CimDataset& ds) {
    NodeToIsland map;
    for_each_exact<TopologicalIsland>(ds, [&](std::string_view mrid, const TopologicalIsland& island) {
        for (const morvane::Text& node : island.topological_nodes) slot(map, strip_ref(node)) = mrid;
    });
    return map;
}

// What part `part` of `parts` of the call's terminal list (consecutive ranges) finds for
// EquipmentToNodes: (equipment key, node key) of each terminal that carries a node, in list order,
// dealt into the group of the equipment key (met[group]).
using TerminalNodesMet = std::vector<std::pair<std::string_view, std::string_view>>;
void equipment_nodes_part(const CimDataset& ds, std::size_t part, std::size_t parts,
                          std::array<TerminalNodesMet, EquipmentToNodes::kGroups>& met) {
    const std::span<pelmost::StoredObject* const> slots = objects_of_class(ds, "Terminal").slots();
    const auto [begin, end] = part_range(slots.size(), part, parts);
    for_each_exact_in_slots<Terminal>(
        slots.subspan(begin, end - begin), 1, [&](std::size_t, const pelmost::StoredObject&, const Terminal& terminal) {
            if (!terminal.conducting_equipment || !terminal.topological_node) return;
            const std::string_view equipment = strip_ref(*terminal.conducting_equipment);
            met[EquipmentToNodes::group_of(equipment)].emplace_back(equipment, strip_ref(*terminal.topological_node));
        });
}

bool energized(const EquipmentToNodes& equipment_nodes, const NodeToIsland& islands, std::string_view equipment) {
    const std::optional<std::span<const std::string_view>> nodes = equipment_nodes.find(equipment);
    if (!nodes) return false;
    return std::any_of(nodes->begin(), nodes->end(), [&](std::string_view node) { return islands.contains(node); });
}

// The reference keys that the objects of a state-variable class name.
template <class T, class Member>
ViewSet instance_set(const CimDataset& ds, Member member) {
    ViewSet keys;
    for_each_exact<T>(ds, [&](std::string_view, const T& sv) {
        if (const auto& ref = sv.*member) keys.emplace(strip_ref(*ref));
    });
    return keys;
}

// What several rules of the module derive from the same dataset (the island of each node, the
// nodes of each piece of equipment, the equipment an SvStatus names), built once by the first
// rule that needs it while the others that need it wait, and then only read. The rules of one
// parts() list share one Derived and are all given the same dataset.
class Derived {
public:
    const NodeToIsland& islands(const CimDataset& ds) {
        std::call_once(islands_once_, [&] { islands_ = build_tn_to_island(ds); });
        return islands_;
    }
    // equipment_nodes is made by parts that parts() runs as parts of their own, begun with the
    // costly ones: the walk over the terminals cut into kTerminalParts, then each group of the
    // map (and the group's energized equipment without a status); the first rule that asks for
    // the map does what is not yet begun, while the others that ask wait.
    static constexpr std::size_t kTerminalParts = 4;
    static constexpr std::size_t kGroups = EquipmentToNodes::kGroups;
    void walk_terminals(const CimDataset& ds, std::size_t part) {
        std::call_once(terminals_once_[part], [&] {
            std::array<TerminalNodesMet, kGroups> met;
            equipment_nodes_part(ds, part, kTerminalParts, met);
            for (std::size_t g = 0; g < kGroups; ++g) terminals_met_[g][part] = std::move(met[g]);
        });
    }
    void build_group(const CimDataset& ds, std::size_t g) {
        std::call_once(group_once_[g], [&] {
            for (std::size_t part = 0; part < kTerminalParts; ++part) walk_terminals(ds, part);
            KeyedRuns<std::string_view>& runs = equipment_nodes_.group(g);
            runs = KeyedRuns<std::string_view>(terminals_met_[g]);
            std::vector<TerminalNodesMet>().swap(terminals_met_[g]);
            // The group's energized equipment without a status (missing_statuses joins them).
            std::vector<std::string_view>& missing = missing_in_group_[g];
            missing.clear();
            const NodeToIsland& nodes_in_islands = islands(ds);
            if (nodes_in_islands.empty()) return;
            const ViewSet& with_status = statuses(ds);
            for (const auto& [equipment, run] : runs.runs()) {
                const std::span<const std::string_view> nodes = runs.values_of(run);
                if (!with_status.contains(equipment) &&
                    std::any_of(nodes.begin(), nodes.end(),
                                [&](std::string_view node) { return nodes_in_islands.contains(node); })) {
                    missing.push_back(equipment);
                }
            }
        });
    }
    const EquipmentToNodes& equipment_nodes(const CimDataset& ds) {
        for (std::size_t g = 0; g < kGroups; ++g) build_group(ds, g);
        return equipment_nodes_;
    }
    explicit Derived(std::shared_ptr<SharedEntries> entries) : entries_(std::move(entries)) {}
    const EntryList& entries(const CimDataset& ds) { return entries_->of(ds); }
    const ViewSet& statuses(const CimDataset& ds) {
        std::call_once(statuses_once_,
                       [&] { statuses_ = instance_set<SvStatus>(ds, &SvStatus::conducting_equipment); });
        return statuses_;
    }
    // The energized equipment without a status: the keys of the equipment whose terminals carry a
    // node of an island and that no SvStatus names, in mRID order and as a set. Both status rules
    // report from it. Without islands nothing is energized, and neither the statuses nor the
    // equipment's nodes are read.
    struct MissingStatuses {
        std::vector<std::string_view> sorted;
        ViewSet set;
    };
    const MissingStatuses& missing_statuses(const CimDataset& ds) {
        std::call_once(missing_once_, [&] {
            if (islands(ds).empty()) return;
            equipment_nodes(ds);
            MissingStatuses missing;
            for (std::vector<std::string_view>& some : missing_in_group_) {
                missing.sorted.insert(missing.sorted.end(), some.begin(), some.end());
                std::vector<std::string_view>().swap(some);
            }
            // The keys are unique, so the order is the one the whole map sorted by mRID gives.
            pelmost::sort_by_text(
                missing.sorted, [](std::string_view key) { return key; }, 1);
            for (const std::string_view equipment : missing.sorted) missing.set.insert(equipment);
            missing_ = std::move(missing);
        });
        return missing_;
    }

private:
    std::shared_ptr<SharedEntries> entries_;
    std::once_flag islands_once_, statuses_once_, missing_once_;
    std::array<std::once_flag, kTerminalParts> terminals_once_;
    std::array<std::once_flag, kGroups> group_once_;
    // terminals_met_[group][part]: what each walk part found for each group.
    std::array<std::vector<TerminalNodesMet>, kGroups> terminals_met_ = [] {
        std::array<std::vector<TerminalNodesMet>, kGroups> met;
        for (std::vector<TerminalNodesMet>& group : met) group.resize(kTerminalParts);
        return met;
    }();
    std::array<std::vector<std::string_view>, kGroups> missing_in_group_;
    NodeToIsland islands_;
    EquipmentToNodes equipment_nodes_;
    ViewSet statuses_;
    MissingStatuses missing_;
};

// Whether the call tells where a machine is connected: an equipment document described the
// machine (its terminals name it there) and, when the call has terminals of it, a topology
// document described one of them (it gives their nodes). Otherwise the machine may be connected
// anywhere, the angle-reference node included. Answered for several machines at once, with one
// walk over the terminals for all of them: known[i] for machines[i].
std::vector<bool> connections_known(const CimDataset& ds, std::span<const std::string_view> machines) {
    struct Terminals {
        bool any = false;     // the call has terminals of the machine
        bool placed = false;  // a topology document described one of them
    };
    ViewMap<Terminals> described;  // the machines an equipment document described
    for (const std::string_view machine : machines) {
        const CimEntry* entry = entry_of(ds, machine);
        if (entry != nullptr && described_in(*entry, "EQ")) described.try_emplace(machine);
    }
    if (!described.empty()) {
        for (const auto& [mrid, terminal_entry] : objects_of_class(ds, "Terminal")) {
            const Terminal* terminal = downcast_exact<Terminal>(&terminal_entry);
            if (terminal == nullptr || !terminal->conducting_equipment) continue;
            Terminals* of = lookup(described, strip_ref(*terminal->conducting_equipment));
            if (of == nullptr) continue;
            of->any = true;
            if (described_in(terminal_entry, "TP")) of->placed = true;
        }
    }
    std::vector<bool> known;
    known.reserve(machines.size());
    for (const std::string_view machine : machines) {
        const Terminals* of = lookup(described, machine);
        known.push_back(of != nullptr && (!of->any || of->placed));
    }
    return known;
}

// Group 1: the machines of highest reference priority are unique and on an angle-reference node.
// A machine whose connection no file of the call gives is not reported as unconnected.
void check_angle_reference(const CimDataset& ds, Derived& derived, Violations& out) {
    ViewSet angle_nodes;
    for_each_exact<TopologicalIsland>(ds, [&](std::string_view, const TopologicalIsland& island) {
        if (island.angle_ref_topological_node) angle_nodes.emplace(strip_ref(*island.angle_ref_topological_node));
    });
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::vector<const morvane::Text*> machines;
    for_each_exact<SynchronousMachine>(ds, [&](const morvane::Text& mrid, const SynchronousMachine& machine) {
        if (!machine.reference_priority || *machine.reference_priority <= 0) return;
        std::int64_t priority = *machine.reference_priority;
        if (priority < best) {
            best = priority;
            machines.clear();
        }
        if (priority == best) machines.push_back(&mrid);
    });
    if (machines.empty()) return;
    constexpr std::string_view kRule = "sm456:Model-angleReference";
    constexpr std::string_view kName = "C:456:SSH:NA:angleReference";
    if (machines.size() > 1) {
        out.push_back(make_violation("global",
                                     RuleTexts{.rule_id = kRule,
                                               .class_ = "SynchronousMachine",
                                               .property = "referencePriority",
                                               .severity = kViolation,
                                               .name = kName},
                                     "Multiple machines with highest SynchronousMachine.referencePriority found."));
    }
    const EquipmentToNodes& equipment_nodes = derived.equipment_nodes(ds);
    // The machines on no angle-reference node, in order; of those, the ones whose connection the
    // call gives are reported.
    std::vector<std::string_view> unconnected;
    for (const morvane::Text* mrid : machines) {
        const std::optional<std::span<const std::string_view>> nodes = equipment_nodes.find(*mrid);
        bool connected = nodes && std::any_of(nodes->begin(), nodes->end(),
                                              [&](std::string_view node) { return angle_nodes.contains(node); });
        if (!connected) unconnected.push_back(*mrid);
    }
    if (unconnected.empty()) return;
    const std::vector<bool> known = connections_known(ds, unconnected);
    for (std::size_t i = 0; i < unconnected.size(); ++i) {
        if (!known[i]) continue;
        const std::string_view mrid = unconnected[i];
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = kRule,
                                               .class_ = "SynchronousMachine",
                                               .property = "referencePriority",
                                               .severity = kViolation,
                                               .name = kName},
                                     "The SynchronousMachine with highest priority is not connected to a "
                                     "TopologicalIsland.AngleRefTopologicalNode."));
    }
}

// The walk over every object's references is cut into this many parts.
constexpr std::size_t kDanglingParts = 8;
// The guessed cost of one of them (see weighted()): a look-up in the dataset's table for each
// reference of an eighth of the objects.
constexpr unsigned kDanglingPartWeight = 4;

// Whether a reference value that names no object is a member of an enumeration that the schema
// lists as a class of its own, holding nothing but an identifier ("LimitKind.patl" of
// OperationalLimitType.kind, "SVCControlMode.reactivePower" of StaticVarCompensator.sVCControlMode):
// such a value names that member, the way the writer and the query adapter resolve it.
bool enumeration_class_member(std::string_view key) {
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) return false;
    const morvane::ClassInfo* info = morvane::find_class(key.substr(0, dot));
    return info != nullptr && info->parent == morvane::kNoClass && info->own_fields.empty();
}

// The finding of a reference to `key` that names no object: the class and property of the
// reference are the owner's.
constexpr RuleTexts kDanglingReference{
    .rule_id = "sm600:All-DanglingReferences", .severity = kViolation, .name = "C:600:ALL:NA:FBOD4"};

// Per class (by id): the reference fields of its chain of classes, in the order the chain is walked
// (its own fields first, then each ancestor's), worked out once per process.
const std::vector<std::vector<const morvane::FieldInfo*>>& reference_fields() {
    static const std::vector<std::vector<const morvane::FieldInfo*>> fields = [] {
        std::vector<std::vector<const morvane::FieldInfo*>> all(morvane::all_classes().size());
        for (const morvane::ClassInfo& cls : morvane::all_classes()) {
            for (morvane::ClassId id = cls.id; id != morvane::kNoClass;) {
                const morvane::ClassInfo& info = morvane::class_info(id);
                for (const morvane::FieldInfo& field : info.own_fields) {
                    if (field.kind == morvane::FieldKind::Ref || field.kind == morvane::FieldKind::RefList) {
                        all[cls.id].push_back(&field);
                    }
                }
                id = info.parent;
            }
        }
        return all;
    }();
    return fields;
}

// One reference of the walk, waiting for its look-up.
struct PendingReference {
    std::string_view owner;
    const CimElement* element;  // the owner's, whose class a finding names
    std::string_view property;
};

// The references of this many objects are looked up together, so that the look-ups overlap.
constexpr std::size_t kDanglingBatchObjects = 64;

// Group 2: every reference an object's class holds, across its chain of classes, must name an
// object of the dataset, whatever its text looks like: "_a1" as the reader keeps it, "#_a1", a
// "urn:uuid:" model identifier of a header. Enumeration values are not references; the schema's
// field kind tells them apart, never the text (and the values of the two reference fields whose
// values are members of an enumeration class are told apart by that class). An object of a model
// left out of the call is not in the dataset, so a reference to it is reported. The references
// of a run of objects are looked up at once (CimDataset::contains_each) and reported in the order
// of the walk; a reference that names an object allocates nothing.
// This part covers the entries at positions [begin, end).
void check_dangling_references(const CimDataset& ds, const EntryList& entries, std::size_t begin, std::size_t end,
                               Violations& out) {
    std::vector<std::string_view> keys;
    std::vector<PendingReference> references;
    std::unique_ptr<bool[]> found;
    std::size_t found_room = 0;
    // A reference's text is asked for as it is met and read once the batch is settled, when it
    // has arrived: reading it at once waited on memory for nearly every reference.
    auto add = [&](std::string_view owner, const CimElement& element, std::string_view property,
                   std::string_view value) {
        if (value.empty()) return;
        prefetch_hint(value.data());
        keys.push_back(value);
        references.push_back(PendingReference{owner, &element, property});
    };
    auto settle = [&] {
        std::size_t kept = 0;
        for (std::size_t r = 0; r < keys.size(); ++r) {
            const std::string_view key = strip_ref(keys[r]);
            if (key.empty()) continue;
            keys[kept] = key;
            references[kept] = references[r];
            ++kept;
        }
        keys.resize(kept);
        references.resize(kept);
        if (found_room < keys.size()) {
            found_room = std::max(keys.size(), 2 * found_room);
            found = std::make_unique<bool[]>(found_room);
        }
        ds.contains_each(keys, std::span<bool>(found.get(), keys.size()));
        for (std::size_t r = 0; r < keys.size(); ++r) {
            if (found[r] || enumeration_class_member(keys[r])) continue;
            const PendingReference& ref = references[r];
            RuleTexts texts = kDanglingReference;
            texts.class_ = ref.element->type_name();
            texts.property = ref.property;
            out.push_back(make_violation(ref.owner, texts, format_message("Dangling reference to '{}'.", keys[r])));
        }
        keys.clear();
        references.clear();
    };
    const std::vector<std::vector<const morvane::FieldInfo*>>& fields = reference_fields();
    for (std::size_t i = begin; i < end; ++i) {
        entries.prefetch_ahead(i);
        const auto& [key, entry] = entries[i];
        if (!entry.element) continue;
        const CimElement& element = *entry.element;
        const morvane::ClassId id = element.class_id();
        if (id != morvane::kNoClass && id < fields.size()) {
            for (const morvane::FieldInfo* field : fields[id]) {
                if (field->kind == morvane::FieldKind::Ref) {
                    const auto& value = morvane::field_ref<std::optional<morvane::Text>>(element, *field);
                    if (value) add(key, element, field->key, *value);
                } else {
                    for (const morvane::Text& value : morvane::field_ref<morvane::TextList>(element, *field)) {
                        add(key, element, field->key, value);
                    }
                }
            }
        }
        if ((i - begin + 1) % kDanglingBatchObjects == 0) settle();
    }
    settle();
}

// Whether equipment regulates: its controlEnabled holds and its control, when the reference names
// an object of the control's class, is enabled (a reference naming nothing else leaves the answer to
// controlEnabled). Unknown when that control has no enabled and no steady-state document described
// it: no file of the call says whether it is enabled.
template <class Control>
std::optional<bool> regulating(const CimDataset& ds, const std::optional<bool>& control_enabled,
                               const std::optional<morvane::Text>& control_ref) {
    if (!is_true(control_enabled)) return false;
    if (!control_ref) return true;
    const CimEntry* entry = find_entry(ds, strip_ref(*control_ref));
    const Control* control = downcast_exact<Control>(entry);
    if (control == nullptr) return true;
    if (!control->enabled && !described_in(*entry, "SSH")) return std::nullopt;
    return is_true(control->enabled);
}

// The steady-state value a solved value is compared with, or nothing when the comparison does not
// apply: the equipment regulates, or it is unknown whether it does, or no file of the call gives
// the value (the equipment has none and no steady-state document described it). A steady-state
// document that describes the equipment without the value gives 0.
std::optional<double> hypothesis_value(const CimEntry& entry, const std::optional<double>& value,
                                       const std::optional<bool>& regulates) {
    if (regulates.value_or(true)) return std::nullopt;
    if (!value && !described_in(entry, "SSH")) return std::nullopt;
    return value.value_or(0.0);
}

// Group 3: the solved tap position of a non-regulating tap changer equals its step.
void check_tap_step_positions(const CimDataset& ds, Violations& out) {
    for_each_exact<SvTapStep>(ds, [&](std::string_view, const SvTapStep& sv) {
        if (!sv.tap_changer) return;
        std::string_view key = strip_ref(*sv.tap_changer);
        double position = sv.position.value_or(0.0);
        const CimEntry* entry = find_entry(ds, key);
        if (entry == nullptr || !entry->element) return;
        std::string_view class_name;
        const TapChanger* tc = as_tap_changer(*entry->element, class_name);
        if (tc == nullptr) return;
        const std::optional<double> step = hypothesis_value(
            *entry, tc->step, regulating<TapChangerControl>(ds, tc->control_enabled, tc->tap_changer_control));
        if (!step || position == *step) return;
        out.push_back(
            make_violation(std::string(key),
                           RuleTexts{.rule_id = "sm600:SvTapStep.position-SV__4",
                                     .class_ = class_name,
                                     .property = "TapChanger.step",
                                     .severity = kViolation,
                                     .name = "C:600:SV:SvTapStep.position:SV__4"},
                           format_message("SvTapStep.position ({}) is not the same as TapChanger.step ({}) for "
                                          "non-regulating TapChanger.",
                                          position, *step)));
    });
}

// Group 4: the solved section count of an in-service, non-regulating shunt compensator equals
// its sections.
void check_shunt_sections(const CimDataset& ds, Violations& out) {
    // Only the statuses of the compensators that solved sections name are read: the call's
    // statuses are mostly those of other equipment. A compensator's last status counts.
    ViewSet compensators;
    for_each_exact<SvShuntCompensatorSections>(ds, [&](std::string_view, const SvShuntCompensatorSections& sv) {
        if (sv.shunt_compensator) compensators.insert(strip_ref(*sv.shunt_compensator));
    });
    ViewMap<bool> in_service;
    if (!compensators.empty()) {
        for_each_exact<SvStatus>(ds, [&](std::string_view, const SvStatus& status) {
            if (!status.conducting_equipment) return;
            const std::string_view equipment = strip_ref(*status.conducting_equipment);
            if (compensators.contains(equipment)) slot(in_service, equipment) = is_true(status.in_service);
        });
    }
    for_each_exact<SvShuntCompensatorSections>(ds, [&](std::string_view, const SvShuntCompensatorSections& sv) {
        if (!sv.shunt_compensator) return;
        std::string_view key = strip_ref(*sv.shunt_compensator);
        double solved = sv.sections.value_or(0.0);
        const CimEntry* entry = find_entry(ds, key);
        if (entry == nullptr || !entry->element) return;
        const ShuntCompensator* sc = downcast_exact<LinearShuntCompensator>(*entry->element);
        std::string_view class_name = "LinearShuntCompensator";
        if (sc == nullptr) {
            sc = downcast_exact<NonlinearShuntCompensator>(*entry->element);
            class_name = "NonlinearShuntCompensator";
        }
        if (sc == nullptr) return;
        const bool* status = lookup(in_service, key);
        if (status == nullptr || !*status) return;
        const std::optional<double> sections = hypothesis_value(
            *entry, sc->sections, regulating<RegulatingControl>(ds, sc->control_enabled, sc->regulating_control));
        if (!sections || solved == *sections) return;
        out.push_back(
            make_violation(std::string(key),
                           RuleTexts{.rule_id = "sm600:SvShuntCompensatorSections.sections-SV__4",
                                     .class_ = class_name,
                                     .property = "ShuntCompensator.sections",
                                     .severity = kViolation,
                                     .name = "C:600:SV:SvShuntCompensatorSections.sections:SV__4"},
                           format_message("SvShuntCompensatorSections.sections ({}) is not the same as "
                                          "ShuntCompensator.sections ({}) for non-regulating ShuntCompensator.",
                                          solved, *sections)));
    });
}

// Group 5, in three parts run one after the other or at once (their findings joined in this
// order): SvVoltage for energized nodes, SvSwitch for energized retained switches, SvStatus for
// energized conducting equipment.
void check_voltage_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    // What only this part reads is gathered before it asks for what another part may be building.
    ViewSet voltages = instance_set<SvVoltage>(ds, &SvVoltage::topological_node);
    const NodeToIsland& islands = derived.islands(ds);
    for (const auto& [node, island] : in_key_order(islands)) {
        if (voltages.contains(node)) continue;
        out.push_back(
            make_violation(std::string(node),
                           RuleTexts{.rule_id = "sm600:SvVoltage-SV__4",
                                     .class_ = "TopologicalNode",
                                     .property = "rdf:type",
                                     .severity = kViolation,
                                     .name = "C:600:SV:SvVoltage:SV__4"},
                           format_message("SvVoltage is not instantiated for energized TopologicalNode part of "
                                          "island {}.",
                                          island)));
    }
}

void check_switch_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    ViewSet switches = instance_set<SvSwitch>(ds, &SvSwitch::switch_);
    const NodeToIsland& islands = derived.islands(ds);
    const EquipmentToNodes& equipment_nodes = derived.equipment_nodes(ds);
    for_each_exact<Switch>(ds, [&](std::string_view mrid, const Switch& sw) {
        if (!is_true(sw.retained) || !is_true(sw.in_service)) return;
        if (!energized(equipment_nodes, islands, mrid) || switches.contains(std::string_view(mrid))) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "sm600:SvSwitch-SV__4",
                                               .class_ = "Switch",
                                               .property = "rdf:type",
                                               .severity = kViolation,
                                               .name = "C:600:SV:SvSwitch:SV__4"},
                                     "SvSwitch not instantiated for energized retained Switch."));
    });
}

void check_energized_status_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    for (const std::string_view equipment : derived.missing_statuses(ds).sorted) {
        const morvane::CimElement* element = ds.find_element(equipment);
        std::string_view class_name = element != nullptr ? element->type_name() : "ConductingEquipment";
        out.push_back(make_violation(std::string(equipment),
                                     RuleTexts{.rule_id = "sm600:SvStatus-SV__4",
                                               .class_ = class_name,
                                               .property = "rdf:type",
                                               .severity = kViolation,
                                               .name = "C:600:SV:SvStatus:SV__4"},
                                     "SvStatus is not instantiated for energized ConductingEquipment."));
    }
}

// Group 6: SvStatus for the energized equipment of the listed classes: a listed object is reported
// when it is energized and has no status, that is when it is among the missing statuses.
void check_status_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    const ViewSet& missing = derived.missing_statuses(ds).set;
    if (missing.empty()) return;
    for (std::string_view class_name : {"SynchronousMachine", "AsynchronousMachine", "EnergyConsumer", "ConformLoad",
                                        "NonConformLoad", "ACLineSegment", "Breaker", "Disconnector",
                                        "ExternalNetworkInjection", "EquivalentInjection", "PowerTransformer"}) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (!missing.contains(std::string_view(mrid))) continue;
            out.push_back(make_violation(mrid,
                                         RuleTexts{.rule_id = "sm600:SvStatus-SV__4",
                                                   .class_ = class_name,
                                                   .property = "rdf:type",
                                                   .severity = kViolation,
                                                   .name = "C:600:SV:SvStatus:SV__4"},
                                         "SvStatus is not instantiated for a ConductingEquipment connected to a "
                                         "TopologicalNode which is referenced by a TopologicalIsland."));
        }
    }
}

// Group 7: SvShuntCompensatorSections for energized shunt compensators.
void check_shunt_section_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    ViewSet sections = instance_set<SvShuntCompensatorSections>(ds, &SvShuntCompensatorSections::shunt_compensator);
    const NodeToIsland& islands = derived.islands(ds);
    const EquipmentToNodes& equipment_nodes = derived.equipment_nodes(ds);
    for (std::string_view class_name : {"LinearShuntCompensator", "NonlinearShuntCompensator"}) {
        for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
            if (sections.contains(std::string_view(mrid)) || !energized(equipment_nodes, islands, mrid)) continue;
            out.push_back(
                make_violation(mrid,
                               RuleTexts{.rule_id = "sm600:SvShuntCompensatorSections-SV__4",
                                         .class_ = class_name,
                                         .property = "rdf:type",
                                         .severity = kViolation,
                                         .name = "C:600:SV:SvShuntCompensatorSections:SV__4"},
                               "SvShuntCompensatorSections is not instantiated for an energized ShuntCompensator."));
        }
    }
}

// Group 8: SvTapStep for tap changers energized through their transformer end.
void check_tap_step_instances(const CimDataset& ds, Derived& derived, Violations& out) {
    ViewMap<std::string_view> end_terminal;
    for_each_exact<PowerTransformerEnd>(ds, [&](std::string_view mrid, const PowerTransformerEnd& end) {
        if (end.terminal) slot(end_terminal, mrid) = strip_ref(*end.terminal);
    });
    // Only the node of a transformer end's terminal is read: the terminals the ends name are
    // looked up, not found among every terminal.
    ViewMap<std::string_view> terminal_node;
    for (const auto& [end, key] : end_terminal) {
        const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, key));
        if (terminal != nullptr && terminal->topological_node) {
            slot(terminal_node, key) = strip_ref(*terminal->topological_node);
        }
    }
    ViewSet steps = instance_set<SvTapStep>(ds, &SvTapStep::tap_changer);
    const NodeToIsland& islands = derived.islands(ds);
    for_each_tap_changer(ds, [&](std::string_view mrid, std::string_view class_name, const TapChanger&,
                                 const std::optional<morvane::Text>& transformer_end) {
        if (!transformer_end) return;
        const std::string_view* terminal = lookup(end_terminal, strip_ref(*transformer_end));
        if (terminal == nullptr) return;
        const std::string_view* node = lookup(terminal_node, *terminal);
        if (node == nullptr || !islands.contains(*node)) return;
        if (steps.contains(std::string_view(mrid))) return;
        out.push_back(make_violation(mrid,
                                     RuleTexts{.rule_id = "sm600:SvTapStep-SV__4",
                                               .class_ = class_name,
                                               .property = "rdf:type",
                                               .severity = kViolation,
                                               .name = "C:600:SV:SvTapStep:SV__4"},
                                     "SvTapStep is not instantiated for an energized TapChanger."));
    });
}

}  // namespace

// Group 9: enabled controls of one mode at one terminal agree on their target; the target of
// the smallest mRID is the reference.
Violations check_regulating_control_contradictory(const CimDataset& ds) {
    Violations out;
    std::unordered_map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, double>>, RulePairHash>
        groups;
    for_each_exact<RegulatingControl>(ds, [&](std::string_view mrid, const RegulatingControl& control) {
        if (!is_true(control.enabled) || !control.terminal || !control.mode) return;
        groups[{std::string(strip_ref(*control.terminal)), std::string(*control.mode)}].emplace_back(
            mrid, control.target_value.value_or(0.0));
    });
    for (const auto& [point, members] : in_key_order(groups)) {
        if (members.size() < 2) continue;
        auto sorted = members;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        double reference = sorted.front().second;
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i].second == reference) continue;
            out.push_back(
                make_violation(sorted[i].first,
                               RuleTexts{.rule_id = "sm6002:RegulatingControl-samePoint",
                                         .class_ = "RegulatingControl",
                                         .property = "RegulatingControl.targetValue",
                                         .severity = kViolation,
                                         .name = "C:452:EQ:RegulatingControl:samePoint"},
                               format_message("Enabled RegulatingControl-s of the same type associated with the same "
                                              "TopologicalNode have different target values. RegulatingControl "
                                              "ID: {}.",
                                              sorted[i].first)));
        }
    }
    return out;
}

// Group 10: an enabled control and the machines and tap changers that execute it lie in one
// topological island.
namespace {

Violations regulating_control_same_island(const CimDataset& ds, Derived& derived) {
    Violations out;
    StringMap<std::vector<std::string>> control_machines;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        if (machine.regulating_control)
            slot(control_machines, strip_ref(*machine.regulating_control)).emplace_back(mrid);
    });
    struct TapChangerRef {
        std::string mrid;
        std::string_view class_name;
        std::optional<std::string> end_key;
    };
    StringMap<std::vector<TapChangerRef>> control_tap_changers;
    for_each_tap_changer(ds, [&](std::string_view mrid, std::string_view class_name, const TapChanger& tc,
                                 const std::optional<morvane::Text>& transformer_end) {
        if (!tc.tap_changer_control) return;
        std::optional<std::string> end_key;
        if (transformer_end) end_key = std::string(strip_ref(*transformer_end));
        slot(control_tap_changers, strip_ref(*tc.tap_changer_control))
            .push_back({std::string(mrid), class_name, std::move(end_key)});
    });
    // The island of a terminal and the terminals of a machine are read only for the terminals
    // of the controls, of the machines they steer and of the tap changers' transformer ends: the
    // terminals that controls and ends name are looked up, and only the walk for the machines'
    // terminals reads every terminal.
    ViewSet wanted_terminals;
    for_each_exact<RegulatingControl>(ds, [&](std::string_view, const RegulatingControl& control) {
        if (control.terminal) wanted_terminals.insert(strip_ref(*control.terminal));
    });
    ViewSet wanted_machines;
    for (const auto& [control, machines] : control_machines) {
        for (const std::string& machine : machines) wanted_machines.insert(machine);
    }
    for (const auto& [control, tap_changers] : control_tap_changers) {
        for (const TapChangerRef& tc : tap_changers) {
            if (!tc.end_key) continue;
            const PowerTransformerEnd* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, *tc.end_key));
            if (end != nullptr && end->terminal) wanted_terminals.insert(strip_ref(*end->terminal));
        }
    }
    const NodeToIsland& islands = derived.islands(ds);
    ViewMap<std::string_view> terminal_island;
    auto place = [&](std::string_view mrid, const Terminal& terminal) {
        if (!terminal.topological_node) return;
        if (const std::string_view* island = lookup(islands, strip_ref(*terminal.topological_node))) {
            slot(terminal_island, mrid) = *island;
        }
    };
    for (const std::string_view key : wanted_terminals) {
        if (const Terminal* terminal = downcast_exact<Terminal>(find_entry(ds, key))) place(key, *terminal);
    }
    ViewMap<std::vector<std::string_view>> equipment_terminals;
    if (!wanted_machines.empty()) {
        for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& terminal) {
            if (!terminal.conducting_equipment) return;
            const std::string_view equipment = strip_ref(*terminal.conducting_equipment);
            if (!wanted_machines.contains(equipment)) return;
            slot(equipment_terminals, equipment).emplace_back(mrid);
            place(mrid, terminal);
        });
    }
    constexpr std::string_view kRule = "sm6002:RegulatingControl-point";
    constexpr std::string_view kName = "C:600:EQ:RegulatingControl:point";
    for_each_exact<RegulatingControl>(ds, [&](std::string_view mrid, const RegulatingControl& control) {
        if (!is_true(control.enabled) || !control.terminal) return;
        const std::string_view* controlled = lookup(terminal_island, strip_ref(*control.terminal));
        if (controlled == nullptr) return;
        if (const auto* machines = lookup(control_machines, mrid)) {
            for (const std::string& machine : *machines) {
                const std::vector<std::string_view>* terminals = lookup(equipment_terminals, machine);
                if (terminals == nullptr) continue;
                for (std::string_view terminal : *terminals) {
                    const std::string_view* island = lookup(terminal_island, terminal);
                    if (island == nullptr || *island == *controlled) continue;
                    out.push_back(make_violation(mrid,
                                                 RuleTexts{.rule_id = kRule,
                                                           .class_ = "RegulatingControl",
                                                           .property = "rdf:type",
                                                           .severity = kViolation,
                                                           .name = kName},
                                                 format_message("The controlled point and the controlling equipment "
                                                                "(SynchronousMachine {}) are not located in the same "
                                                                "TopologicalIsland.",
                                                                machine)));
                    break;
                }
            }
        }
        if (const auto* tap_changers = lookup(control_tap_changers, mrid)) {
            for (const TapChangerRef& tc : *tap_changers) {
                if (!tc.end_key) continue;
                const PowerTransformerEnd* end = downcast_exact<PowerTransformerEnd>(find_entry(ds, *tc.end_key));
                if (end == nullptr || !end->terminal) continue;
                const std::string_view* island = lookup(terminal_island, strip_ref(*end->terminal));
                if (island == nullptr || *island == *controlled) continue;
                out.push_back(
                    make_violation(mrid,
                                   RuleTexts{.rule_id = kRule,
                                             .class_ = "RegulatingControl",
                                             .property = "rdf:type",
                                             .severity = kViolation,
                                             .name = kName},
                                   format_message("The controlled point and the controlling equipment ({} {}) are "
                                                  "not located in the same TopologicalIsland.",
                                                  tc.class_name, tc.mrid)));
            }
        }
    });
    return out;
}

}  // namespace

Violations check_regulating_control_same_island(const CimDataset& ds) {
    Derived derived(std::make_shared<SharedEntries>());
    return regulating_control_same_island(ds, derived);
}

namespace {

// The walk over every object's references, cut into parts of consecutive entries; the part that
// ends last reports the findings of all in mRID order.
std::vector<Check> dangling_reference_parts(const std::shared_ptr<Derived>& derived) {
    std::vector<Check> parts;
    auto findings = std::make_shared<FindingsInKeyOrder>(kDanglingParts);
    for (std::size_t part = 0; part < kDanglingParts; ++part) {
        parts.emplace_back(weighted(
            [derived, findings, part](const CimDataset& ds) {
                const EntryList& entries = derived->entries(ds);
                const auto [begin, end] = part_range(entries.size(), part, kDanglingParts);
                Violations out;
                check_dangling_references(ds, entries, begin, end, out);
                return findings->hand_in(part, std::move(out));
            },
            kDanglingPartWeight));
    }
    return parts;
}

}  // namespace

std::vector<Check> dangling_reference_parts(std::shared_ptr<SharedEntries> entries) {
    return dangling_reference_parts(std::make_shared<Derived>(std::move(entries)));
}

std::vector<Check> parts() { return parts(std::make_shared<SharedEntries>()); }

std::vector<Check> parts(std::shared_ptr<SharedEntries> entries) {
    // The parts share what they derive from the dataset: each map is built once, by the first
    // part that needs it.
    auto derived = std::make_shared<Derived>(std::move(entries));
    auto with = [derived](void (*check)(const CimDataset&, Derived&, Violations&)) {
        return [derived, check](const CimDataset& ds) {
            Violations out;
            check(ds, *derived, out);
            return out;
        };
    };
    auto alone = [](void (*check)(const CimDataset&, Violations&)) {
        return [check](const CimDataset& ds) {
            Violations out;
            check(ds, out);
            return out;
        };
    };
    // What several rules wait for is made by parts of its own that report nothing, begun first:
    // the walk over the terminals for the equipment's nodes, the islands' nodes, the groups of the
    // equipment's nodes and the statuses.
    constexpr unsigned kPrepareWeight = 25;
    std::vector<Check> parts;
    for (std::size_t part = 0; part < Derived::kTerminalParts; ++part) {
        parts.push_back(
            preparing([derived, part](const CimDataset& ds) { derived->walk_terminals(ds, part); }, kPrepareWeight));
    }
    parts.push_back(preparing([derived](const CimDataset& ds) { derived->islands(ds); }, kPrepareWeight));
    for (std::size_t g = 0; g < Derived::kGroups; ++g) {
        parts.push_back(preparing([derived, g](const CimDataset& ds) { derived->build_group(ds, g); }, kPrepareWeight));
    }
    parts.push_back(preparing([derived](const CimDataset& ds) { derived->statuses(ds); }, kPrepareWeight));
    parts.emplace_back(weighted(with(check_angle_reference), 7));
    for (Check& part : dangling_reference_parts(derived)) parts.push_back(std::move(part));
    parts.emplace_back(alone(check_tap_step_positions));
    parts.emplace_back(weighted(alone(check_shunt_sections), 7));
    parts.emplace_back(weighted(with(check_voltage_instances), 4));
    parts.emplace_back(weighted(with(check_switch_instances), 4));
    parts.emplace_back(weighted(with(check_energized_status_instances), 6));
    parts.emplace_back(weighted(with(check_status_instances), 10));
    parts.emplace_back(with(check_shunt_section_instances));
    parts.emplace_back(weighted(with(check_tap_step_instances), 8));
    parts.emplace_back([](const CimDataset& ds) { return check_regulating_control_contradictory(ds); });
    parts.emplace_back(
        weighted([derived](const CimDataset& ds) { return regulating_control_same_island(ds, *derived); }, 24));
    return parts;
}

Violations validate(const CimDataset& ds) {
    Violations out;
    for (const Check& part : parts()) append_findings(out, part(ds));
    return out;
}

}  // namespace dravelin::rules::common_solved_mas
