#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attr_index.hpp"
#include "field_lists.hpp"
#include "home_document.hpp"
#include "morvane/field_value.hpp"
#include "morvane/name.hpp"
#include "morvane/rdf_block.hpp"
#include "sorvine/profile_writer.hpp"

namespace sorvine {

// Why an object's identifier cannot be written so that it reads back as the same identifier.
std::optional<std::string> identifier_error(std::string_view mrid);

// Why one field's value cannot be written so that it reads back unchanged.
std::optional<std::string> field_error(std::string_view mrid, const morvane::FieldMap::Entry& field);

// The keys a check reads: those some profile of its mask lists.
struct ListedIn {
    ProfileMask mask;
    bool operator()(const morvane::Name& key) const {
        const AttrInfo* info = find_attr(key);
        return info != nullptr && (info->any_profiles & mask) != 0;
    }
};

// Looks for the refusal of an object's texts in the profiles of a mask: the first field (in the
// order the fields were read) that one of the profiles lists and that cannot be written, the
// identifier checked before the first such field. Fields that a record renders from a number or
// a truth value are not read: their renderings are always text a document can carry. One per
// thread.
class DatasetWriter::TextCheck {
public:
    TextCheck(ProfileMask mask, ProfileMask declared_mask);

    std::optional<WriteError> of(const Object& object);

private:
    // The refusal of the fields the profiles list, then of those read aside that a call writing
    // the mask's profiles writes in one of them (ProfileContext::aside_destination).
    std::optional<WriteError> listed_refusal(const Object& object);
    std::optional<WriteError> aside_refusal(const Object& object);
    // The first refusal of the block's fields; id_checked says whether the identifier was checked
    // (it is, before the first field of the mask's profiles).
    std::optional<WriteError> first_refusal(std::string_view mrid, const morvane::RdfBlock& block,
                                            bool& id_checked) const;
    // An object written in its home document whatever it holds (HomeDocuments) is named there:
    // its identifier is checked when one of the mask's profiles is its home and no field did.
    std::optional<WriteError> home_refusal(const Object& object);

    // Whether first_refusal would find one in the object's fields (texts only), without making
    // them into a block. The object has a field of the mask's profiles (its profiles are read from
    // its record's fields), so its identifier is checked whatever the kinds of those fields.
    bool refused_in_any_order(const Object& object);

    ProfileMask mask_;
    KeyFilter<ListedIn> listed_;
    HomeDocuments homes_;
    FieldLists<KeyFilter<ListedIn>> text_fields_{listed_, true};
    morvane::RdfBlock rebuilt_;
    std::string number_;
    std::vector<std::string_view> texts_;
};

}  // namespace sorvine
