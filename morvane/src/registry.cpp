/*
 * Builds the maps from class name to constructor, one for RDF blocks and one for JSON values.
 * Templates stamp out a function per class id at compile time, and the registry functions pair
 * each with its class's name.
 */
#include "morvane/registry.hpp"

#include "morvane/schema.hpp"

namespace morvane {
namespace {

template <ClassId Id>
std::unique_ptr<CimElement> from_block_of(const RdfBlock& block) {
    return element_from_block(class_info(Id), block);
}

template <ClassId Id>
ElementResult from_json_of(nlohmann::json value) {
    return element_from_json(class_info(Id), std::move(value));
}

// One constructor per class id: plain function references holding no state.
template <std::size_t... I>
constexpr auto make_block_table(std::index_sequence<I...>) {
    return std::array<BlockConstructor, sizeof...(I)>{&from_block_of<static_cast<ClassId>(I)>...};
}
template <std::size_t... I>
constexpr auto make_json_table(std::index_sequence<I...>) {
    return std::array<JsonConstructor, sizeof...(I)>{&from_json_of<static_cast<ClassId>(I)>...};
}

// Must cover every id in all_classes(): the registries index the tables by c.id without a range
// check.
constexpr std::size_t kClassCount = 446;
constexpr auto kBlockConstructors = make_block_table(std::make_index_sequence<kClassCount>{});
constexpr auto kJsonConstructors = make_json_table(std::make_index_sequence<kClassCount>{});

}  // namespace

BlockRegistry registry() {
    BlockRegistry map;
    for (const ClassInfo& c : all_classes()) map.emplace(c.name, kBlockConstructors[c.id]);
    return map;
}

JsonRegistry json_registry() {
    JsonRegistry map;
    for (const ClassInfo& c : all_classes()) map.emplace(c.name, kJsonConstructors[c.id]);
    return map;
}

}  // namespace morvane
