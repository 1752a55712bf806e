#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "attr_index.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"

namespace sorvine {

// What decides, for one object, which written documents its fields put it in (field_makes_belong).
struct ObjectFacts {
    pelmost::ProfileBits sources = 0;  // the profiles it was read from, of its class's ones
    ProfileMask gave = 0;              // of those, the ones not only describing it by identifier alone
    ProfileMask defining = 0;          // the written type-only documents defining it (ClassProfiles::defining)
    ProfileMask class_primary = 0;     // its class's primary profile, when written
    ProfileMask written = 0;           // the documents the call writes
    ProfileMask declared_mask = 0;     // the profiles the dataset's headers declare
    ProfileMask class_profiles = 0;    // its class's profiles
    ProfileMask leaving = 0;           // the written type-only documents that leave it to the primary one
    ProfileMask taking = 0;            // its class's primary and type-only profiles, written or not
    bool boundary = false;             // read from a type-only profile's documents, none of the primary's

    // Whether the documents it was read from keep its fields even where they are not written: a
    // boundary object's are the boundary documents', and a model's object's are the documents of
    // its files while a header declares one of the profiles of those that gave it more than its
    // identifier (an edit of the headers can leave none, and the fields then go to the written
    // documents that list them; a file that named it alone holds none of them).
    bool kept_where_read() const { return boundary || (gave & declared_mask) != 0; }

    // The written documents that declare its class and define it (rdf:ID).
    ProfileMask declaring() const { return class_primary | defining; }
    // Whether documents it was read from that gave it more than its identifier, or are written,
    // list the field and write it for it (documents declaring its class, or of the field's own
    // profile): a document of another profile then leaves the field to them.
    bool listed_where_read(const AttrInfo& info) const {
        return (info.any_profiles & (gave | (sources & written)) & (taking | info.primary_profile)) != 0;
    }
    // Whether the written document of its class's primary profile holds the field: it lists it,
    // and the object was read from that profile's documents, from none that declared a profile,
    // or from none that writes the field for it.
    bool primary_holds(const AttrInfo& info) const {
        if ((info.listing_profiles & class_primary) == 0) return false;
        return sources == 0 || (sources & class_primary) != 0 || !listed_where_read(info);
    }
};

// The written documents of type-only profiles defining the object that take a field whose primary
// profile no header declares: those that list it, where the object is not from elsewhere there for
// it.
inline ProfileMask defining_takers(const AttrInfo& info, const ObjectFacts& facts) {
    ProfileMask takers = info.listing_profiles & facts.defining;
    if ((info.any_profiles & facts.sources & (facts.taking | info.primary_profile)) != 0) takers &= facts.sources;
    return takers;
}

// The one document (of written) a field whose primary profile no header declares is written in,
// as field_makes_belong decides it; nothing for another field, or where a written document of a
// type-only profile defining the object takes it (that document writes it).
inline ProfileMask stray_owner(const AttrInfo& info, const ObjectFacts& facts, ProfileMask written) {
    if ((info.primary_profile & facts.declared_mask) != 0) return 0;
    if (defining_takers(info, facts) != 0) return 0;
    // The document of the class's primary profile holds what it lists, whatever the headers declare.
    if (facts.primary_holds(info)) return facts.class_primary;
    // Not a type-only document that leaves the object to its class's primary one (it does not
    // write the object), and where documents the object was read from list the field, one of
    // those (field_makes_belong: the others would not take it).
    ProfileMask writing = facts.class_profiles & written & ~facts.leaving;
    if (facts.listed_where_read(info) && (facts.kept_where_read() || (writing & facts.sources) != 0)) {
        writing &= facts.sources;
    }
    ProfileMask listing = info.listing_profiles & writing & facts.declared_mask;
    if (listing == 0 && (info.listing_profiles & facts.class_primary) == 0) {
        // Neither a written document of a declared profile nor the written one of the class's
        // primary profile lists it: the first written one that lists it for the class takes it.
        listing = info.listing_profiles & writing;
    }
    if ((listing & facts.gave) != 0) {
        listing &= facts.gave;
    } else if ((listing & facts.sources) != 0) {
        listing &= facts.sources;
    } else if ((info.listing_profiles & facts.class_primary) != 0) {
        return 0;
    }
    return listing & (~listing + 1);
}

// Whether a field of the profile of bit (not an identifying one) makes its object belong in the
// profile's document, the profile being a PROFILE_URIS row: any field the profile lists when
// the profile declares the object's class (any_origin), else one whose primary profile it is, or
// one whose primary profile no header of the dataset declares, in one document: the first
// written one of a declared profile listing it, of those that gave the object more than its
// identifier, else of those it was read from, where any lists it (else the written document of
// the class's primary profile takes it where it lists it, else the first written one of the
// class's profiles that lists it), and where no written document of a type-only profile defining
// the object lists it. An object read from documents of other profiles only (from_elsewhere)
// belongs by a field that none of them lists that gave it more than its identifier or is written
// (a boundary object the equipment document would repeat the fields of).
inline bool field_makes_belong(const AttrInfo& info, bool any_origin, bool from_elsewhere, ProfileMask bit,
                               const ObjectFacts& facts) {
    // (a field whose own profile no header declares has its one document, stray_owner, where the
    // documents it was read from do not keep it)
    if (from_elsewhere && facts.listed_where_read(info) &&
        (any_origin || facts.kept_where_read() || (info.primary_profile & facts.declared_mask) != 0)) {
        return false;
    }
    if (any_origin || info.primary_profile == bit) return true;
    if ((info.listing_profiles & bit) == 0) return false;
    return stray_owner(info, facts, facts.written | bit) == bit;
}

// The profiles of each class as bits, made once from the schema's tables.
class ClassProfiles {
public:
    static const ClassProfiles& get();

    // The profiles the class lists.
    ProfileMask of(morvane::ClassId cls) const { return cls < rows_.size() ? rows_[cls].mask : 0; }
    // The same one by one, the primary one first.
    std::span<const ProfileMask> profiles_of(morvane::ClassId cls) const {
        return cls < rows_.size() ? std::span<const ProfileMask>(rows_[cls].profiles) : std::span<const ProfileMask>();
    }
    // The bit of the home profile of an object of the class read from documents of the profiles
    // of sources: its class's primary one, but for an object read from documents of a type-only
    // profile of the class (the boundary set's) and from none of the primary one: the first of
    // those, in the class's order. Nothing for a class of no profile and for the model header,
    // which documents write as their headers.
    ProfileMask home_of(morvane::ClassId cls, pelmost::ProfileBits sources) const {
        if (cls >= rows_.size()) return 0;
        const Row& row = rows_[cls];
        if (row.primary == 0) return 0;
        const ProfileMask read_from = sources & row.mask & type_only_;
        if ((sources & row.primary) != 0 || read_from == 0) return row.primary;
        for (const ProfileMask bit : row.profiles) {
            if ((read_from & bit) != 0) return bit;
        }
        return row.primary;
    }
    // The profiles an object was read from, and the documents a call writes.
    struct Reading {
        pelmost::ProfileBits sources = 0;
        ProfileMask written = 0;
    };
    // Whether an object of the class is defined in the document of its class's primary profile
    // rather than in that of bit, another one: in a type-only document, an object read from a
    // document of the primary profile (a file that joins a model's equipment and the boundary set
    // under one header) is the primary document's, and so is one that no document declaring a
    // profile gave (made by an edit, or read from a text without a header) where the call writes
    // the primary document (of read.written): it is defined once. So is one that no document of
    // the profile of bit gave (read from other documents only) where the call writes the primary
    // document.
    bool read_from_primary(morvane::ClassId cls, ProfileMask bit, Reading read) const {
        const pelmost::ProfileBits sources = read.sources;
        const ProfileMask written = read.written;
        if (cls >= rows_.size()) return false;
        const ProfileMask primary = rows_[cls].primary;
        if (primary == 0 || primary == bit) return false;
        if ((sources & primary) != 0) return true;
        return (written & primary) != 0 && (sources == 0 || (sources & bit) == 0);
    }
    // Whether the profile is the primary one of an attribute that no profile of some class holding
    // it lists (IdentifiedObject.shortName on an Accumulator): such a field is carried in the
    // document of that primary profile, as no document of the object's class takes it.
    bool carries_strays(ProfileMask bit) const { return (stray_carriers_ & bit) != 0; }
    // The written documents (of written) of type-only profiles that define an object of the class
    // read from documents of sources (read_from_primary).
    ProfileMask defining(morvane::ClassId cls, pelmost::ProfileBits sources, ProfileMask written) const {
        ProfileMask out = 0;
        for (ProfileMask rest = of(cls) & type_only_ & written; rest != 0; rest &= rest - 1) {
            const ProfileMask bit = rest & (~rest + 1);
            if (!read_from_primary(cls, bit, {sources, written})) out |= bit;
        }
        return out;
    }
    // The written documents (of written) of type-only profiles that leave an object of the class
    // read from documents of sources to its class's primary one (read_from_primary): they do not
    // write it.
    ProfileMask leaving(morvane::ClassId cls, pelmost::ProfileBits sources, ProfileMask written) const {
        return of(cls) & type_only_ & written & ~defining(cls, sources, written);
    }
    // What decides where the documents of written put an object of the class (ObjectFacts).
    ObjectFacts facts(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask written,
                      ProfileMask declared_mask) const {
        const pelmost::ProfileBits sources = entry.source_profiles & of(cls);
        const ProfileMask defines = defining(cls, entry.source_profiles, written);
        return ObjectFacts{sources,
                           sources & entry.gave_more(),
                           defines,
                           primary_of(cls) & written,
                           written,
                           declared_mask,
                           of(cls),
                           of(cls) & type_only_ & written & ~defines,
                           primary_of(cls) | (of(cls) & type_only_),
                           (sources & primary_of(cls)) == 0 && (sources & type_only_) != 0};
    }
    // The class's primary profile (nothing for a class of no profile and the model header).
    ProfileMask primary_of(morvane::ClassId cls) const { return cls < rows_.size() ? rows_[cls].primary : 0; }
    // The written type-only documents that leave an object to its class's primary one where that
    // is written (leaving); where it is not, none: they name the object (nothing else gives it its
    // class).
    ProfileMask leaving_to_written(morvane::ClassId cls, pelmost::ProfileBits sources, ProfileMask written) const {
        return (primary_of(cls) & written) != 0 ? leaving(cls, sources, written) : 0;
    }
    // The profiles that declare every class they list.
    ProfileMask type_only() const { return type_only_; }

private:
    friend class HomeDocuments;
    struct Row {
        std::vector<ProfileMask> profiles;  // primary first
        ProfileMask mask = 0;
        ProfileMask primary = 0;  // nothing for the model header and a class of no profile
    };
    ClassProfiles();

    std::vector<Row> rows_;      // by class id
    ProfileMask type_only_ = 0;  // profiles that declare every class they list
    ProfileMask stray_carriers_ = 0;
};

// An object whose fields put it into no document of its class's profiles (it holds its
// identifier alone, nothing at all, or only fields that documents of other profiles carry under
// other classes) is still written, in the document of its home profile
// (ClassProfiles::home_of). There it holds the fields that document lists, so that every object
// decoded is in a written document and reads back of its class. An object that a field read aside
// puts on its element in a written document of its class's profiles is held there, not at home.
// One per thread: it keeps a scratch list.
class HomeDocuments {
public:
    // written: the profiles of the documents the call writes.
    explicit HomeDocuments(ProfileMask declared_mask, ProfileMask written = kAllProfiles)
        : classes_(ClassProfiles::get()), declared_mask_(declared_mask), written_(written) {}

    // Whether no document of the profiles of the object's class holds it (placement().homeless).
    bool homeless(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask stays, ProfileMask home);

    // The profiles whose documents may carry a field of an object of a class of class_profiles, its
    // class being of none of them: one the field belongs to alone, or its primary one when no
    // profile of the class lists it.
    static ProfileMask carrying_profiles(const AttrInfo& info, ProfileMask class_profiles) {
        return info.sole_profile | ((info.listing_profiles & class_profiles) == 0 ? info.primary_profile : 0);
    }
    // The profile whose document carries the field under a class of the object's line, its class
    // being of none of the profile's: a field of one profile alone, declared by a class the
    // object's is or inherits that the profile lists (a line's Equipment.inService in SSH, under
    // cim:Equipment). Nothing for a stray, which such a document states on an rdf:Description
    // that gives the object no class.
    static ProfileMask carried_under_class(const AttrInfo& info, std::string_view key, morvane::ClassId cls);
    // Whether a field (not an identifying one) of an object of a class of class_profiles read from
    // documents of sources may be in no document the object is written in: one whose primary
    // profile is not its class's, or whose primary document does not take the object because it
    // came from elsewhere (a name read under a header of the steady state and the topology).
    static bool may_orphan(const AttrInfo& info, ProfileMask class_profiles, pelmost::ProfileBits sources) {
        if (info.origins.empty() || (info.listing_profiles & class_profiles) == 0) return false;
        if ((info.primary_profile & class_profiles) == 0) return true;
        return sources != 0 && (sources & info.primary_profile) == 0 &&
               (info.any_profiles & sources & class_profiles) != 0;
    }
    // Whether documents of written of profiles other than the object's class's (class_profiles)
    // state a field of it: one they carry under another class or as a stray, or one read aside
    // under them.
    static bool stated_outside_class(const pelmost::CimEntry& entry, ProfileMask class_profiles, ProfileMask written);
    // Where the documents write an object: written, where its fields put it (at home, home, when
    // they put it nowhere: homeless) and where it stays (stays); orphans, the documents of its
    // class's profiles it is in only so that a field of it is written at all: a field that no
    // written document lists goes to the first of its class's profiles that lists it (the primary
    // one first), each field alike, whatever the order of the fields. An object its fields put
    // nowhere that a field read aside puts on its element in a written document of its class's
    // profiles (ProfileContext::aside_destination) is not homeless. Nothing for a class of no
    // profile or the model header.
    struct Placement {
        ProfileMask written = 0;
        ProfileMask orphans = 0;
        ProfileMask held = 0;  // the documents its fields put it in
        bool homeless = false;
        // Whether the document of bit writes it for a reason other than its fields: at home, or for
        // a field no other document it is written in lists.
        bool placed_here(ProfileMask bit, ProfileMask home) const {
            return ((home & bit) != 0 && homeless) || (orphans & bit) != 0;
        }
    };
    Placement placement(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask stays, ProfileMask home);
    // Of the documents of placement(), those that write the object's element with the fields their
    // profile lists: not those that only name it as a file of theirs described it by its
    // identifier alone (alone_class), which hold none of its fields.
    ProfileMask with_fields(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask stays, ProfileMask home);
    // The same of the placement the object has (placed).
    static ProfileMask with_fields(const pelmost::CimEntry& entry, morvane::ClassId cls, const Placement& placed,
                                   ProfileMask home);
    // The class the document of bit names the object by where a file of its profile described it by
    // its identifier alone (pelmost::DescribedAlone): the class that file gave it, when the object's
    // class is it or descends from it, else the object's own; none when no such file described it
    // there. A class of the object's line that the profile does not list is never given back.
    static std::optional<morvane::ClassId> alone_class(const pelmost::CimEntry& entry, morvane::ClassId cls,
                                                       ProfileMask bit);
    // The written documents of its class's profiles that write a field read aside of the object on
    // its element, the object placed as placed says but not at home (those that do give it its class).
    ProfileMask typed_aside(const pelmost::CimEntry& entry, morvane::ClassId cls, const Placement& placed,
                            ProfileMask home) const;
    // Whether a document of among names the object of its own class as a file described it by its
    // identifier alone (alone_class).
    static bool named_alone_as_own(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask among);
    // The documents that only name the object as a file described it by its identifier alone.
    static ProfileMask named_alone_only(const pelmost::CimEntry& entry, morvane::ClassId cls, const Placement& placed,
                                        ProfileMask home);

private:
    // The documents of the class's profiles that hold the object by its fields (fields_ left
    // holding them).
    ProfileMask held_by_fields(const pelmost::CimEntry& entry, morvane::ClassId cls);
    // Whether the written documents state fields of the object (stated_outside_class) while none
    // of its class's profiles that placed puts it in is written: it would then read back of
    // another class, or of none, and is held at home instead.
    bool typed_nowhere(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask placed) const;
    // Whether the object states nothing at all (not even its mRID) and a written document names it
    // of its own class as a file described it by its identifier alone: that gives it its class,
    // and no home document need name it.
    bool typed_alone_elsewhere(const pelmost::CimEntry& entry, morvane::ClassId cls) const;
    // The documents of the class's profiles the fields (fields_) that no document of written lists
    // go to.
    ProfileMask orphans_of(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask written) const;

    const ClassProfiles& classes_;
    ProfileMask declared_mask_;
    ProfileMask written_;
    std::vector<const AttrInfo*> fields_;
};

}  // namespace sorvine
