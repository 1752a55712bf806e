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

ProfileMask ProfileContext::aside_destination(const pelmost::AsideField& field, morvane::ClassId cls,
                                              ProfileMask written) {
    const AttrInfo* info = find_attr(field.key);
    if (info == nullptr || (info->any_profiles & written) != 0) return 0;
    const ProfileMask candidates = field.read_in & written;
    if (candidates == 0) return 0;
    for (const ProfileMask bit : ClassProfiles::get().profiles_of(cls)) {
        if ((candidates & bit) != 0) return bit;
    }
    return candidates & (~candidates + 1);  // the lowest
}

}  // namespace sorvine
