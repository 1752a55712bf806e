#pragma once

#include <vector>

#include "attr_index.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"

namespace sorvine {

// Whether a field of the profile of bit (not an identifying one) makes its object belong in the
// profile's document, the profile being a PROFILE_URIS row: any field the profile lists when
// the profile declares the object's class (any_origin), else one whose primary profile it is, or
// one the profile lists whose primary profile no header of the dataset declares. An object read
// from documents of other profiles only (from_elsewhere) belongs by a field none of them lists.
inline bool field_makes_belong(const AttrInfo& info, bool any_origin, bool from_elsewhere, pelmost::ProfileBits sources,
                               ProfileMask bit, bool profile_declared, ProfileMask declared_mask) {
    if (from_elsewhere && (info.any_profiles & sources) != 0) return false;
    if (any_origin) return true;
    return info.primary_profile == bit ||
           (profile_declared && (info.listing_profiles & bit) != 0 && (info.primary_profile & declared_mask) == 0);
}

// An object whose fields put it into no document of its class's profiles (it holds its
// identifier alone, nothing at all, or only fields that documents of other profiles carry under
// other classes) is still written, in the document of its home profile: of its class's
// profiles, the first one a document it was read from declares, else the class's primary
// profile. There it holds the fields that document lists, so that every object decoded is in a
// written document and reads back of its class. One per thread: it keeps a scratch list.
class HomeDocuments {
public:
    explicit HomeDocuments(ProfileMask declared_mask) : declared_mask_(declared_mask) {}

    // The bit of the object's home profile; nothing for a class of no profile and for the model
    // header, which documents write as their headers.
    static ProfileMask home_of(morvane::ClassId cls, pelmost::ProfileBits sources);
    // The profiles the class lists.
    static ProfileMask class_profiles(morvane::ClassId cls);
    // Whether the profile is the primary one of an attribute that no profile of some class holding
    // it lists (IdentifiedObject.shortName on an Accumulator): such a field is carried in the
    // document of that primary profile, as no document of the object's class takes it.
    static bool carries_strays(ProfileMask bit);

    // Whether no document of the profiles of the object's class holds it by its fields.
    bool homeless(const pelmost::CimEntry& entry, morvane::ClassId cls);

private:
    ProfileMask declared_mask_;
    std::vector<const AttrInfo*> fields_;
};

}  // namespace sorvine
