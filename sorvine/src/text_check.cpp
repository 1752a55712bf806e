/*
 * Decides whether an object's texts can be written in the profiles of a mask, and words the first
 * refusal found. A check goes through the fields the profiles list, then through those kept aside,
 * and stops at the first error. Objects whose block is at hand are read directly; rebuilt ones
 * first get a yes-or-no pass in any order, and a block is made just for those that fail it. The
 * buffers these steps fill are members reused from one object to the next, so calls on one checker
 * must not overlap.
 */
#include "text_check.hpp"

#include <algorithm>
#include <utility>

#include "pelmost/entry_fields.hpp"
#include "profile_context.hpp"
#include "sorvine/escape.hpp"

namespace sorvine {

using morvane::FieldValue;
using FieldEntry = morvane::FieldMap::Entry;

namespace {

// For the identifier "a b" this gives: cannot write object "a b", its identifier: it holds a
// space, and so on.
std::string object_error(std::string_view mrid, std::string_view what, const std::string& reason) {
    std::string out = "cannot write object ";
    out.append(sorvine::quoted(mrid)).append(", ").append(what).append(": ").append(reason);
    return out;
}

// A reference is judged together with its key: an IRI ending in "#LimitKind.patl" can pass under
// an enumeration's key, while the "#" gets it refused under the key of a reference to an object.
inline std::optional<std::string> value_problem(const morvane::Name& key, std::string_view item, bool resource) {
    return resource ? resource_problem(key, item) : text_problem(item);
}

// Whether one value of a field cannot be written so that it reads back unchanged.
bool value_refused(const morvane::Name& key, const FieldValue& value) {
    // The callback returns nothing that could stop the walk, so the flag makes it skip the
    // remaining texts once one is refused.
    bool refused = false;
    const bool resource = value.is_resource();
    value.for_each_text([&](std::string_view item) {
        if (!refused) refused = value_problem(key, item, resource).has_value();
    });
    return refused;
}

}  // namespace

// Why an object's identifier cannot be written so that it reads back as the same identifier.
std::optional<std::string> identifier_error(std::string_view mrid) {
    // The false makes an empty identifier a refusal; with true it would pass.
    if (auto reason = identifier_problem(mrid, false)) return object_error(mrid, "its identifier", *reason);
    return std::nullopt;
}

// Why one field's value cannot be written so that it reads back unchanged.
std::optional<std::string> field_error(std::string_view mrid, const FieldEntry& field) {
    std::optional<std::string> reason;
    const bool resource = field.second.is_resource();
    field.second.for_each_text([&](std::string_view item) {
        if (!reason) reason = value_problem(field.first, item, resource);
    });
    if (!reason) return std::nullopt;
    return object_error(mrid, "field " + sorvine::quoted(field.first), *reason);
}

// text_fields_ is initialised from listed_, so listed_ must stay declared before it in the class.
DatasetWriter::TextCheck::TextCheck(ProfileMask mask, ProfileMask declared_mask)
    : mask_(mask), listed_(ListedIn{mask}), homes_(declared_mask, mask) {}

std::optional<WriteError> DatasetWriter::TextCheck::of(const Object& object) {
    if (auto error = listed_refusal(object)) return error;
    return aside_refusal(object);
}

std::optional<WriteError> DatasetWriter::TextCheck::aside_refusal(const Object& object) {
    if ((object.aside_profiles & mask_) == 0 || !object.entry->aside()) return std::nullopt;
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    std::optional<morvane::RdfBlock> fields;
    std::optional<ProfileMask> placed;
    // Works out the placement at most once per object, and not at all when aside_destination does
    // not ask for it.
    const auto placed_in = [&] {
        if (!placed) placed = homes_.with_fields(*object.entry, cls, object.stay_profiles, object.home_profile);
        return *placed;
    };
    for (const pelmost::AsideField& aside : *object.entry->aside()) {
        if (ProfileContext::aside_destination(aside, cls, mask_, object.entry->source_profiles, placed_in) == 0) {
            continue;
        }
        // While fields is unset, no aside field to be written has been met: the first one has the
        // identifier checked and the fields copied, and later ones reuse both.
        if (!fields) {
            if (auto error = identifier_error(object.mrid)) return WriteError(std::move(*error));
            fields = pelmost::copy_fields(*object.entry);
        }
        for (const morvane::FieldMap::Entry& field : fields->fields) {
            if (field.first.view() != aside.key.view()) continue;
            if (auto error = field_error(object.mrid, field)) return WriteError(std::move(*error));
        }
    }
    return std::nullopt;
}

std::optional<WriteError> DatasetWriter::TextCheck::listed_refusal(const Object& object) {
    if ((object.any_profiles & mask_) == 0) return home_refusal(object);
    if (!object.rebuilt) {
        bool id_checked = false;
        if (auto error = first_refusal(object.mrid, object.entry->block, id_checked)) return error;
        // Once id_checked is true the identifier has passed, and that is the one thing
        // home_refusal could refuse.
        return id_checked ? std::nullopt : home_refusal(object);
    }
    // Looked at in any order first, straight from the record; an object with a refusal is
    // read again in the order its fields were read in, so that the refusal named is the
    // first one.
    if (!refused_in_any_order(object)) return std::nullopt;
    bool id_checked = false;
    if (auto error = first_refusal(object.mrid,
                                   pelmost::fields_into(*object.entry, rebuilt_, decltype(listed_)::accepts, &listed_),
                                   id_checked)) {
        return error;
    }
    return id_checked ? std::nullopt : home_refusal(object);
}

std::optional<WriteError> DatasetWriter::TextCheck::home_refusal(const Object& object) {
    if ((object.stay_profiles & mask_) != 0) {
        if (auto error = identifier_error(object.mrid)) return WriteError(std::move(*error));
        return std::nullopt;
    }
    if ((object.home_profile & mask_) == 0 ||
        !homes_.homeless(*object.entry, static_cast<morvane::ClassId>(object.class_id), object.stay_profiles,
                         object.home_profile)) {
        return std::nullopt;
    }
    if (auto error = identifier_error(object.mrid)) return WriteError(std::move(*error));
    return std::nullopt;
}

// id_checked must come in false. It turns true when the identifier passes, so it stays false both
// when the mask lists none of the fields and when the identifier itself is refused.
std::optional<WriteError> DatasetWriter::TextCheck::first_refusal(std::string_view mrid, const morvane::RdfBlock& block,
                                                                  bool& id_checked) const {
    for (const FieldEntry& field : block.fields) {
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || (info->any_profiles & mask_) == 0) continue;
        if (!id_checked) {
            if (auto error = identifier_error(mrid)) return WriteError(std::move(*error));
            id_checked = true;
        }
        if (auto error = field_error(mrid, field)) return WriteError(std::move(*error));
    }
    return std::nullopt;
}

// The identifier comes last here, although first_refusal checks it before the fields: the result
// is a plain yes or no, so the order cannot change it.
bool DatasetWriter::TextCheck::refused_in_any_order(const Object& object) {
    const pelmost::CimEntry& entry = *object.entry;
    return visit_unordered_fields(
               entry, text_fields_.of(static_cast<morvane::ClassId>(object.class_id)), listed_,
               [&](const morvane::Name& key, const FieldValue& value) { return value_refused(key, value); },
               [&](const morvane::ClassField& field) {
                   const bool resource = morvane::class_field_texts(*entry.element, field, number_, texts_);
                   return std::any_of(texts_.begin(), texts_.end(), [&](std::string_view text) {
                       return value_problem(*field.key, text, resource).has_value();
                   });
               }) ||
           identifier_problem(object.mrid, false).has_value();
}

}  // namespace sorvine
