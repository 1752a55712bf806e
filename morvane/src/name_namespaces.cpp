/*
 * Answers which namespace the schema gives a class, property or enumeration literal, and whether a
 * URI names a CIM namespace outside the listed ones. Plain names are looked up in schema_names(),
 * while questions about enumeration literals go to a Tables object built from the profile_meta
 * rows on first use. An empty result means that the schema places the name nowhere, and the
 * yes-or-no checks then lean towards the CIM namespace.
 */
#include "morvane/name_namespaces.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morvane/constants.hpp"
#include "morvane/name.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"

namespace morvane {
namespace {

// Entries are picked by position, here and for kEuNamespace, so reordering CIM_NAMESPACES changes
// what this code compares with.
constexpr std::string_view kCimNamespace = constants::CIM_NAMESPACES[0].iri;
// The IEC's namespaces: a CIM namespace there that is not the schema's is another version's.
constexpr std::string_view kIecNamespaces = "http://iec.ch/TC57/";
constexpr std::string_view kEuNamespace = constants::CIM_NAMESPACES[2].iri;

struct Tables {
    // Points at the ATTR_RDF rows instead of copying them. For a repeated key emplace keeps the
    // first row.
    std::unordered_map<std::string_view, const profile_meta::AttrRdfRow*> attributes;
    // The classes of TYPE_NS that hold nothing but their members: root classes with no key.
    std::unordered_set<std::string_view> member_classes;
    // The keys of enumeration properties whose literals the schema puts outside the CIM namespace,
    // and the member classes it puts there: a few names, compared in turn.
    std::vector<std::string_view> enumerations_outside_cim;
    std::vector<std::string_view> member_classes_outside_cim;

    Tables() {
        // Class parts of the property keys: the text before the first dot, or the whole key when
        // it has none.
        std::unordered_set<std::string_view> with_keys;
        for (const profile_meta::AttrRdfRow& row : profile_meta::ATTR_RDF) {
            attributes.emplace(row.key, &row);
            with_keys.insert(row.key.substr(0, row.key.find('.')));
        }
        for (const profile_meta::TypeNsRow& row : profile_meta::TYPE_NS) {
            const ClassInfo* cls = find_class(row.name);
            if (cls != nullptr && cls->parent == kNoClass && !with_keys.contains(row.name)) {
                member_classes.insert(row.name);
            }
        }
        // Runs after the loops above, since both lists are filtered from the finished attributes
        // and member_classes.
        for (const auto& [key, row] : attributes) {
            if (row->kind == profile_meta::AttrKind::Enum && row->datatype != kCimNamespace) {
                enumerations_outside_cim.push_back(key);
            }
        }
        for (const std::string_view cls : member_classes) {
            // A class without a namespace differs from kCimNamespace too and is listed;
            // enumeration_literal_in_cim still answers true for it through its ns.empty() test.
            if (schema_namespace_of(cls) != kCimNamespace) member_classes_outside_cim.push_back(cls);
        }
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

}  // namespace

// Empty both for a name the schema does not know and for a known name that no row places.
std::string_view schema_namespace_of(std::string_view name) {
    const SchemaName* row = schema_names().find(name);
    return row == nullptr ? std::string_view() : row->ns;
}

bool schema_name_in(std::string_view name, std::string_view ns) {
    const SchemaName* row = schema_names().find(name);
    // Unknown names count as CIM names, but belong to no other namespace.
    if (ns == kCimNamespace) return row == nullptr || row->in_cim;
    if (row == nullptr || row->ns.empty()) return false;
    // EnergySchedulingType is accepted in the EU namespace as well as in the one its row gives.
    return row->ns == ns || (ns == kEuNamespace && name == "EnergySchedulingType");
}

// An Enum key answers from its own row, whatever the fragment. A Reference key answers from the
// class part of the fragment, "A" in "A.b", and only when that class is in member_classes.
std::string_view enumeration_namespace_of(std::string_view key, std::string_view fragment) {
    const Tables& t = tables();
    auto it = t.attributes.find(key);
    if (it == t.attributes.end()) return {};
    const profile_meta::AttrRdfRow& row = *it->second;
    if (row.kind == profile_meta::AttrKind::Enum) return row.datatype;
    if (row.kind != profile_meta::AttrKind::Reference) return {};
    const std::size_t dot = fragment.find('.');
    if (dot == std::string_view::npos || !t.member_classes.contains(fragment.substr(0, dot))) return {};
    return schema_namespace_of(fragment.substr(0, dot));
}


// Gives the same answer as comparing enumeration_namespace_of with the CIM namespace, but skips
// its hash lookups when neither short list matches: the result could then only be empty or CIM.
bool enumeration_literal_in_cim(std::string_view key, std::string_view fragment) {
    const Tables& t = tables();
    const auto listed = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::size_t dot = fragment.find('.');
    const bool maybe_member = dot != std::string_view::npos &&
                              listed(t.member_classes_outside_cim, fragment.substr(0, dot));
    if (!maybe_member && !listed(t.enumerations_outside_cim, key)) return true;
    const std::string_view ns = enumeration_namespace_of(key, fragment);
    return ns.empty() || ns == kCimNamespace;
}

// The listed namespaces are ruled out first, because one of them may itself start with the IEC
// prefix and contain "CIM".
bool other_cim_namespace(std::string_view uri) {
    for (const auto& row : constants::CIM_NAMESPACES) {
        if (row.iri == uri) return false;
    }
    return uri.starts_with(kIecNamespaces) && uri.find("CIM") != std::string_view::npos;
}

}  // namespace morvane
