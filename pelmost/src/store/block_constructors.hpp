#pragma once

#include <vector>

#include "morvane/name.hpp"
#include "morvane/registry.hpp"

namespace pelmost {

// The map from class name to element constructor (morvane::registry()), built on first use and
// shared by every decode, part and merge on every thread: it is never changed once built, and
// building it for each of them cost a map of every class each time. It is never freed, so that a
// decode still running on a worker while the process exits finds it whole.
inline const morvane::BlockRegistry& block_constructors() {
    static const morvane::BlockRegistry* const table = new morvane::BlockRegistry(morvane::registry());
    return *table;
}

// The rows of block_constructors() by the position of their class name among the schema's names
// (Name::schema_index), null where a name is no class of the registry: the reader finds the class
// of every object it reads, and its class name is mostly the schema's, so a load, not a hash, finds
// it. Built once beside the map and never freed, for the same reason.
inline const std::vector<const morvane::BlockRegistry::value_type*>& block_constructors_by_name() {
    static const auto* const rows = [] {
        auto* built = new std::vector<const morvane::BlockRegistry::value_type*>(morvane::schema_name_count());
        for (const auto& row : block_constructors()) {
            const morvane::Name name(row.first);
            if (name.is_schema_name()) (*built)[name.schema_index()] = &row;
        }
        return built;
    }();
    return *rows;
}

// The registry's row for a class name, or null when it names no class the registry builds; a
// caller that looks up many takes the two tables once.
inline const morvane::BlockRegistry::value_type* find_block_constructor(
    const morvane::Name& class_name, const morvane::BlockRegistry& constructors,
    const std::vector<const morvane::BlockRegistry::value_type*>& by_name) {
    const std::size_t index = class_name.schema_index();
    if (index != morvane::Name::kNotSchema) return by_name[index];
    // A name the schema does not know is looked up by its text, as the registry may hold it.
    auto it = constructors.find(class_name.view());
    return it == constructors.end() ? nullptr : &*it;
}

}  // namespace pelmost
