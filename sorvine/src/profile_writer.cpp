#include "sorvine/profile_writer.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "attr_index.hpp"
#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/model_header.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;
using FieldEntry = morvane::FieldMap::Entry;

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view DEFAULT_FIELD_PREFIX = "cim";
constexpr std::string_view OBJECT_RESOURCE_PREFIX = "#";

// How the start tag of an object element names the object.
enum class ElementForm { Declaring, Describing };

void append_start_tag(std::string& out, std::string_view prefix, std::string_view name, std::string_view mrid,
                      ElementForm form) {
    out.append("  <").append(prefix).append(":").append(name);
    out.append(form == ElementForm::Declaring ? " rdf:ID=\"" : " rdf:about=\"#");
    append_escaped_attr(out, mrid);
    out.append("\">");
}

void append_close_tag(std::string& out, std::string_view prefix, std::string_view name) {
    out.append("\n  </").append(prefix).append(":").append(name).append(">\n");
}

void sort_by_key(std::vector<const FieldEntry*>& fields) {
    std::sort(fields.begin(), fields.end(), [](const FieldEntry* a, const FieldEntry* b) { return a->first < b->first; });
}

void append_literal_line(std::string& out, std::string_view prefix, std::string_view key, std::string_view text) {
    out.append("\n    <").append(prefix).append(":").append(key).append(">");
    append_escaped_text(out, text);
    out.append("</").append(prefix).append(":").append(key).append(">");
}

void append_resource_line(std::string& out, std::string_view prefix, std::string_view key, std::string_view value,
                          const std::optional<AttrMeta>& meta, std::string_view resource_prefix,
                          const pelmost::CimDataset& dataset) {
    out.append("\n    <").append(prefix).append(":").append(key).append(" rdf:resource=\"");
    append_resource_iri(out, value, meta, resource_prefix, dataset);
    out.append("\"/>");
}

// A field chosen for an object element, with its ATTR_RDF metadata (null when none).
struct SelectedField {
    const FieldEntry* field;
    const AttrMeta* meta;
};

// Renders the fields of one element into their own text and closes the element; an element
// whose fields all rendered to nothing becomes one self-closing tag.
void write_object(std::string& out, std::string& scratch, std::string_view mrid, std::string_view class_name,
                  ElementForm form, std::vector<SelectedField>& fields, const pelmost::CimDataset& dataset) {
    std::sort(fields.begin(), fields.end(),
              [](const SelectedField& a, const SelectedField& b) { return a.field->first < b.field->first; });
    scratch.clear();
    for (const SelectedField& selected : fields) {
        write_field_with_meta(scratch, selected.field->first, selected.field->second, selected.meta,
                              OBJECT_RESOURCE_PREFIX, dataset);
    }
    const std::string_view prefix = prefix_for_type(class_name);
    append_start_tag(out, prefix, class_name, mrid, form);
    if (scratch.empty()) {
        out.back() = '/';
        out.append(">\n");
        return;
    }
    out.append(scratch);
    append_close_tag(out, prefix, class_name);
}

bool list_contains(ProfileList list, std::string_view profile) {
    return std::find(list.begin(), list.end(), profile) != list.end();
}

using ProfileSet = std::vector<std::string_view>;

// The short names of the profiles that the dataset's FullModel headers declare.
ProfileSet declared_profiles(const HeaderCandidates& candidates) {
    ProfileSet out;
    for (const auto& [mrid, block] : candidates) {
        const FieldValue* value = block->fields.find("Model.profile");
        if (value == nullptr || value->is_resource()) continue;
        value->for_each_text([&](const std::string& uri) {
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                if (row.uri == uri && std::find(out.begin(), out.end(), row.short_name) == out.end()) {
                    out.push_back(row.short_name);
                }
            }
        });
    }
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

// The first eight bytes of a text as a big-endian number, zero-padded: comparing two of them
// orders texts as their bytes do, up to ties.
std::uint64_t order_prefix(std::string_view text) {
    std::uint64_t prefix = 0;
    const std::size_t n = std::min<std::size_t>(text.size(), 8);
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = (prefix << 8) | (i < n ? static_cast<unsigned char>(text[i]) : 0u);
    }
    return prefix;
}

// The entries in ascending byte order of their mRIDs. Each key's first bytes are compared as a
// number first, so most comparisons do not touch the keys' memory.
std::vector<std::pair<std::string_view, const pelmost::CimEntry*>> entries_in_mrid_order(
    const pelmost::CimDataset& dataset) {
    struct Item {
        std::uint64_t prefix;
        std::string_view mrid;
        const pelmost::CimEntry* entry;
    };
    std::vector<Item> items;
    items.reserve(dataset.entries.size());
    for (const auto& [mrid, entry] : dataset.entries) items.push_back(Item{order_prefix(mrid), mrid, &entry});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return a.mrid < b.mrid;
    });
    std::vector<std::pair<std::string_view, const pelmost::CimEntry*>> out;
    out.reserve(items.size());
    for (const Item& item : items) out.emplace_back(item.mrid, item.entry);
    return out;
}

// Whether objects of a class belong to the profile, and in which form; decided once per class
// and call.
enum class ClassDecision : std::uint8_t { Unknown, NotOfProfile, Declaring, Describing };

}  // namespace

void append_resource_iri(std::string& out, std::string_view value, const std::optional<AttrMeta>& meta,
                         std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    if (meta && meta->is_enum) {
        out.append(meta->datatype);
    } else if (dataset.entries.contains(value)) {
        out.append(resource_prefix);
    } else {
        const std::size_t dot = value.find('.');
        const Tables& t = tables();
        auto ns = dot == std::string_view::npos ? t.type_ns.end() : t.type_ns.find(value.substr(0, dot));
        out.append(ns != t.type_ns.end() ? ns->second : resource_prefix);
    }
    append_escaped_attr(out, value);
}

std::string resource_iri(std::string_view value, const std::optional<AttrMeta>& meta,
                         std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    std::string out;
    append_resource_iri(out, value, meta, resource_prefix, dataset);
    return out;
}

void write_field(std::string& out, std::string_view key, const FieldValue& value, std::string_view class_name,
                 std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    const std::optional<AttrMeta> meta = attr_meta(key, class_name);
    write_field_with_meta(out, key, value, meta ? &*meta : nullptr, resource_prefix, dataset);
}

void write_field_with_meta(std::string& out, std::string_view key, const FieldValue& value, const AttrMeta* meta,
                           std::string_view resource_prefix, const pelmost::CimDataset& dataset) {
    const std::string_view prefix = meta ? meta->prefix : DEFAULT_FIELD_PREFIX;
    if (value.is_resource()) {
        const std::optional<AttrMeta> meta_copy = meta ? std::optional<AttrMeta>(*meta) : std::nullopt;
        value.for_each_text([&](const std::string& item) {
            append_resource_line(out, prefix, key, item, meta_copy, resource_prefix, dataset);
        });
    } else {
        value.for_each_text([&](const std::string& item) { append_literal_line(out, prefix, key, item); });
    }
}

bool field_in_profile(std::string_view key, std::string_view profile, bool any_origin) {
    const Tables& t = tables();
    auto it = t.attr_origins.find(key);
    if (it == t.attr_origins.end() || it->second.empty()) return false;
    return any_origin ? list_contains(it->second, profile) : it->second.front() == profile;
}

void write_carried_fields(std::string& out, std::string_view mrid, const morvane::RdfBlock& block,
                          std::string_view profile, const pelmost::CimDataset& dataset) {
    const Tables& t = tables();
    std::map<std::string_view, std::vector<const FieldEntry*>> groups;
    for (const FieldEntry& field : block.fields) {
        const std::string_view key = field.first;
        const AttrInfo* info = find_attr(key);
        if (info == nullptr || info->origins.size() != 1 || info->origins.front() != profile) continue;
        const std::size_t dot = key.find('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view owner = key.substr(0, dot);
        auto owner_origins = t.type_origins.find(owner);
        if (owner_origins == t.type_origins.end() || !list_contains(owner_origins->second, profile)) continue;
        groups[owner].push_back(&field);
    }
    for (auto& [owner, fields] : groups) {
        sort_by_key(fields);
        const std::string_view prefix = prefix_for_type(owner);
        append_start_tag(out, prefix, owner, mrid, ElementForm::Describing);
        for (const FieldEntry* field : fields) {
            write_field(out, field->first, field->second, owner, OBJECT_RESOURCE_PREFIX, dataset);
        }
        append_close_tag(out, prefix, owner);
    }
}

WriteResult dataset_to_xml_for_profile(const pelmost::CimDataset& dataset, std::string_view profile) {
    return DatasetWriter(dataset, false).to_xml_for_profile(profile);
}

DatasetWriter::DatasetWriter(const pelmost::CimDataset& dataset, bool index_fields)
    : dataset_(dataset), candidates_(header_candidates(dataset)) {
    const auto ordered = entries_in_mrid_order(dataset);
    objects_.reserve(ordered.size());
    sorted_mrids_.reserve(ordered.size());
    for (const auto& [mrid, entry] : ordered) {
        sorted_mrids_.push_back(mrid);
        if (entry->element == nullptr) continue;
        Object object{mrid, entry, entry->element->class_id(), ALL_PROFILES, ALL_PROFILES};
        if (index_fields) {
            object.any_profiles = 0;
            object.sole_profiles = 0;
            for (const FieldEntry& field : entry->block.fields) {
                const AttrInfo* info = find_attr(field.first);
                if (info == nullptr) continue;
                object.any_profiles |= info->any_profiles;
                object.sole_profiles |= info->sole_profile;
            }
        }
        objects_.push_back(object);
    }
}

WriteResult DatasetWriter::to_xml_for_profile(std::string_view profile) const {
    const Tables& t = tables();
    const bool type_only = t.type_only_profiles.contains(profile);
    // Objects whose fields hold nothing of the profile write nothing to it: with the profile's
    // bit they are passed over unread. A name outside PROFILE_URIS has no bit: nothing is passed.
    const ProfileMask bit = profile_bit(profile).value_or(ALL_PROFILES);

    std::string out;
    out.reserve(4096 + dataset_.entries.size() * 160);
    out.append(XML_DECLARATION);
    out.append("<rdf:RDF");
    for (const auto& row : morvane::constants::CIM_NAMESPACES) {
        out.append(" xmlns:").append(row.prefix).append("=\"").append(row.iri).append("\"");
    }
    out.append(">\n");

    if (const auto uri = profile_uri(profile)) {
        write_model_header(out, dataset_, candidates_, sorted_mrids_, profile, *uri);
    }
    const ProfileSet declared = declared_profiles(candidates_);
    const bool profile_declared = std::find(declared.begin(), declared.end(), profile) != declared.end();
    // Only profiles that some attribute belongs to alone can have carried fields.
    bool may_carry = false;
    for (const auto& [key, origins] : t.attr_origins) {
        if (origins.size() == 1 && origins.front() == profile) {
            may_carry = true;
            break;
        }
    }

    std::vector<ClassDecision> decisions(morvane::all_classes().size(), ClassDecision::Unknown);
    std::vector<SelectedField> selected;
    std::string scratch;
    for (const Object& object : objects_) {
        if ((object.any_profiles & bit) == 0) continue;
        ClassDecision decision = object.class_id < decisions.size() ? decisions[object.class_id] : ClassDecision::Unknown;
        if (decision == ClassDecision::NotOfProfile && (object.sole_profiles & bit) == 0) continue;
        const pelmost::CimEntry* entry = object.entry;
        const std::string_view class_name = entry->element->type_name();
        if (decision == ClassDecision::Unknown) {
            auto origins = t.type_origins.find(class_name);
            if (origins == t.type_origins.end() || !list_contains(origins->second, profile)) {
                decision = ClassDecision::NotOfProfile;
            } else {
                decision = type_only || origins->second.front() == profile ? ClassDecision::Declaring
                                                                            : ClassDecision::Describing;
            }
            if (object.class_id < decisions.size()) decisions[object.class_id] = decision;
        }
        if (decision == ClassDecision::NotOfProfile) {
            if (may_carry) write_carried_fields(out, object.mrid, entry->block, profile, dataset_);
            continue;
        }
        const bool any_origin = decision == ClassDecision::Declaring;
        selected.clear();
        for (const FieldEntry& field : entry->block.fields) {
            const AttrInfo* info = find_attr(field.first);
            if (info == nullptr || info->origins.empty()) continue;
            const bool in_profile = any_origin ? list_contains(info->origins, profile)
                                               : info->origins.front() == profile ||
                                                     (profile_declared &&
                                                      orphaned_field_of_profile(info->origins, profile, declared));
            if (in_profile) selected.push_back(SelectedField{&field, info->meta});
        }
        if (selected.empty()) continue;
        write_object(out, scratch, object.mrid, class_name,
                     any_origin ? ElementForm::Declaring : ElementForm::Describing, selected, dataset_);
    }
    out.append("</rdf:RDF>\n");
    return out;
}

}  // namespace sorvine
