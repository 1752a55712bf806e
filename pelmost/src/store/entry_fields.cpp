// Not keeping a block beside an element that renders it exactly, and reading an entry's fields
// the same way whether its block was kept or not.
//
// A block read from a document lists its fields in document order, while an element renders
// them in the order of its class's fields, root class first. Readers of the fields see their
// order (the SPARQL store numbers terms as it meets them; a writer reports the first field it
// cannot write), so a block that is not kept leaves its order behind: the entry's field_order
// holds the sequence of its keys, null standing for the rendering's own order. Documents list
// the fields of a class in a handful of orders, so the entries of one order share one copy of
// it: each thread remembers the orders it met last and hands those out again. An order lives
// as long as the entries that name it, so what a dataset holds is freed with it, and whatever
// the process did before, every dataset's objects are stored the same way.
#include "pelmost/entry_fields.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/registry.hpp"
#include "runtime/thread_state.hpp"

namespace pelmost {
namespace {

// Each thread remembers the orders it met last, so that the objects of a class (which come one
// after another, mostly in one order) share one copy of their order.
struct RecentOrder {
    std::uint64_t hash = 0;
    SharedOrder order;
    KeysFacts facts;  // of its keys, worked out once for all the objects that share it
};
constexpr std::size_t kRecentSlots = 64;

// What a thread keeps between the calls below: the orders it met last, and the buffers each
// function reuses (one each, so that a function may call another).
struct FieldScratch {
    std::array<RecentOrder, kRecentSlots> recent{};
    FieldOrder order;
    FieldOrder joined;
    FieldOrder added;
    std::vector<const morvane::Name*> rendered_keys;
    std::vector<const morvane::Name*> filtered_keys;
    std::vector<const morvane::Name*> spare_keys;
    std::vector<const morvane::Name*> incoming_keys;
};
const runtime::ThreadState<FieldScratch> field_scratch;

// The thread's slot of an order of schema positions, holding its shared copy.
const RecentOrder& recent_order(const FieldOrder& order) {
    std::array<RecentOrder, kRecentSlots>& recent = field_scratch.get().recent;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint32_t at : order) {
        hash ^= at;
        hash *= 0x100000001b3ULL;
    }
    RecentOrder& slot = recent[hash % kRecentSlots];
    if (slot.order && slot.hash == hash && *slot.order == order) return slot;
    slot = RecentOrder{hash, SharedOrder::make(order), facts_of_keys(order)};
    return slot;
}

// The shared copy of an order of schema positions.
SharedOrder shared_order(const FieldOrder& order) { return recent_order(order).order; }

// The slot of the order of block's fields, null when it cannot be told by schema positions (a
// key outside the schema).
const RecentOrder* order_of(const morvane::RdfBlock& block) {
    FieldOrder& order = field_scratch.get().order;
    order.clear();
    for (const auto& [key, value] : block.fields) {
        const std::size_t at = key.schema_index();
        if (at == morvane::Name::kNotSchema || at > UINT32_MAX) return nullptr;
        order.push_back(static_cast<std::uint32_t>(at));
    }
    return &recent_order(order);
}

// Puts positions (of keys, or of anything moved along with them) into the recorded order
// `order`, as far as it goes: each position i takes the first item at or after it whose key is
// order[i]. key(item) gives an item's schema position.
template <class Item, class Key>
void put_in_order(std::vector<Item>& items, const FieldOrder& order, Key&& key) {
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < n && i < order.size(); ++i) {
        for (std::size_t j = i; j < n; ++j) {
            if (key(items[j]) == order[i]) {
                if (j != i) std::swap(items[i], items[j]);
                break;
            }
        }
    }
}

// The schema positions of keys, the rendered keys of an entry that keeps no block, in the
// entry's recorded order.
void rendered_order(const CimEntry& entry, const std::vector<const morvane::Name*>& keys, FieldOrder& out) {
    out.clear();
    for (const morvane::Name* key : keys) out.push_back(static_cast<std::uint32_t>(key->schema_index()));
    if (entry.field_order) put_in_order(out, *entry.field_order, [](std::uint32_t at) { return at; });
}

// Puts the entry's fields in the recorded order into block, which holds the element's rendering
// with what the entry's block kept put over it.
void finish_rendering(const CimEntry& entry, morvane::RdfBlock& block) {
    for (const auto& [key, value] : entry.block.fields) block.fields.insert_or_assign(key, value);
    block.repeated_fields = entry.block.repeated_fields;
    if (!entry.field_order) return;
    const FieldOrder& order = *entry.field_order;
    auto fields = block.fields.begin();
    const std::size_t n = block.fields.size();
    for (std::size_t i = 0; i < n && i < order.size(); ++i) {
        for (std::size_t j = i; j < n; ++j) {
            if (fields[static_cast<std::ptrdiff_t>(j)].first.schema_index() == order[i]) {
                if (j != i) std::swap(fields[static_cast<std::ptrdiff_t>(i)], fields[static_cast<std::ptrdiff_t>(j)]);
                break;
            }
        }
    }
}

// The element's rendering with what the entry's block kept put over it, in the recorded order.
morvane::RdfBlock render(const CimEntry& entry) {
    morvane::RdfBlock block = entry.element->to_block();
    finish_rendering(entry, block);
    return block;
}

// What stands for a block beside its element: the order its fields were read in, and the part
// of it the element does not render as it is (class name and id left empty).
struct Standing {
    SharedOrder order;
    KeysFacts facts;  // of the block's keys
    morvane::RdfBlock rest;
};

// How block can stand beside element without being kept whole, or nullopt when it must be kept.
std::optional<Standing> standing_for(const morvane::RdfBlock& block, const morvane::CimElement& element) {
    if (keeping_every_block()) return std::nullopt;
    if (block.class_name != element.type_name() || block.id != element.id) return std::nullopt;
    Standing standing;
    if (!morvane::renders_block(element, block)) {
        std::optional<morvane::FieldMap> rest = morvane::unrendered_fields(element, block);
        if (!rest) return std::nullopt;
        standing.rest.fields = std::move(*rest);
        standing.rest.repeated_fields = block.repeated_fields;
    }
    const RecentOrder* order = order_of(block);
    if (order == nullptr) return std::nullopt;
    standing.order = order->order;
    standing.facts = order->facts;
    return standing;
}

}  // namespace

namespace detail {
std::vector<const morvane::Name*>& spare_field_keys() { return field_scratch.get().spare_keys; }
}  // namespace detail

EntryFields::EntryFields(const CimEntry& entry) {
    if (block_kept(entry) || !entry.element) {
        kept_ = &entry.block;
    } else {
        rendered_.emplace(render(entry));
    }
}

morvane::RdfBlock copy_fields(const CimEntry& entry) {
    if (block_kept(entry) || !entry.element) return entry.block;
    return render(entry);
}

const morvane::RdfBlock& fields_into(const CimEntry& entry, morvane::RdfBlock& block) {
    if (block_kept(entry) || !entry.element) return entry.block;
    morvane::render_fields_into(*entry.element, block.fields);
    finish_rendering(entry, block);
    return block;
}

const morvane::RdfBlock& fields_into(const CimEntry& entry, morvane::RdfBlock& block, KeyFilter wanted, void* context) {
    if (block_kept(entry) || !entry.element) return entry.block;
    // The keys of the rendering in the order render() leaves them (the rendering's keys, those
    // the entry kept put over them, then the recorded order), before any value is rendered.
    std::vector<const morvane::Name*>& keys = field_scratch.get().filtered_keys;
    keys.clear();
    morvane::rendered_keys(*entry.element, keys);
    const std::size_t rendered = keys.size();
    for (const auto& [key, value] : entry.block.fields) {
        bool present = false;
        for (std::size_t i = 0; i < rendered && !present; ++i) present = *keys[i] == key;
        if (!present) keys.push_back(&key);
    }
    if (entry.field_order) {
        put_in_order(keys, *entry.field_order, [](const morvane::Name* key) { return key->schema_index(); });
    }
    block.fields.clear();
    for (const morvane::Name* key : keys) {
        if (!wanted(*key, context)) continue;
        if (const morvane::FieldValue* kept = entry.block.fields.find(*key)) {
            block.fields.emplace_new(*key, *kept);
        } else {
            morvane::render_field(*entry.element, *key, block.fields);
        }
    }
    block.repeated_fields = entry.block.repeated_fields;
    return block;
}

morvane::RdfBlock take_fields(CimEntry& entry) {
    if (block_kept(entry) || !entry.element) return std::move(entry.block);
    return render(entry);
}

morvane::RdfBlock& own_block(CimEntry& entry) {
    // Its fields are to change: what was known of them no longer holds.
    entry.plain_under = 0;
    if (!block_kept(entry) && entry.element) {
        entry.block = render(entry);
        entry.field_order.reset();
    }
    return entry.block;
}

CimEntry keep_block_unless_rendered(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element) {
    if (element) {
        if (std::optional<Standing> standing = standing_for(block, *element)) {
            // The element renders what was read: what the keys say stands for it.
            const std::uint16_t plain = plain_under(standing->facts, element->class_id());
            CimEntry entry{std::move(standing->rest), std::move(element), 0, 0, std::move(standing->order)};
            entry.plain_under = plain;
            return entry;
        }
    }
    return CimEntry{std::move(block), std::move(element)};
}

bool join_rendered(CimEntry& target, const CimEntry& incoming) {
    const auto stands_alone = [](const CimEntry& entry) {
        return entry.element && !block_kept(entry) && entry.block.fields.empty() && entry.block.repeated_fields.empty();
    };
    if (keeping_every_block() || !stands_alone(target) || !stands_alone(incoming) ||
        target.element->class_id() != incoming.element->class_id()) {
        return false;
    }
    // The joined block lists the stored keys in their order, then the incoming keys it did not
    // hold, in theirs.
    FieldScratch& scratch = field_scratch.get();
    FieldOrder& joined = scratch.joined;
    FieldOrder& added = scratch.added;
    std::vector<const morvane::Name*>& stored_keys = scratch.rendered_keys;
    std::vector<const morvane::Name*>& incoming_keys = scratch.incoming_keys;
    stored_keys.clear();
    incoming_keys.clear();
    // One walk joins the fields and tells which each side held before.
    target.plain_under = 0;
    morvane::join_fields_into(*target.element, *incoming.element, stored_keys, incoming_keys);
    rendered_order(target, stored_keys, joined);
    rendered_order(incoming, incoming_keys, added);
    const std::size_t stored = joined.size();
    for (std::uint32_t at : added) {
        if (std::find(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(stored), at) ==
            joined.begin() + static_cast<std::ptrdiff_t>(stored)) {
            joined.push_back(at);
        }
    }
    target.field_order = shared_order(joined);
    return true;
}

bool release_block_if_rendered(CimEntry& entry) {
    if (!entry.element || !block_kept(entry)) return false;
    std::optional<Standing> standing = standing_for(entry.block, *entry.element);
    if (!standing) return false;
    entry.block = std::move(standing->rest);
    entry.field_order = std::move(standing->order);
    return true;
}

}  // namespace pelmost
