#include "morvane/rdf_block.hpp"

#include <algorithm>

namespace morvane {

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

void FieldMap::insert_or_assign(std::string key, FieldValue value) {
    if (FieldValue* held = find(key)) {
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
        const FieldValue* other = b.find(key);
        if (other == nullptr || !(*other == value)) return false;
    }
    return true;
}

bool KeySet::contains(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void KeySet::insert(std::string key) {
    if (!contains(key)) keys_.push_back(std::move(key));
}

bool operator==(const KeySet& a, const KeySet& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const std::string& k) { return b.contains(k); });
}

void RdfBlock::merge_from(const RdfBlock& other) {
    for (const auto& [key, value] : other.fields) {
        FieldValue* held = fields.find(key);
        if (held == nullptr) {
            fields.emplace_new(key, value);
        } else if (value.kind() == FieldValue::Kind::ResourceList && held->kind() == FieldValue::Kind::ResourceList) {
            auto& list = held->items();
            list.insert(list.end(), value.items().begin(), value.items().end());
        } else {
            *held = value;
        }
    }
}

}  // namespace morvane
