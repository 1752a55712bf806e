#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvane/field_value.hpp"
#include "morvane/name.hpp"
#include "pelmost/cim_dataset.hpp"

#include "sorvine/writer_tables.hpp"

namespace sorvine {

// The profile whose documents hold the model headers, and the headers' class.
inline constexpr std::string_view kHeaderProfile = "FH";
inline constexpr std::string_view kHeaderClassName = "FullModel";

// A set of profiles: bit i stands for row i of PROFILE_URIS.
using ProfileMask = std::uint32_t;
inline constexpr ProfileMask kAllProfiles = ~ProfileMask{0};

// What the writer needs to know of one attribute key, found with a single lookup: its profile
// list (empty when the key has no ATTR_ORIGINS row) and its ATTR_RDF metadata (null when none).
// The masks hold the same list as bits: every profile of it, and the profile it belongs to
// alone (nothing when it lists several). A profile that is no PROFILE_URIS row sets every bit.
struct AttrInfo {
    ProfileList origins;
    const AttrMeta* meta = nullptr;
    ProfileMask any_profiles = 0;
    ProfileMask sole_profile = 0;
    bool identifying = false;    // listed by every profile of its declaring class
    bool single_valued = false;  // a field of the schema's records holding one value
    // The same list with only the profiles of PROFILE_URIS rows: the bits of the profiles it
    // lists, and of its first one (none when that is no row).
    ProfileMask listing_profiles = 0;
    ProfileMask primary_profile = 0;
    // The texts around a value of the attribute in an object element: before a literal
    // ("\n    <cim:Key>") and after it ("</cim:Key>"), and before a reference
    // ("\n    <cim:Key rdf:resource=\"", the value then ending with "\"/>").
    std::string literal_open;
    std::string literal_close;
    std::string resource_open;
};

// The bit of a PROFILE_URIS short name; nothing for any other text.
std::optional<ProfileMask> profile_bit(std::string_view profile);

// Every key of attr_origins and attr_rdf, built once from tables().
const ViewMap<AttrInfo>& attr_index();
const AttrInfo* find_attr(std::string_view key);
// The same for a key held as a Name: a schema name is found by its place, without hashing.
const AttrInfo* find_attr(const morvane::Name& key);
// Whether the key is an attribute of the schema's records that holds one value (not a list).
bool single_valued(std::string_view key);

}  // namespace sorvine
