#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morvane/element.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/registry.hpp"
#include "pelmost/cim_dataset.hpp"

namespace pelmost {

// The fields of a stored object, as read. Most objects' elements render exactly the block they
// were read from, and such a block is not kept whole (see keep_block_unless_rendered): the entry
// keeps only what its element does not render as read (often nothing), and its fields are the
// element's rendering with that put over it, in the order the block held them. Everything that
// reads an entry's fields (writers, SPARQL triples, merges, rules) reads them through here, so
// whether a block was kept changes nothing it sees.
//
// Holds a pointer to the kept block (no copy) or a rendering of its own.
class EntryFields {
public:
    explicit EntryFields(const CimEntry& entry);

    const morvane::RdfBlock& operator*() const { return kept_ != nullptr ? *kept_ : *rendered_; }
    const morvane::RdfBlock* operator->() const { return &**this; }
    // True when the fields are the entry's own block: their texts live as long as the entry.
    bool kept() const { return kept_ != nullptr; }

private:
    const morvane::RdfBlock* kept_ = nullptr;
    std::optional<morvane::RdfBlock> rendered_;
};

// True when the entry keeps its block whole. Otherwise (class name empty) its block holds what
// the element does not render as read, or nothing once drop_blocks released it.
inline bool block_kept(const CimEntry& entry) { return !entry.block.class_name.empty(); }

// True when the key occurred more than once on the object (a block not kept whole keeps its
// repeated keys; drop_blocks forgets them).
inline bool field_repeated(const CimEntry& entry, std::string_view key) {
    return entry.block.repeated_fields.contains(key);
}

// The entry's fields as a block of their own: a copy of the kept block, or the rendering.
morvane::RdfBlock copy_fields(const CimEntry& entry);

// The entry's fields and repeated keys: the entry's own block when it is kept whole (no copy),
// else a rendering into block's fields and repeated keys (its class name and id are not set)
// that reuses the room they hold, so that code reading object after object allocates little.
// What block holds stays valid until the next call with it.
const morvane::RdfBlock& fields_into(const CimEntry& entry, morvane::RdfBlock& block);

// The same, where a rendering holds only the fields whose keys wanted(key, context) accepts (in
// the same order among themselves): values of other fields are not rendered. A block kept whole
// is given whole, so the caller still tests each key it reads.
using KeyFilter = bool (*)(const morvane::Name& key, void* context);
const morvane::RdfBlock& fields_into(const CimEntry& entry, morvane::RdfBlock& block, KeyFilter wanted, void* context);

namespace detail {
// The calling thread's key buffer of for_each_field_key. Throws std::bad_alloc.
std::vector<const morvane::Name*>& spare_field_keys();
}  // namespace detail

// Calls f with the key of each of the entry's fields (a key may come twice), without rendering
// their values: for code that only asks which keys an object holds. f may call it again.
template <class F>
void for_each_field_key(const CimEntry& entry, F&& f) {
    if (block_kept(entry) || !entry.element) {
        for (const auto& field : entry.block.fields) f(field.first);
        return;
    }
    // The thread's key buffer is taken for the loop and given back after it, so that a call made
    // from f finds none and uses a buffer of its own instead of overwriting this one.
    std::vector<const morvane::Name*>& spare = detail::spare_field_keys();
    std::vector<const morvane::Name*> keys;
    keys.swap(spare);
    keys.clear();
    morvane::rendered_keys(*entry.element, keys);
    for (const morvane::Name* key : keys) f(*key);
    for (const auto& field : entry.block.fields) f(field.first);
    keys.swap(spare);
}

// The entry's fields moved out (rendered when the block was not kept); the entry's block is
// left empty and its element as it is.
morvane::RdfBlock take_fields(CimEntry& entry);

// The entry's own block, rendered back into it first when it was not kept: for code that
// changes the fields in place (a merge joining the fields of an object met again).
morvane::RdfBlock& own_block(CimEntry& entry);

// The entry of an object read from block: the block is kept whole only when its class name or
// id is not the element's, when the element renders a field the block does not hold, or when the
// order of its fields cannot be told by schema positions (a key outside the schema). Otherwise
// the entry keeps only the fields (and repeated keys) the element does not render as read.
CimEntry keep_block_unless_rendered(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element);

// The same for a stored entry that keeps its block whole (a merge's rebuild): keeps only what
// its element does not render as read, when it can. True when it did.
bool release_block_if_rendered(CimEntry& entry);

// Joins incoming, an object met again, into target as joining their fields (incoming's merged
// over target's, RdfBlock::merge_from) and building the element anew from the result would,
// without rendering either: when both keep no block (their elements render exactly what was
// read) and are of one class, incoming's fields are copied into target's element (a reference
// list is appended to, any other field replaced) and the joined order is recorded. False,
// changing nothing, otherwise.
bool join_rendered(CimEntry& target, const CimEntry& incoming);

// Whether the reader and the merges keep every block, those its elements render as well. The
// library always answers false (src/keep_blocks.cpp, a file of its own). A test build that
// compares the two ways links a definition of its own, which the linker then takes instead of
// the library's (the C++ tests in entry_fields_test.cpp, the test module in test_hooks.cpp):
// the module users import has no such switch. Nothing observable may depend on it.
bool keeping_every_block() noexcept;

}  // namespace pelmost
