/*
 * Works out, per object, which documents of a written set take its fields, and finds a home for
 * one that no document of its class would hold. The class table is built once from the schema and
 * then only read; each placement starts by collecting the object's fields in a scratch list and
 * asking field_makes_belong about every profile of the class. Later steps add the home document
 * and those needed for leftover fields, and the last ones drop documents that merely name the
 * object. The scratch list is shared state, so the fields have to be collected before the
 * leftovers are computed, and an instance must not be used by two threads at once.
 */
#include "home_document.hpp"

#include <algorithm>

#include "morvane/registry.hpp"
#include "profile_context.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {

// The tables live for the whole process and are never destroyed: a thread still writing while
// the process exits must not find them gone.
const ClassProfiles& ClassProfiles::get() {
    // The function-local static makes construction happen once even when several threads make the
    // first call together.
    static const ClassProfiles* const instance = new ClassProfiles();
    return *instance;
}

// Runs in two passes over the classes: the first fills the rows, and the second indexes them by
// class id and compares attributes with their finished masks.
ClassProfiles::ClassProfiles() {
    const Tables& t = tables();
    for (std::string_view profile : t.type_only_profiles) type_only_ |= profile_bit(profile).value_or(0);
    for (const morvane::ClassInfo& info : morvane::all_classes()) {
        // Rows are indexed by class id, so ids may come in any order or leave gaps. A class
        // without origins keeps an empty row, whose zero primary later means no placement.
        if (rows_.size() <= info.id) rows_.resize(std::size_t{info.id} + 1);
        Row& row = rows_[info.id];
        const auto origins = t.type_origins.find(info.name);
        if (origins == t.type_origins.end()) continue;
        for (std::string_view profile : origins->second) {
            if (const auto bit = profile_bit(profile)) {
                row.profiles.push_back(*bit);
                row.mask |= *bit;
            }
        }
        // The first profile that resolves to a bit becomes the primary one. The header class keeps
        // zero here although its mask is filled, which is what excludes it from home_of and
        // placement.
        if (info.name != kHeaderClassName && !row.profiles.empty()) row.primary = row.profiles.front();
    }
    std::vector<morvane::ClassField> fields;
    for (const morvane::ClassInfo& info : morvane::all_classes()) {
        fields.clear();
        morvane::class_fields(info.id, fields);
        for (const morvane::ClassField& field : fields) {
            const AttrInfo* attr = find_attr(*field.key);
            if (attr != nullptr && !attr->origins.empty() && (attr->listing_profiles & rows_[info.id].mask) == 0) {
                stray_carriers_ |= attr->primary_profile;
            }
        }
    }
}

// Takes the declaring class from the key: for Equipment.inService the dot is at 9, so the owner is
// Equipment. The owner must list the field's first origin, and cls must be the owner or inherit
// from it; otherwise the result is 0.
ProfileMask HomeDocuments::carried_under_class(const AttrInfo& info, std::string_view key, morvane::ClassId cls) {
    if (info.sole_profile == 0 || info.origins.empty()) return 0;
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return 0;
    const std::string_view owner = key.substr(0, dot);
    const Tables& t = tables();
    const auto owner_origins = t.type_origins.find(owner);
    if (owner_origins == t.type_origins.end()) return 0;
    const std::string_view profile = info.origins.front();
    if (std::find(owner_origins->second.begin(), owner_origins->second.end(), profile) == owner_origins->second.end()) {
        return 0;
    }
    const morvane::ClassInfo* owner_class = morvane::find_class(owner);
    return owner_class != nullptr && morvane::is_same_or_subclass(cls, owner_class->id) ? info.sole_profile : 0;
}

// Without fields read aside, the answer needs neither orphans nor typed_aside, so this takes a
// shorter path. Its two tests must stay the same as the ones placement uses for unplaced, or the
// two would disagree about the same object.
bool HomeDocuments::homeless(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask stays,
                             ProfileMask home) {
    if (cls >= classes_.rows_.size() || classes_.rows_[cls].primary == 0) return false;
    if (!entry.aside()) {
        const ProfileMask held = held_by_fields(entry, cls);
        if (held == 0) return !typed_alone_elsewhere(entry, cls);
        return typed_nowhere(entry, cls, held | stays);
    }
    return placement(entry, cls, stays, home).homeless;
}

bool HomeDocuments::typed_alone_elsewhere(const pelmost::CimEntry& entry, morvane::ClassId cls) const {
    const pelmost::DescribedAlone& alone = entry.described_alone();
    if (alone.profiles == 0 || alone.with_mrid != 0) return false;
    bool states = false;
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        // Identifying fields count here, unlike in held_by_fields: an object with an identifier
        // field does state something.
        states = states || (info != nullptr && !info->origins.empty());
    });
    return !states && named_alone_as_own(entry, cls, written_);
}

bool HomeDocuments::named_alone_as_own(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask among) {
    // Visits the set bits from the lowest up. With rest 0b0110, rest & (~rest + 1) gives 0b0010,
    // and rest &= rest - 1 then leaves 0b0100.
    for (ProfileMask rest = entry.described_alone().profiles & among; rest != 0; rest &= rest - 1) {
        if (alone_class(entry, cls, rest & (~rest + 1)) == cls) return true;
    }
    return false;
}

// Indexes the row without a bounds check, so callers test cls first. It refills fields_, which
// orphans_of reads afterwards for the same object.
ProfileMask HomeDocuments::held_by_fields(const pelmost::CimEntry& entry, morvane::ClassId cls) {
    const ClassProfiles::Row& row = classes_.rows_[cls];
    fields_.clear();
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        if (info != nullptr && !info->origins.empty() && !info->identifying) fields_.push_back(info);
    });
    if (fields_.empty()) return 0;
    const pelmost::ProfileBits sources = entry.source_profiles;
    const ObjectFacts facts = classes_.facts(entry, cls, written_, declared_mask_);
    ProfileMask held = 0;
    // Each document of the class's profiles, as the chunk renderer decides it.
    for (const ProfileMask bit : row.profiles) {
        const bool type_only = (classes_.type_only_ & bit) != 0;
        const bool any_origin = type_only || bit == row.primary;
        // In a type-only document, an object read from a document of its class's primary profile
        // is that document's.
        if (type_only && classes_.read_from_primary(cls, bit, {sources, written_})) continue;
        // An object with no recorded source is not from elsewhere, so a zero mask must not pass
        // this test.
        const bool from_elsewhere = sources != 0 && (sources & bit) == 0;
        for (const AttrInfo* info : fields_) {
            if ((info->any_profiles & bit) != 0 && field_makes_belong(*info, any_origin, from_elsewhere, bit, facts)) {
                held |= bit;
                break;
            }
        }
    }
    return held;
}

HomeDocuments::Placement HomeDocuments::placement(const pelmost::CimEntry& entry, morvane::ClassId cls,
                                                  ProfileMask stays, ProfileMask home) {
    if (cls >= classes_.rows_.size() || classes_.rows_[cls].primary == 0) return {};
    const ProfileMask held = held_by_fields(entry, cls);
    Placement placed{held | stays, 0, held, false};
    const bool unplaced = held == 0 ? !typed_alone_elsewhere(entry, cls) : typed_nowhere(entry, cls, held | stays);
    if (unplaced && entry.aside()) {
        // Placed as if not at home: where a field read aside then goes on its element, it is held.
        placed.orphans = orphans_of(entry, cls, placed.written);
        // A nonzero result means a field read aside already gives the object its class in a
        // written document, so it returns before home is added and homeless stays false.
        if (typed_aside(entry, cls, placed, home) != 0) return placed;
    }
    // Home has to join written before the orphans are computed again: fields the home document
    // lists then stop being orphans and are not sent to a second document.
    if (unplaced) {
        placed.written |= home;
        placed.homeless = true;
    }
    placed.orphans = orphans_of(entry, cls, placed.written);
    return placed;
}

bool HomeDocuments::typed_nowhere(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask placed) const {
    // A document outside the class's profiles that keeps the object names it under another class
    // (or on an untyped description): it does not type it.
    const ProfileMask class_profiles = classes_.rows_[cls].mask;
    // With all profiles written, the class's own documents are among them, so nothing counts as
    // typed nowhere.
    if ((placed & class_profiles & written_) != 0 || written_ == kAllProfiles) return false;
    return stated_outside_class(entry, class_profiles, written_);
}

bool HomeDocuments::stated_outside_class(const pelmost::CimEntry& entry, ProfileMask class_profiles,
                                         ProfileMask written) {
    const ProfileMask outside = written & ~class_profiles;
    if (const auto& aside = entry.aside()) {
        for (const pelmost::AsideField& field : *aside) {
            if ((field.read_in & outside) != 0) return true;
        }
    }
    bool stated = false;
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        stated = stated || (info != nullptr && !info->origins.empty() && !info->identifying &&
                            (carrying_profiles(*info, class_profiles) & outside) != 0);
    });
    return stated;
}

ProfileMask HomeDocuments::orphans_of(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask written) const {
    const ClassProfiles::Row& row = classes_.rows_[cls];
    ProfileMask orphans = 0;
    for (const AttrInfo* info : fields_) {
        // A field that some document in written already lists needs no extra one. For class
        // profiles 1, 2, 4 in that order, written 1 and a field listed by 2 and 4, the loop below
        // adds 2 and stops.
        if ((info->any_profiles & written) != 0) continue;
        for (const ProfileMask bit : row.profiles) {
            const bool type_only = (classes_.type_only_ & bit) != 0;
            if ((info->listing_profiles & bit) == 0) continue;
            if (type_only && classes_.read_from_primary(cls, bit, {entry.source_profiles, written_})) continue;
            orphans |= bit;
            break;
        }
    }
    return orphans;
}

ProfileMask HomeDocuments::typed_aside(const pelmost::CimEntry& entry, morvane::ClassId cls, const Placement& placed,
                                       ProfileMask home) const {
    if (!entry.aside()) return 0;
    // Computed once from the placement passed in, and handed to aside_destination for every field,
    // so one field's destination does not affect the next.
    const ProfileMask with = with_fields(entry, cls, placed, home);
    const ProfileMask class_profiles = classes_.of(cls);
    const pelmost::ProfileBits sources = entry.source_profiles;
    ProfileMask out = 0;
    for (const pelmost::AsideField& field : *entry.aside()) {
        const ProfileMask to = ProfileContext::aside_destination(field, cls, written_, sources, [&] { return with; });
        // A type-only document that leaves the object to its class's primary one states the field
        // on an untyped description, as does one of a profile the class is not of.
        if ((to & class_profiles) != 0 &&
            !((classes_.type_only() & to) != 0 && classes_.read_from_primary(cls, to, {sources, written_}))) {
            out |= to;
        }
    }
    return out;
}

ProfileMask HomeDocuments::with_fields(const pelmost::CimEntry& entry, morvane::ClassId cls, ProfileMask stays,
                                       ProfileMask home) {
    return with_fields(entry, cls, placement(entry, cls, stays, home), home);
}

ProfileMask HomeDocuments::with_fields(const pelmost::CimEntry& entry, morvane::ClassId cls, const Placement& placed,
                                       ProfileMask home) {
    return (placed.written | placed.orphans) & ~named_alone_only(entry, cls, placed, home);
}

std::optional<morvane::ClassId> HomeDocuments::alone_class(const pelmost::CimEntry& entry, morvane::ClassId cls,
                                                           ProfileMask bit) {
    const pelmost::DescribedAlone& alone = entry.described_alone();
    if ((alone.profiles & bit) == 0) return std::nullopt;
    const morvane::ClassId given = alone.class_in(bit);
    // The file's class is used only if the object's class is the same or descends from it. An
    // unrelated or absent one falls through to the object's own class, provided that class lists
    // the profile.
    if (given != morvane::kNoClass && morvane::is_same_or_subclass(cls, given)) return given;
    if ((ClassProfiles::get().of(cls) & bit) == 0) return std::nullopt;
    return cls;
}

ProfileMask HomeDocuments::named_alone_only(const pelmost::CimEntry& entry, morvane::ClassId cls,
                                            const Placement& placed, ProfileMask home) {
    ProfileMask out = 0;
    // Documents that hold the object by its fields are left out from the start, since they write
    // more than its name.
    for (ProfileMask rest = entry.described_alone().profiles & ~placed.held; rest != 0; rest &= rest - 1) {
        const ProfileMask bit = rest & (~rest + 1);
        // A document that is its home or takes an orphan field also writes fields, so it is not
        // counted as only naming the object.
        if (!placed.placed_here(bit, home) && alone_class(entry, cls, bit)) out |= bit;
    }
    return out;
}

}  // namespace sorvine
