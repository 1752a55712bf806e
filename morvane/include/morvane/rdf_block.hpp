#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/field_value.hpp"
#include "morvane/name.hpp"

namespace morvane {

// The attribute map of a block: at most one value per key. Blocks hold a handful to a few
// dozen attributes, so a flat vector searched linearly beats a hash table in time and space.
// Iteration order is not part of the contract: whoever needs an order sorts the keys. Keys are
// Names: a key the schema knows costs one word and no allocation.
class FieldMap {
public:
    using Entry = std::pair<Name, FieldValue>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    const FieldValue* find(std::string_view key) const;
    FieldValue* find(std::string_view key);
    // The same for a key held as a Name (another block's, say): a name of the schema is told by
    // its table entry, without comparing texts.
    const FieldValue* find_name(const Name& key) const;
    FieldValue* find_name(const Name& key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Puts value under key, replacing any value held there.
    void insert_or_assign(Name key, FieldValue value);
    // Adds an entry whose key the caller knows to be absent.
    void emplace_new(Name key, FieldValue value) { entries_.emplace_back(std::move(key), std::move(value)); }
    bool erase(std::string_view key);
    void reserve(std::size_t n) { entries_.reserve(n); }
    // Drops every entry, keeping the room reserved (a block rendered into again and again).
    void clear() { entries_.clear(); }
    // Gives back the room reserved beyond the entries held (a block read in full is kept for
    // the life of its dataset, and its growth leaves up to half of it unused).
    void shrink_to_fit() { entries_.shrink_to_fit(); }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return entries_.capacity(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

    // Equal when both hold the same keys with equal values, in whatever order.
    friend bool operator==(const FieldMap& a, const FieldMap& b);

private:
    std::vector<Entry> entries_;
};

// A set of keys, kept flat for the same reason as FieldMap. Almost every block has none, so
// the set is one pointer until it holds a key.
class KeySet {
public:
    KeySet() noexcept = default;
    KeySet(const KeySet& other) : keys_(other.keys_ ? std::make_unique<std::vector<Name>>(*other.keys_) : nullptr) {}
    KeySet(KeySet&&) noexcept = default;
    KeySet& operator=(const KeySet& other) {
        if (this != &other) keys_ = other.keys_ ? std::make_unique<std::vector<Name>>(*other.keys_) : nullptr;
        return *this;
    }
    KeySet& operator=(KeySet&&) noexcept = default;
    ~KeySet() = default;

    bool contains(std::string_view key) const;
    void insert(Name key);
    // Adds a key the caller knows to be absent (without the scan insert makes).
    void insert_new(Name key);
    std::size_t size() const { return keys_ ? keys_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Name* begin() const { return keys_ ? keys_->data() : nullptr; }
    const Name* end() const { return keys_ ? keys_->data() + keys_->size() : nullptr; }
    friend bool operator==(const KeySet& a, const KeySet& b);

private:
    std::unique_ptr<std::vector<Name>> keys_;
};

// Whether key names an attribute the schema holds as many-valued: a reference list, or a list of
// texts (Model.profile). A key outside the schema is none.
bool many_valued(const Name& key);

// One RDF resource as read, untyped. Attribute keys are the declaring class name, a dot and
// the attribute or role name ("IdentifiedObject.name"). The default block is all empty.
struct RdfBlock {
    Name class_name;
    std::string id;
    FieldMap fields;
    KeySet repeated_fields;  // keys that occurred more than once on the object (set by the reader)

    // Takes the fields of other into this block, as a merge of two files joins one object: under a
    // key the schema holds as many-valued (a reference list, Model.profile), the values of both
    // are kept, this block's first, whether either side holds one value or a list (duplicates
    // kept), when both are of one form (literal or resource); under a key outside the schema a
    // ResourceList arriving on a ResourceList is appended to it; any other value replaces what
    // this block held under the key (a single-valued field keeps the later value). Keys new to
    // this block come after its own. class_name, id and repeated_fields of this block stay.
    void merge_from(const RdfBlock& other);
    // The same, moving the keys and values out of other (left valid but unspecified).
    void merge_from(RdfBlock&& other);

    friend bool operator==(const RdfBlock&, const RdfBlock&) = default;
};

}  // namespace morvane
