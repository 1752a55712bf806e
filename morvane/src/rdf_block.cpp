#include "morvane/rdf_block.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"

namespace morvane {

SchemaNames::SchemaNames() {
    // Each name with the namespace its first row gives it (a property's, then a class's).
    std::vector<std::pair<std::string_view, std::string_view>> all;
    for (const auto& row : profile_meta::ATTR_RDF) all.emplace_back(row.key, row.ns);
    for (const auto& row : profile_meta::TYPE_NS) all.emplace_back(row.name, row.ns);
    for (const ClassInfo& c : all_classes()) all.emplace_back(c.name, std::string_view());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows_.reserve(all.size());
    for (const auto& [text, ns] : all) {
        if (!rows_.empty() && rows_.back().text == text) {
            if (rows_.back().ns.empty()) rows_.back().ns = ns;
            continue;
        }
        rows_.push_back({text, ns, static_cast<std::uint32_t>(rows_.size()), false});
    }
    std::size_t slots = 1;
    while (slots < rows_.size() * 2) slots *= 2;
    if (rows_.size() >= UINT16_MAX) throw std::logic_error("the schema holds more names than its table indexes");
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    for (SchemaName& row : rows_) {
        // A name no row places is read as the schema's in the CIM namespace, as any name it does not know.
        row.in_cim = row.ns.empty() || row.ns == constants::CIM_NAMESPACES[0].iri;
        const std::uint64_t h = hash(row.text);
        std::size_t i = h & mask_;
        while (slots_[i].row != 0) i = (i + 1) & mask_;
        slots_[i] = {static_cast<std::uint16_t>(h >> kTagShift), static_cast<std::uint16_t>(row.index + 1)};
    }
}

const SchemaNames& schema_names() {
    static const SchemaNames table;
    return table;
}

Name::Name(std::string_view text) { assign_text(text); }

Name::Name(const Name& other) {
    if ((other.bits_ & kOwnedBit) == 0) {
        bits_ = other.bits_;
    } else {
        assign_text(other.view());
    }
}

Name& Name::operator=(const Name& other) {
    if (this == &other) return *this;
    release();
    if ((other.bits_ & kOwnedBit) == 0) {
        bits_ = other.bits_;
    } else {
        assign_text(other.view());
    }
    return *this;
}

void Name::assign_text(std::string_view text) {
    bits_ = 0;
    if (text.empty()) return;
    if (const SchemaName* known = schema_names().find(text)) {
        bits_ = reinterpret_cast<std::uintptr_t>(known);
        return;
    }
    auto* owned = static_cast<std::size_t*>(::operator new(sizeof(std::size_t) + text.size()));
    *owned = text.size();
    std::memcpy(owned + 1, text.data(), text.size());
    bits_ = reinterpret_cast<std::uintptr_t>(owned) | kOwnedBit;
}

void Name::release() noexcept {
    if ((bits_ & kOwnedBit) != 0) ::operator delete(reinterpret_cast<void*>(bits_ & ~kOwnedBit));
    bits_ = 0;
}

std::size_t schema_name_count() { return schema_names().size(); }

std::ostream& operator<<(std::ostream& out, const Name& name) { return out << name.view(); }

const FieldValue* FieldMap::find(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

FieldValue* FieldMap::find(std::string_view key) {
    for (auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

const FieldValue* FieldMap::find_name(const Name& key) const {
    for (const auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

FieldValue* FieldMap::find_name(const Name& key) {
    for (auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

void FieldMap::insert_or_assign(Name key, FieldValue value) {
    if (FieldValue* held = find_name(key)) {
        *held = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool FieldMap::erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool operator==(const FieldMap& a, const FieldMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const FieldValue* other = b.find_name(key);
        if (other == nullptr || !(*other == value)) return false;
    }
    return true;
}

bool KeySet::contains(std::string_view key) const { return std::find(begin(), end(), key) != end(); }

void KeySet::insert(Name key) {
    if (!contains(key)) insert_new(std::move(key));
}

void KeySet::insert_new(Name key) {
    if (!keys_) keys_ = std::make_unique<std::vector<Name>>();
    keys_->push_back(std::move(key));
}

bool operator==(const KeySet& a, const KeySet& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const Name& k) { return b.contains(k); });
}

bool many_valued(const Name& key) {
    static const std::vector<bool> table = [] {
        std::vector<bool> many(schema_name_count(), false);
        for (const ClassInfo& c : all_classes()) {
            for (const FieldInfo& f : c.own_fields) {
                if (f.kind != FieldKind::RefList && f.kind != FieldKind::TextList) continue;
                const std::size_t at = Name(f.key).schema_index();
                if (at != Name::kNotSchema) many[at] = true;
            }
        }
        return many;
    }();
    const std::size_t at = key.schema_index();
    return at != Name::kNotSchema && table[at];
}

namespace {

// Joins value, arriving under key, into held. A many-valued attribute keeps the values of both,
// held's first (a single value on either side included), when both are of one form (literal or
// resource); two reference lists under a key outside the schema are joined the same way; any
// other value replaces held.
template <bool Move, class Value>
void join_value(const Name& key, FieldValue& held, Value& value) {
    using Kind = FieldValue::Kind;
    const bool both_reference_lists = value.kind() == Kind::ResourceList && held.kind() == Kind::ResourceList;
    const bool joined = key.is_schema_name() ? many_valued(key) && value.is_resource() == held.is_resource()
                                             : both_reference_lists;
    if (!joined) {
        if constexpr (Move) {
            held = std::move(value);
        } else {
            held = value;
        }
        return;
    }
    if constexpr (Move) {
        held.append(std::move(value));
    } else {
        held.append(value);
    }
}

// From this many incoming fields on, a merge finds the receiving block's keys through a hash
// index instead of scanning them: each key added lengthens the scan, so an object with
// thousands of properties, read from two files, would otherwise make merging quadratic.
constexpr std::size_t kIndexedMergeAt = 32;

template <bool Move, class Source>
void merge_fields(FieldMap& fields, Source& source) {
    const bool indexed = source.size() >= kIndexedMergeAt;
    std::unordered_map<std::string_view, std::size_t, SeededHash, std::equal_to<>> index;
    if (indexed) {
        // No reallocation while merging, so the indexed keys stay where they are.
        fields.reserve(fields.size() + source.size());
        index.reserve(fields.size() + source.size());
        std::size_t position = 0;
        for (const auto& entry : fields) index.emplace(entry.first, position++);
    } else {
        // The receiving block is kept for as long as its dataset: make room for exactly the
        // keys it gains, as growing would leave up to half of its storage unused.
        std::size_t added = 0;
        for (const auto& entry : source) added += fields.find_name(entry.first) == nullptr ? 1 : 0;
        if (fields.size() + added > fields.capacity()) fields.reserve(fields.size() + added);
    }
    for (auto& [key, value] : source) {
        FieldValue* held = nullptr;
        if (indexed) {
            auto it = index.find(key);
            if (it != index.end()) held = &(fields.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        } else {
            held = fields.find_name(key);
        }
        if (held == nullptr) {
            if constexpr (Move) {
                fields.emplace_new(std::move(key), std::move(value));
            } else {
                fields.emplace_new(key, value);
            }
            if (indexed) index.emplace((fields.end() - 1)->first, fields.size() - 1);
        } else {
            join_value<Move>(key, *held, value);
        }
    }
}

}  // namespace

void RdfBlock::merge_from(const RdfBlock& other) {
    if (&other == this) {
        // Merging a block into itself reads from a copy: the lists it appends to are its input.
        const RdfBlock copy = other;
        merge_fields<false>(fields, copy.fields);
        return;
    }
    merge_fields<false>(fields, other.fields);
}

void RdfBlock::merge_from(RdfBlock&& other) {
    if (&other == this) {
        merge_from(static_cast<const RdfBlock&>(other));
        return;
    }
    merge_fields<true>(fields, other.fields);
}

}  // namespace morvane
