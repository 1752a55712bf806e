#include "home_document.hpp"

#include "morvane/registry.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {
namespace {

constexpr std::string_view kHeaderClassName = "FullModel";

// What a class's objects need to find their home: the bits of the class's profiles (primary
// first) and whether it is the model header.
struct ClassProfiles {
    std::vector<ProfileMask> profiles;
    ProfileMask mask = 0;
    bool header = false;
};

struct HomeTables {
    std::vector<ClassProfiles> classes;  // by class id
    ProfileMask type_only = 0;           // profiles that declare every class they list
    ProfileMask stray_carriers = 0;      // see HomeDocuments::carries_strays
};

const HomeTables& home_tables() {
    static const HomeTables* const instance = new HomeTables([] {
        const Tables& t = tables();
        HomeTables out;
        for (std::string_view profile : t.type_only_profiles) out.type_only |= profile_bit(profile).value_or(0);
        for (const morvane::ClassInfo& info : morvane::all_classes()) {
            if (out.classes.size() <= info.id) out.classes.resize(std::size_t{info.id} + 1);
            ClassProfiles& row = out.classes[info.id];
            row.header = info.name == kHeaderClassName;
            const auto origins = t.type_origins.find(info.name);
            if (origins == t.type_origins.end()) continue;
            for (std::string_view profile : origins->second) {
                if (const auto bit = profile_bit(profile)) {
                    row.profiles.push_back(*bit);
                    row.mask |= *bit;
                }
            }
        }
        std::vector<morvane::ClassField> fields;
        for (const morvane::ClassInfo& info : morvane::all_classes()) {
            fields.clear();
            morvane::class_fields(info.id, fields);
            for (const morvane::ClassField& field : fields) {
                const AttrInfo* attr = find_attr(*field.key);
                if (attr != nullptr && !attr->origins.empty() &&
                    (attr->listing_profiles & out.classes[info.id].mask) == 0) {
                    out.stray_carriers |= attr->primary_profile;
                }
            }
        }
        return out;
    }());
    return *instance;
}

}  // namespace

ProfileMask HomeDocuments::home_of(morvane::ClassId cls, pelmost::ProfileBits sources) {
    const HomeTables& tables = home_tables();
    if (cls >= tables.classes.size()) return 0;
    const ClassProfiles& row = tables.classes[cls];
    if (row.header || row.profiles.empty()) return 0;
    for (const ProfileMask bit : row.profiles) {
        if ((sources & bit) != 0) return bit;
    }
    return row.profiles.front();
}

ProfileMask HomeDocuments::class_profiles(morvane::ClassId cls) {
    const HomeTables& tables = home_tables();
    return cls < tables.classes.size() ? tables.classes[cls].mask : 0;
}

bool HomeDocuments::carries_strays(ProfileMask bit) { return (home_tables().stray_carriers & bit) != 0; }

bool HomeDocuments::homeless(const pelmost::CimEntry& entry, morvane::ClassId cls) {
    const HomeTables& tables = home_tables();
    if (cls >= tables.classes.size()) return false;
    const ClassProfiles& row = tables.classes[cls];
    if (row.header || row.profiles.empty()) return false;
    fields_.clear();
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        if (info != nullptr && !info->origins.empty() && !info->identifying) fields_.push_back(info);
    });
    if (fields_.empty()) return true;
    const pelmost::ProfileBits sources = entry.source_profiles;
    const ProfileMask primary = row.profiles.front();
    // Each document of the class's profiles, as the chunk renderer decides it.
    for (const ProfileMask bit : row.profiles) {
        const bool type_only = (tables.type_only & bit) != 0;
        const bool any_origin = type_only || bit == primary;
        // In a type-only document, an object read from a document of its class's primary profile
        // is that document's.
        if (type_only && bit != primary && (sources & primary) != 0) continue;
        const bool from_elsewhere = sources != 0 && (sources & bit) == 0;
        const bool declared = (declared_mask_ & bit) != 0;
        for (const AttrInfo* info : fields_) {
            if ((info->any_profiles & bit) != 0 &&
                field_makes_belong(*info, any_origin, from_elsewhere, sources, bit, declared, declared_mask_)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace sorvine
