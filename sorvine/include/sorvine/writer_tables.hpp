#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "morvane/seeded_hash.hpp"

namespace sorvine {

// The writer's view of one ATTR_RDF row.
struct AttrMeta {
    std::string_view prefix;    // prefix of the predicate's namespace ("cim" when unknown)
    std::string_view datatype;  // XSD datatype IRI, enumeration namespace IRI, or empty (reference)
    bool is_enum = false;
};

template <class V>
using ViewMap = std::unordered_map<std::string_view, V, morvane::SeededHash, std::equal_to<>>;
using ProfileList = std::span<const std::string_view>;

// Lookup maps over the compiled schema tables, built once per process on first use and
// read-only afterwards. Keys and values are views of the static tables.
struct Tables {
    ViewMap<ProfileList> type_origins;  // class -> profiles, primary first
    ViewMap<ProfileList> attr_origins;  // attribute key -> profiles, primary first
    ViewMap<std::string_view> type_prefix;
    ViewMap<std::string_view> type_ns;
    ViewMap<AttrMeta> attr_rdf;
    // Profiles that are the primary profile of no attribute: their documents write every
    // object of their classes in the declaring form.
    std::unordered_set<std::string_view, morvane::SeededHash, std::equal_to<>> type_only_profiles;
};

const Tables& tables();
// The namespace prefix of a class, "cim" for a name that is no class.
std::string_view prefix_for_type(std::string_view class_name);
// The metadata of field (a whole attribute key), else of class_name + "." + field.
std::optional<AttrMeta> attr_meta(std::string_view field, std::string_view class_name);

}  // namespace sorvine
