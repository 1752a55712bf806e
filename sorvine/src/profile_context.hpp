#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "attr_index.hpp"
#include "home_document.hpp"
#include "morvane/name.hpp"
#include "pelmost/cim_dataset.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {

inline bool list_contains(ProfileList list, std::string_view profile) {
    return std::find(list.begin(), list.end(), profile) != list.end();
}

using ProfileSet = std::vector<std::string_view>;

// The short names of the profiles that the dataset's FullModel headers declare.
ProfileSet declared_profiles(const HeaderCandidates& candidates);

ProfileMask mask_of(const ProfileSet& profiles);

// A field of an object written in the describing form normally goes only to the document of
// its primary profile. When the dataset's headers declare this profile but not the field's
// primary one (an SSH or TP file carrying IdentifiedObject.mRID, whose primary profile is EQ),
// no document of the dataset would carry the field: it is written here instead.
bool orphaned_field_of_profile(ProfileList origins, std::string_view profile, const ProfileSet& declared);

// What a document of one profile is written with, worked out once and shared by the threads
// that render its chunks.
struct ProfileContext {
    // written_: the profiles of the documents the call writes; by default every profile, as the
    // document of one profile is the one written beside all the others.
    ProfileContext(std::string_view profile_, bool checked_, const HeaderCandidates& candidates,
                   const pelmost::CimDataset& dataset_, ProfileMask written_ = kAllProfiles);

    // Whether the profile lists the attribute.
    bool listed(const AttrInfo& info) const {
        return mask ? (info.any_profiles & *mask) != 0 : list_contains(info.origins, profile);
    }
    // Whether a pass reads the field: only fields the profile lists (carried ones included).
    bool reads(const morvane::Name& key) const {
        const AttrInfo* info = find_attr(key);
        return info != nullptr && !info->origins.empty() && (listed(*info) || list_contains(info->origins, profile));
    }
    // Whether an object was read from documents of other profiles only (a boundary object beside
    // an equipment document).
    bool from_elsewhere(pelmost::ProfileBits sources) const { return mask && sources != 0 && (sources & *mask) == 0; }
    // Whether a field of the profile (not an identifying one) makes its object belong in the
    // document: any field the profile lists when the profile declares the object's class, else
    // one whose primary profile it is. An object from elsewhere belongs here only by a field none
    // of its profiles lists: one given in code, which no other document would carry.
    // facts: ClassProfiles::facts of the object, for this call's written documents.
    bool makes_belong(const AttrInfo& info, bool any_origin, bool from_elsewhere, const ObjectFacts& facts) const {
        if (mask) return field_makes_belong(info, any_origin, from_elsewhere, *mask, facts);
        return makes_belong_by_lists(info, any_origin);
    }
    // The same by the lists, for a profile that is no row (from_elsewhere is then false).
    bool makes_belong_by_lists(const AttrInfo& info, bool any_origin) const {
        if (any_origin) return true;
        return info.origins.front() == profile ||
               (profile_declared && orphaned_field_of_profile(info.origins, profile, declared));
    }

    // Whether the field is one stray_owner gives no document of its own, whatever the object: an
    // identifying one, or one whose primary profile a header declares.
    bool settled(const AttrInfo& info) const { return info.identifying || (info.primary_profile & declared_mask) != 0; }
    // makes_belong for a settled field (not an identifying one), without the object's facts:
    // field_makes_belong asks them only of a field it gives to a single document (stray_owner,
    // which gives a settled field to none) and of an object from elsewhere, which they only ever
    // keep out. So this is makes_belong for an object that is not from elsewhere, and true
    // wherever makes_belong is for one that is.
    bool makes_belong(const AttrInfo& info, bool any_origin) const {
        if (mask) return any_origin || info.primary_profile == bit;
        return makes_belong_by_lists(info, any_origin);
    }

    // What decides where this call's documents put the object (ObjectFacts).
    ObjectFacts facts(const pelmost::CimEntry& entry, morvane::ClassId cls) const {
        return ClassProfiles::get().facts(entry, cls, written, declared_mask);
    }
    // Whether an object of a class the profile lists but whose primary profile is another one is
    // defined in the document of that primary profile rather than in this one: in a document of
    // the type-only profile, an object read from a document that declared the class's primary
    // profile too (a file that joins a model's equipment and the boundary set under one header)
    // is the model's, and written once, in the model's document.
    bool defined_in_primary(morvane::ClassId cls, pelmost::ProfileBits sources) const {
        return type_only && ClassProfiles::get().read_from_primary(cls, bit, {sources, written});
    }

    // Whether a field an object read aside (CimEntry::aside) is written in this document
    // (aside_destination, with the documents the call writes).
    template <class Placed>
    bool takes_aside(const pelmost::AsideField& field, morvane::ClassId cls, pelmost::ProfileBits sources,
                     Placed&& placed) const {
        return aside_destination(field, cls, written, sources, placed) == bit;
    }
    // The document a call writing the documents of written writes a field read aside in (nothing
    // when it writes the field where it writes it anyway, or nowhere): where no written document
    // holds the field by the object's placement, its home one (ClassProfiles::home_of) where that
    // lists the field, else the first written one of a profile that lists both the field and the
    // object's class (its class's order, primary first, a type-only one that only names a model's
    // object last, on the object's element), else the first written one of those the field was
    // read under (of its class's profiles first, on the object's element, else on an untyped
    // description), else one of its class's profiles that does not write the object (on an
    // untyped description). placed() gives the documents of the class's profiles that write the
    // object's element (HomeDocuments::placement), asked for only when such a document is written.
    template <class Placed>
    static ProfileMask aside_destination(const pelmost::AsideField& field, morvane::ClassId cls, ProfileMask written,
                                         pelmost::ProfileBits sources, Placed&& placed) {
        const AsideTargets targets = aside_targets(field, cls, written, sources);
        if (targets.carried) return 0;
        if (targets.own != 0) {
            // (a type-only document that names the object takes it on the object's element itself)
            if ((placed() & targets.own & ~targets.naming) != 0) return 0;
            // Its home document where that lists it: a boundary object's is the boundary one.
            const ProfileMask home = ClassProfiles::get().home_of(cls, sources);
            if ((targets.own & home) != 0) return home;
            // (a type-only document that names a model's object only because its primary document
            // is not written comes after the others, and after those of its class's profiles it was
            // read under: the boundary set does not take the model's fields)
            const ProfileMask typing = targets.own & ~targets.naming;
            const ProfileMask typed_read = targets.read_in & ClassProfiles::get().of(cls);
            if (typing == 0 && typed_read != 0) return first_of_class(cls, typed_read);
            return first_of_class(cls, typing != 0 ? typing : targets.own);
        }
        if (targets.read_in != 0) return first_of_class(cls, targets.read_in);
        return targets.untyped & (~targets.untyped + 1);  // the lowest
    }
    // Of the documents the call writes, those that may take a field read aside: the ones of its
    // class's profiles that list it (own) and the ones of the profiles it was read under
    // (read_in), but for the type-only ones that leave the object to its class's primary document
    // (untyped, those of them that list it or read it); and whether one of a profile the class is
    // not of carries it anyway (carried).
    struct AsideTargets {
        ProfileMask own = 0;
        ProfileMask read_in = 0;
        ProfileMask untyped = 0;
        ProfileMask naming = 0;  // those type-only ones, where the primary document is not written
        bool carried = false;
    };
    static AsideTargets aside_targets(const pelmost::AsideField& field, morvane::ClassId cls, ProfileMask written,
                                      pelmost::ProfileBits sources);
    // Every document a field read aside may be written in: those of the profiles it was read
    // under and of its class's profiles that list it.
    static ProfileMask aside_documents(const pelmost::AsideField& field, morvane::ClassId cls);
    // The first of the masked profiles in the class's order (primary first), else the lowest.
    static ProfileMask first_of_class(morvane::ClassId cls, ProfileMask among);

    const Tables& t;
    std::string_view profile;
    bool checked;  // the texts were checked before: no refusal is looked for
    bool type_only;
    std::optional<ProfileMask> mask;
    ProfileMask bit;
    // The document of the header profile holds the dataset's headers themselves.
    bool header_document;
    ProfileSet declared;
    ProfileMask declared_mask;
    bool profile_declared;
    // Only profiles that some attribute belongs to alone, or that are the primary profile of an
    // attribute some class holds without listing it, can have carried fields.
    bool may_carry;
    const pelmost::CimDataset& dataset;
    ProfileMask written;
};

}  // namespace sorvine
