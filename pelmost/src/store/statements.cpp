#include "store/statements.hpp"

#include <utility>
#include <vector>

namespace pelmost {
namespace {

using morvane::FieldValue;

// Adds value (one text or a list of texts, as one description held it) to held, what the block
// holds under the key: a value of the other form replaces it; one of the same form is appended,
// item by item, making a list. True when held became or grew a list (the key is then repeated);
// replaced tells when a value of the other form took held's place.
bool add_value(FieldValue& held, FieldValue&& value, bool& replaced) {
    if (held.is_resource() != value.is_resource()) {
        held = std::move(value);
        replaced = true;
        return false;
    }
    held.append(std::move(value));
    return true;
}

// add_statements over the lookups find(key) -> FieldValue* and mark(key) of a block.
template <class Find, class Mark>
void add_all(morvane::RdfBlock& block, morvane::RdfBlock&& later, Find&& find, Mark&& mark, bool& replaced) {
    for (const morvane::Name& key : later.repeated_fields) mark(key);
    for (auto& [key, value] : later.fields) {
        FieldValue* held = find(key);
        if (held == nullptr) {
            block.fields.emplace_new(std::move(key), std::move(value));
        } else if (add_value(*held, std::move(value), replaced)) {
            mark(key);
        }
    }
}

}  // namespace

void add_statements(morvane::RdfBlock& block, morvane::RdfBlock&& later) {
    bool replaced = false;
    add_all(
        block, std::move(later), [&](const morvane::Name& key) { return block.fields.find_name(key); },
        [&](const morvane::Name& key) { block.repeated_fields.insert(key); }, replaced);
}

morvane::FieldValue* ObjectStatements::find(const morvane::Name& key) {
    if (!index_) {
        if (block_.fields.size() < kIndexFrom) return block_.fields.find_name(key);
        index_ = std::make_unique<Index>();
        for (const morvane::Name& marked : block_.repeated_fields) index_->marked.emplace(marked.view());
    }
    // Keys appended since the last look-up are indexed first.
    std::unordered_map<std::string, std::size_t, morvane::SeededHash, std::equal_to<>>& positions = index_->positions;
    for (std::size_t at = positions.size(); at < block_.fields.size(); ++at) {
        positions.emplace(std::string((block_.fields.begin() + static_cast<std::ptrdiff_t>(at))->first.view()), at);
    }
    auto it = positions.find(key.view());
    if (it == positions.end()) return nullptr;
    return &(block_.fields.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
}

void ObjectStatements::mark(const morvane::Name& key) {
    if (!index_) {
        block_.repeated_fields.insert(key);
    } else if (index_->marked.emplace(key.view()).second) {
        block_.repeated_fields.insert_new(key);
    }
}

void ObjectStatements::add(morvane::RdfBlock&& later) {
    add_all(
        block_, std::move(later), [&](const morvane::Name& key) { return find(key); },
        [&](const morvane::Name& key) { mark(key); }, replaced_);
}

}  // namespace pelmost
