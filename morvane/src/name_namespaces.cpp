#include "morvane/name_namespaces.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"

namespace morvane {
namespace {

constexpr std::string_view kCimNamespace = constants::CIM_NAMESPACES[0].iri;
constexpr std::string_view kEuNamespace = constants::CIM_NAMESPACES[2].iri;

struct Tables {
    // Every class name and attribute key with the namespace the schema gives it.
    std::unordered_map<std::string_view, std::string_view> namespaces;
    std::unordered_map<std::string_view, const profile_meta::AttrRdfRow*> attributes;
    // The classes of TYPE_NS that hold nothing but their members: root classes with no key.
    std::unordered_set<std::string_view> member_classes;
    // The keys of enumeration properties whose literals the schema puts outside the CIM namespace,
    // and the member classes it puts there: a few names, compared in turn.
    std::vector<std::string_view> enumerations_outside_cim;
    std::vector<std::string_view> member_classes_outside_cim;

    Tables() {
        std::unordered_set<std::string_view> with_keys;
        for (const profile_meta::AttrRdfRow& row : profile_meta::ATTR_RDF) {
            namespaces.emplace(row.key, row.ns);
            attributes.emplace(row.key, &row);
            with_keys.insert(row.key.substr(0, row.key.find('.')));
        }
        for (const profile_meta::TypeNsRow& row : profile_meta::TYPE_NS) {
            namespaces.emplace(row.name, row.ns);
            const ClassInfo* cls = find_class(row.name);
            if (cls != nullptr && cls->parent == kNoClass && !with_keys.contains(row.name)) {
                member_classes.insert(row.name);
            }
        }
        for (const auto& [key, row] : attributes) {
            if (row->kind == profile_meta::AttrKind::Enum && row->datatype != kCimNamespace) {
                enumerations_outside_cim.push_back(key);
            }
        }
        for (const std::string_view cls : member_classes) {
            if (namespaces.at(cls) != kCimNamespace) member_classes_outside_cim.push_back(cls);
        }
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

}  // namespace

std::string_view schema_namespace_of(std::string_view name) {
    const Tables& t = tables();
    auto it = t.namespaces.find(name);
    return it == t.namespaces.end() ? std::string_view() : it->second;
}

OutsideCimNames::OutsideCimNames() {
    for (const auto& [name, ns] : tables().namespaces) {
        if (ns == kCimNamespace) continue;
        names_.push_back(name);
        const auto first = static_cast<unsigned char>(name.front());
        const auto last = static_cast<unsigned char>(name.back());
        const auto fifth = static_cast<unsigned char>(name[name.size() - std::min(name.size(), kFifth)]);
        const std::uint64_t bit = std::uint64_t{1} << (name.size() % 64);
        if (first < kBytes) first_[first] |= bit;
        if (last < kBytes) last_[last] |= bit;
        if (fifth < kBytes) fifth_[fifth] |= bit;
    }
}

bool OutsideCimNames::listed(std::string_view name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

const OutsideCimNames& outside_cim_names() {
    static const OutsideCimNames names;
    return names;
}

bool schema_name_in(std::string_view name, std::string_view ns) {
    if (ns == kCimNamespace) return !outside_cim_names().contains(name);
    const Tables& t = tables();
    auto it = t.namespaces.find(name);
    if (it == t.namespaces.end()) return false;
    return it->second == ns || (ns == kEuNamespace && name == "EnergySchedulingType");
}

bool schema_name_in_cim(std::string_view name) { return !outside_cim_names().contains(name); }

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

}  // namespace morvane
