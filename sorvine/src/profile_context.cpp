#include "profile_context.hpp"

#include "morvane/field_value.hpp"
#include "morvane/profile_meta.hpp"

namespace sorvine {

using morvane::FieldValue;

// The short names of the profiles that the dataset's FullModel headers declare.
ProfileSet declared_profiles(const HeaderCandidates& candidates) {
    ProfileSet out;
    for (const auto& [mrid, block] : candidates) {
        const FieldValue* value = block->fields.find("Model.profile");
        if (value == nullptr || value->is_resource()) continue;
        value->for_each_text([&](std::string_view uri) {
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                if (row.uri == uri && std::find(out.begin(), out.end(), row.short_name) == out.end()) {
                    out.push_back(row.short_name);
                }
            }
        });
    }
    return out;
}

ProfileMask mask_of(const ProfileSet& profiles) {
    ProfileMask out = 0;
    for (std::string_view profile : profiles) out |= profile_bit(profile).value_or(0);
    return out;
}

// A field of an object written in the describing form normally goes only to the document of
// its primary profile. When the dataset's headers declare this profile but not the field's
// primary one (an SSH or TP file carrying IdentifiedObject.mRID, whose primary profile is EQ),
// no document of the dataset would carry the field: it is written here instead.
bool orphaned_field_of_profile(ProfileList origins, std::string_view profile, const ProfileSet& declared) {
    if (origins.empty() || !list_contains(origins, profile)) return false;
    return std::find(declared.begin(), declared.end(), origins.front()) == declared.end();
}

ProfileContext::ProfileContext(std::string_view profile_, bool checked_, const HeaderCandidates& candidates,
                               const pelmost::CimDataset& dataset_, ProfileMask written_)
    : t(tables()),
      profile(profile_),
      checked(checked_),
      type_only(t.type_only_profiles.contains(profile_)),
      mask(profile_bit(profile_)),
      // Objects whose fields hold nothing of the profile write nothing to it: with the
      // profile's bit they are passed over unread. A name outside PROFILE_URIS has no bit:
      // nothing is passed.
      bit(mask.value_or(kAllProfiles)),
      header_document(profile_ == kHeaderProfile),
      declared(declared_profiles(candidates)),
      declared_mask(mask_of(declared)),
      profile_declared(std::find(declared.begin(), declared.end(), profile_) != declared.end()),
      may_carry(ClassProfiles::get().carries_strays(bit) ||
                std::any_of(t.attr_origins.begin(), t.attr_origins.end(),
                            [&](const auto& row) { return row.second.size() == 1 && row.second.front() == profile_; })),
      dataset(dataset_),
      written(written_) {}

ProfileContext::AsideTargets ProfileContext::aside_targets(const pelmost::AsideField& field, morvane::ClassId cls,
                                                           ProfileMask written, pelmost::ProfileBits sources) {
    AsideTargets targets;
    const AttrInfo* info = find_attr(field.key);
    if (info == nullptr) return targets;
    const ClassProfiles& classes = ClassProfiles::get();
    const ProfileMask class_profiles = classes.of(cls);
    // A document whose profile the class is not of carries the field under its declaring class
    // or as a stray (the chunk renderer's carried fields).
    if ((HomeDocuments::carrying_profiles(*info, class_profiles) & ~class_profiles & written) != 0) {
        targets.carried = true;
        return targets;
    }
    // A type-only document does not write an object its class's primary document defines, where
    // that is written (else it names the object with those fields: nothing else gives it its class).
    const ProfileMask leaving = classes.leaving_to_written(cls, sources, written);
    if (leaving == 0) targets.naming = classes.leaving(cls, sources, written);
    const ProfileMask own = info->listing_profiles & class_profiles & written;
    const ProfileMask read_in = field.read_in & written;
    targets.own = own & ~leaving;
    targets.read_in = read_in & ~leaving;
    targets.untyped = (own | read_in) & leaving;
    return targets;
}

ProfileMask ProfileContext::aside_documents(const pelmost::AsideField& field, morvane::ClassId cls) {
    const AttrInfo* info = find_attr(field.key);
    return field.read_in | (info != nullptr ? info->listing_profiles & ClassProfiles::get().of(cls) : 0);
}

ProfileMask ProfileContext::first_of_class(morvane::ClassId cls, ProfileMask among) {
    for (const ProfileMask bit : ClassProfiles::get().profiles_of(cls)) {
        if ((among & bit) != 0) return bit;
    }
    return among & (~among + 1);  // the lowest
}

}  // namespace sorvine
