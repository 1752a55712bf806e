#include "morvane/name_namespaces.hpp"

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
    // The names the schema puts outside the CIM namespace (a few dozen), and a filter that
    // passes over most other names at once: per first byte and per last byte, a bit per length
    // (modulo 64); a name passes when both its bits are set.
    std::vector<std::string_view> outside_cim;
    std::array<std::uint64_t, 128> outside_cim_filter{};
    std::array<std::uint64_t, 128> outside_cim_last_filter{};
    std::unordered_map<std::string_view, const profile_meta::AttrRdfRow*> attributes;
    // The classes of TYPE_NS that hold nothing but their members: root classes with no key.
    std::unordered_set<std::string_view> member_classes;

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
        for (const auto& [name, ns] : namespaces) {
            if (ns == kCimNamespace) continue;
            outside_cim.push_back(name);
            const auto first = static_cast<unsigned char>(name[0]);
            const auto last = static_cast<unsigned char>(name.back());
            const std::uint64_t bit = std::uint64_t{1} << (name.size() % 64);
            if (first < outside_cim_filter.size()) outside_cim_filter[first] |= bit;
            if (last < outside_cim_last_filter.size()) outside_cim_last_filter[last] |= bit;
        }
    }

    bool is_outside_cim(std::string_view name) const {
        if (name.empty()) return false;
        const auto first = static_cast<unsigned char>(name[0]);
        const auto last = static_cast<unsigned char>(name.back());
        const unsigned shift = name.size() % 64;
        if (first >= outside_cim_filter.size() || ((outside_cim_filter[first] >> shift) & 1U) == 0) return false;
        if (last >= outside_cim_last_filter.size() || ((outside_cim_last_filter[last] >> shift) & 1U) == 0)
            return false;
        for (const std::string_view other : outside_cim) {
            if (other == name) return true;
        }
        return false;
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

bool schema_name_in(std::string_view name, std::string_view ns) {
    const Tables& t = tables();
    if (ns == kCimNamespace) return !t.is_outside_cim(name);
    auto it = t.namespaces.find(name);
    if (it == t.namespaces.end()) return false;
    return it->second == ns || (ns == kEuNamespace && name == "EnergySchedulingType");
}

bool schema_name_in_cim(std::string_view name) { return !tables().is_outside_cim(name); }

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

}  // namespace morvane
