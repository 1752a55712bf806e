/*
 * Looks up classes, tests inheritance and copies records, all driven by the class table from
 * all_classes(). A class id is an index into that table, and parent ids link each class to its
 * root. The inheritance test uses chains flattened on first use, while copying walks the parent
 * links directly.
 */
#include "morvane/schema.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane {

// The id must be a real class: kNoClass or another id outside the table is not caught here.
const ClassInfo& class_info(ClassId id) { return all_classes()[id]; }

const ClassInfo* find_class(std::string_view name) {
    auto classes = all_classes();
    // Binary search, so all_classes() must stay sorted by name. lower_bound may land on the next
    // greater name, hence the equality test below.
    auto it = std::lower_bound(classes.begin(), classes.end(), name,
                               [](const ClassInfo& c, std::string_view n) { return c.name < n; });
    if (it == classes.end() || it->name != name) return nullptr;
    return &*it;
}

namespace {

// Every class's chain, root first, in one table: a class's ancestor at depth d is
// chains[first[cls] + d], so telling whether a class embeds another is two reads.
struct Chains {
    std::vector<std::uint32_t> first;
    // Number of ancestors, 0 for a root class.
    std::vector<std::uint8_t> depth;
    std::vector<ClassId> chains;
    Chains() {
        const std::span<const ClassInfo> classes = all_classes();
        first.reserve(classes.size());
        depth.reserve(classes.size());
        for (const ClassInfo& info : classes) {
            first.push_back(static_cast<std::uint32_t>(chains.size()));
            depth.push_back(info.depth);
            // A class at depth 2 takes three slots: root, parent and itself.
            chains.resize(chains.size() + info.depth + 1u);
            // Walks from the class up to its root, writing each id at its own depth, which leaves
            // the chain root first. Depths must fall by one per parent to fill every slot.
            for (const ClassInfo* c = &info;; c = &classes[c->parent]) {
                chains[first.back() + c->depth] = c->id;
                if (c->depth == 0) break;
            }
        }
    }
};

const Chains& chains() {
    static const Chains table;
    return table;
}

}  // namespace

// A class counts as its own subclass. With cls at depth 3 and ancestor at depth 1, slot 1 of the
// chain of cls must hold ancestor. The depth test comes first because a deeper ancestor would read
// into the next class's chain.
bool is_same_or_subclass(ClassId cls, ClassId ancestor) {
    const Chains& t = chains();
    const std::uint8_t depth = t.depth[ancestor];
    return depth <= t.depth[cls] && t.chains[t.first[cls] + depth] == ancestor;
}

// Both elements must have field f. The type given to field_ref has to match what the kind is
// stored as, so a new kind needs its own case.
void copy_field(const CimElement& from, CimElement& to, const FieldInfo& f) {
    switch (f.kind) {
        case FieldKind::Text: field_ref<Text>(to, f) = field_ref<Text>(from, f); return;
        case FieldKind::Float:
            field_ref<std::optional<double>>(to, f) = field_ref<std::optional<double>>(from, f);
            return;
        case FieldKind::Integer:
            field_ref<std::optional<std::int64_t>>(to, f) = field_ref<std::optional<std::int64_t>>(from, f);
            return;
        case FieldKind::Boolean:
            field_ref<std::optional<bool>>(to, f) = field_ref<std::optional<bool>>(from, f);
            return;
        case FieldKind::Enum:
        case FieldKind::Ref: field_ref<std::optional<Text>>(to, f) = field_ref<std::optional<Text>>(from, f); return;
        case FieldKind::RefList:
        case FieldKind::TextList: field_ref<TextList>(to, f) = field_ref<TextList>(from, f); return;
    }
}

// The new record comes from the same class's make(), so every field walked exists on both sides.
// The id is copied separately, then each class up to the root contributes its own_fields.
std::unique_ptr<CimElement> copy_record(const CimElement& element) {
    std::unique_ptr<CimElement> copy = class_info(element.class_id()).make();
    copy->id = element.id;
    for (ClassId c = element.class_id(); c != kNoClass; c = class_info(c).parent) {
        for (const FieldInfo& f : class_info(c).own_fields) copy_field(element, *copy, f);
    }
    return copy;
}

}  // namespace morvane
