/*
 * Turns the static schema rows into lookup tables and answers questions about classes, attributes
 * and profiles from them. The data is built in layers, on first use: tables() holds the rows by
 * name, attr_index() merges what they say about an attribute and points into tables(), and the
 * lookup by Name points into attr_index(). Those pointers hold because no layer changes after it
 * is built or is destroyed. Function-local statics let threads race to the first call, since one
 * builds while the others wait.
 */
#include "sorvine/writer_tables.hpp"

#include "attr_index.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>

#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/rdf_block.hpp"

namespace sorvine {
namespace {

// Stands in wherever no prefix is known: a namespace without a row, a class not in the tables, an
// attribute without metadata.
constexpr std::string_view kDefaultPrefix = "cim";

Tables build_tables() {
    namespace pm = morvane::profile_meta;
    ViewMap<std::string_view> prefix_of_namespace;
    for (const auto& row : morvane::constants::CIM_NAMESPACES) prefix_of_namespace[row.iri] = row.prefix;
    auto prefix_for = [&](std::string_view ns) {
        auto it = prefix_of_namespace.find(ns);
        return it == prefix_of_namespace.end() ? kDefaultPrefix : it->second;
    };

    Tables t;
    t.type_origins.reserve(pm::TYPE_ORIGINS.size());
    for (const auto& row : pm::TYPE_ORIGINS) t.type_origins[row.name] = row.profiles;
    t.attr_origins.reserve(pm::ATTR_ORIGINS.size());
    for (const auto& row : pm::ATTR_ORIGINS) t.attr_origins[row.name] = row.profiles;
    t.type_prefix.reserve(pm::TYPE_NS.size());
    t.type_ns.reserve(pm::TYPE_NS.size());
    for (const auto& row : pm::TYPE_NS) {
        t.type_prefix[row.name] = prefix_for(row.ns);
        t.type_ns[row.name] = row.ns;
    }
    t.attr_rdf.reserve(pm::ATTR_RDF.size());
    for (const auto& row : pm::ATTR_RDF) {
        t.attr_rdf[row.key] = AttrMeta{prefix_for(row.ns), row.datatype, row.kind == pm::AttrKind::Enum};
    }
    // Collects the profiles that come first in no attribute's list. A row listing EQ and then SSH
    // counts for EQ alone, so SSH still needs a row of its own. The empty test must precede
    // front(), which is undefined on an empty list.
    for (const auto& profile : pm::PROFILE_URIS) {
        bool primary_of_some_attribute = false;
        for (const auto& row : pm::ATTR_ORIGINS) {
            if (!row.profiles.empty() && row.profiles.front() == profile.short_name) {
                primary_of_some_attribute = true;
                break;
            }
        }
        if (!primary_of_some_attribute) t.type_only_profiles.insert(profile.short_name);
    }
    return t;
}

}  // namespace

// The tables live for the whole process and are never destroyed: a thread still writing while
// the process exits must not find them gone.
const Tables& tables() {
    static const Tables* const instance = new Tables(build_tables());
    return *instance;
}

const ViewMap<AttrInfo>& attr_index() {
    static const ViewMap<AttrInfo>* const index = new ViewMap<AttrInfo>([] {
        const Tables& t = tables();
        // The profiles whose documents hold objects: every profile some class lists, but the
        // header profile, whose documents hold the model headers.
        ProfileMask object_profiles = 0;
        // These bits decide info.identifying below. With object profiles 0b0111, an attribute
        // listed in 0b1111 covers them and is identifying, while one listed in 0b0011 is not.
        for (const auto& [name, profiles] : t.type_origins) {
            if (!profiles.empty() && profiles.front() == kHeaderProfile) continue;
            for (std::string_view profile : profiles) object_profiles |= profile_bit(profile).value_or(0);
        }
        ViewMap<AttrInfo> out;
        out.reserve(t.attr_rdf.size());
        // An attribute may stand in one table and not in the other. This pass and the next both
        // create missing entries, so meta stays null for a key that has origins but no RDF row.
        for (const auto& [key, meta] : t.attr_rdf) out[key].meta = &meta;
        for (const auto& [key, origins] : t.attr_origins) {
            AttrInfo& info = out[key];
            info.origins = origins;
            // A profile name without a bit sets the whole mask here, so that mask tests on
            // any_profiles do not pass over the attribute; listing_profiles leaves such a name out
            // instead. With origins of bit 0 and an unknown name, any_profiles is kAllProfiles and
            // listing_profiles is 1.
            for (std::string_view profile : origins) info.any_profiles |= profile_bit(profile).value_or(kAllProfiles);
            if (origins.size() == 1) info.sole_profile = profile_bit(origins.front()).value_or(kAllProfiles);
            for (std::string_view profile : origins) info.listing_profiles |= profile_bit(profile).value_or(0);
            if (!origins.empty()) info.primary_profile = profile_bit(origins.front()).value_or(0);
            // An attribute that every document of objects lists (IdentifiedObject.mRID) identifies
            // the object in each; it does not make an object belong to one. An attribute that
            // every profile of a class of few profiles lists (VoltageLevel.highVoltageLimit, in
            // the equipment and the boundary profile) is content of each, and does.
            info.identifying = origins.size() >= 2 && (info.listing_profiles & object_profiles) == object_profiles;
        }
        // Runs after both passes, when a null meta is final and the default prefix can be chosen.
        // For the key IdentifiedObject.name under cim, literal_open becomes a line break, four
        // spaces and <cim:IdentifiedObject.name>. resource_open ends inside the attribute's
        // quotes, so its user must add the value and close both quote and element.
        for (auto& [key, info] : out) {
            const morvane::Name schema_key(key);
            info.single_valued = schema_key.is_schema_name() && !morvane::many_valued(schema_key);
            const std::string_view prefix = info.meta != nullptr ? info.meta->prefix : kDefaultPrefix;
            std::string name(prefix);
            name.append(":").append(key);
            info.literal_open = "\n    <" + name + ">";
            info.literal_close = "</" + name + ">";
            info.resource_open = "\n    <" + name + " rdf:resource=\"";
        }
        return out;
    }());
    return *index;
}

// The bit is the profile's place in PROFILE_URIS: row 0 gives 1, row 3 gives 8. Reordering the
// rows therefore changes what a mask means.
std::optional<ProfileMask> profile_bit(std::string_view profile) {
    const auto& rows = morvane::profile_meta::PROFILE_URIS;
    static_assert(std::tuple_size_v<std::decay_t<decltype(rows)>> <= 32, "a ProfileMask has 32 bits");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].short_name == profile) return ProfileMask{1} << i;
    }
    return std::nullopt;
}

const AttrInfo* find_attr(std::string_view key) {
    const auto& index = attr_index();
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
}

// Schema names are found by their index, without hashing the text; other names go through the text
// lookup. A schema name with no entry in the index keeps its null slot, which gives the same
// answer as a failed lookup.
const AttrInfo* find_attr(const morvane::Name& key) {
    static const std::vector<const AttrInfo*>* const by_place = new std::vector<const AttrInfo*>([] {
        std::vector<const AttrInfo*> out(morvane::schema_name_count(), nullptr);
        for (const auto& [text, info] : attr_index()) {
            const std::size_t at = morvane::Name(text).schema_index();
            if (at != morvane::Name::kNotSchema) out[at] = &info;
        }
        return out;
    }());
    const std::size_t at = key.schema_index();
    return at == morvane::Name::kNotSchema ? find_attr(key.view()) : (*by_place)[at];
}

bool single_valued(std::string_view key) {
    const AttrInfo* info = find_attr(key);
    return info != nullptr && info->single_valued;
}

std::string_view prefix_for_type(std::string_view class_name) {
    const Tables& t = tables();
    auto it = t.type_prefix.find(class_name);
    return it == t.type_prefix.end() ? kDefaultPrefix : it->second;
}

// Tries the field as given, then qualified by its class: "name" with class "Terminal" is looked up
// as "Terminal.name". A field that matches by itself wins whatever the class.
std::optional<AttrMeta> attr_meta(std::string_view field, std::string_view class_name) {
    const Tables& t = tables();
    if (auto it = t.attr_rdf.find(field); it != t.attr_rdf.end()) return it->second;
    std::string joined;
    joined.reserve(class_name.size() + 1 + field.size());
    joined.append(class_name).append(".").append(field);
    if (auto it = t.attr_rdf.find(std::string_view(joined)); it != t.attr_rdf.end()) return it->second;
    return std::nullopt;
}

}  // namespace sorvine
