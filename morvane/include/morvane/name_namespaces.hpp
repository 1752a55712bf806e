#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// In which namespace the schema's tables put each of its names: a class (TYPE_NS), a property
// (ATTR_RDF), and the value of a property that names an enumeration literal. A name is the
// schema's only in that namespace; read in any other, it is a name the schema does not know.
namespace morvane {

// The namespace IRI the schema gives a class name ("BoundaryPoint": the eu namespace) or an
// attribute key ("IdentifiedObject.shortName": eu, "Statements.subject": RDF's); empty for a
// name it does not know.
std::string_view schema_namespace_of(std::string_view name);

// Whether a name read in the namespace ns is the schema's name there: its class or property in
// the namespace the schema gives it. A name the schema does not know counts as the schema's in
// the CIM namespace only (where the writer and SPARQL put such a name back). One class is also
// read where the public boundary sets write it: EnergySchedulingType in the eu namespace (the
// schema's namespace for it is cim). Cheap for a name in the CIM namespace, where all but a few
// dozen of the schema's names are.
bool schema_name_in(std::string_view name, std::string_view ns);
// schema_name_in for the CIM namespace, for a caller that knows its name is read there.
bool schema_name_in_cim(std::string_view name);

// The names the schema puts outside the CIM namespace (a few dozen), for a caller that asks of
// every name it reads (a reader, for each element): a filter, per first byte, per last byte and
// per fifth byte from the end (which tells IdentifiedObject.shortName from .aliasName) a bit per
// length (modulo 64), passes over nearly every other name at once, without a call.
class OutsideCimNames {
public:
    OutsideCimNames();
    bool contains(std::string_view name) const {
        if (name.empty()) return false;
        const auto first = static_cast<unsigned char>(name.front());
        const auto last = static_cast<unsigned char>(name.back());
        const unsigned shift = name.size() % 64;
        if (first >= kBytes || ((first_[first] >> shift) & 1U) == 0) return false;
        if (last >= kBytes || ((last_[last] >> shift) & 1U) == 0) return false;
        const auto fifth = static_cast<unsigned char>(name[name.size() - std::min(name.size(), kFifth)]);
        if (fifth >= kBytes || ((fifth_[fifth] >> shift) & 1U) == 0) return false;
        return listed(name);
    }

private:
    bool listed(std::string_view name) const;
    static constexpr std::size_t kBytes = 128;
    static constexpr std::size_t kFifth = 5;
    std::vector<std::string_view> names_;
    std::array<std::uint64_t, kBytes> first_{};
    std::array<std::uint64_t, kBytes> last_{};
    std::array<std::uint64_t, kBytes> fifth_{};
};
const OutsideCimNames& outside_cim_names();

// Whether the value of key that names the literal fragment in the CIM namespace (an
// rdf:resource "<CIM namespace>fragment") is the schema's literal there, or no enumeration literal
// at all: enumeration_namespace_of(key, fragment) is empty or the CIM namespace. Cheap for
// nearly every pair: only the few enumerations and member classes the schema puts in other
// namespaces are looked up.
bool enumeration_literal_in_cim(std::string_view key, std::string_view fragment);

// The namespace the schema names the literals of the enumeration a property's value (an
// rdf:resource, its fragment `fragment`) is a literal of: for an enumeration property (ATTR_RDF
// kind Enum), the row's enumeration namespace; for a reference property whose value names a
// member of a class of TYPE_NS that holds nothing but its members (LimitKind.patl,
// SVCControlMode.reactivePower), that class's namespace. Empty when the value names no
// enumeration literal (a reference to an object).
std::string_view enumeration_namespace_of(std::string_view key, std::string_view fragment);

}  // namespace morvane
