#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvane::profile_meta {

// How an attribute is written in RDF.
enum class AttrKind : std::uint8_t { Literal = 0, Reference = 1, Enum = 2 };

struct ProfileUriRow {
    std::string_view short_name;
    std::string_view uri;
};

// A class or attribute and the profiles it belongs to: the primary profile first, the
// others in byte order.
struct OriginRow {
    std::string_view name;
    std::span<const std::string_view> profiles;
};

struct TypeNsRow {
    std::string_view name;
    std::string_view ns;  // the full namespace IRI
};

struct AttrRdfRow {
    std::string_view key;
    std::string_view ns;        // namespace IRI of the predicate
    std::string_view datatype;  // XSD datatype IRI (literal), enumeration namespace (enum), empty (reference)
    AttrKind kind;
};

extern const std::array<ProfileUriRow, 11> PROFILE_URIS;
extern const std::array<OriginRow, 446> TYPE_ORIGINS;
extern const std::array<TypeNsRow, 446> TYPE_NS;
extern const std::array<OriginRow, 3401> ATTR_ORIGINS;
extern const std::array<AttrRdfRow, 3624> ATTR_RDF;

}  // namespace morvane::profile_meta
