#include "sorvine/profile_writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "attr_index.hpp"
#include "field_lines.hpp"
#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/mrid_table.hpp"
#include "pelmost/rdf_reader.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_group.hpp"
#include "sorvine/escape.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/mrid_order.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;
using FieldEntry = morvane::FieldMap::Entry;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kHeaderProfile = "FH";

// How the start tag of an object element names the object.
enum class ElementForm { Declaring, Describing };

// The texts around an object element of a class: "  <cim:Name" before the attribute that names
// the object, "\n  </cim:Name>\n" after its fields. Made once per class.
struct ClassTags {
    std::string open;
    std::string close;
};

const ClassTags& class_tags(morvane::ClassId cls) {
    static const std::vector<ClassTags>* const tags = new std::vector<ClassTags>([] {
        std::vector<ClassTags> out;
        for (const morvane::ClassInfo& info : morvane::all_classes()) {
            if (out.size() <= info.id) out.resize(std::size_t{info.id} + 1);
            std::string name(prefix_for_type(info.name));
            name.append(":").append(info.name);
            out[info.id] = ClassTags{"  <" + name, "\n  </" + name + ">\n"};
        }
        return out;
    }());
    return (*tags)[cls];
}

// The attribute that names the object in its start tag, up to the mRID.
std::string_view naming_attribute(std::string_view mrid, ElementForm form) {
    if (form == ElementForm::Declaring && is_ncname(mrid)) return " rdf:ID=\"";
    if (is_absolute_iri(mrid)) return " rdf:about=\"";
    return " rdf:about=\"#";
}

// The start tag names the object by rdf:ID when its mRID is an XML name and the element
// declares it; otherwise by rdf:about with the IRI that the reader turns back into the mRID:
// the mRID itself when it is an absolute IRI ("urn:uuid:..."), else "#" and the mRID.
void append_start_tag(std::string& out, std::string_view prefix, std::string_view name, std::string_view mrid,
                      ElementForm form) {
    out.append("  <").append(prefix).append(":").append(name).append(naming_attribute(mrid, form));
    append_escaped_attr(out, mrid);
    out.append("\">");
}

void append_start_tag(std::string& out, const ClassTags& tags, std::string_view mrid, ElementForm form) {
    out.append(tags.open).append(naming_attribute(mrid, form));
    append_escaped_attr(out, mrid);
    out.append("\">", 2);
}

void append_close_tag(std::string& out, std::string_view prefix, std::string_view name) {
    out.append("\n  </").append(prefix).append(":").append(name).append(">\n");
}

void sort_by_key(std::vector<const FieldEntry*>& fields) {
    std::sort(fields.begin(), fields.end(),
              [](const FieldEntry* a, const FieldEntry* b) { return a->first < b->first; });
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

// Whether objects of a class belong to the profile, and in which form; decided once per class
// and call.
enum class ClassDecision : std::uint8_t { Unknown, NotOfProfile, Declaring, Describing, Header };

}  // namespace

bool field_in_profile(std::string_view key, std::string_view profile, bool any_origin) {
    const Tables& t = tables();
    auto it = t.attr_origins.find(key);
    if (it == t.attr_origins.end() || it->second.empty()) return false;
    return any_origin ? list_contains(it->second, profile) : it->second.front() == profile;
}

namespace {

using CarriedGroups = std::map<std::string_view, std::vector<const FieldEntry*>>;

// The fields of an object whose class is not of the profile that belong to the profile alone,
// grouped by the class that declares them.
CarriedGroups carried_groups(const morvane::RdfBlock& block, std::string_view profile) {
    const Tables& t = tables();
    CarriedGroups groups;
    for (const FieldEntry& field : block.fields) {
        const std::string_view key = field.first;
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || info->origins.size() != 1 || info->origins.front() != profile) continue;
        const std::size_t dot = key.find('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view owner = key.substr(0, dot);
        auto owner_origins = t.type_origins.find(owner);
        if (owner_origins == t.type_origins.end() || !list_contains(owner_origins->second, profile)) continue;
        groups[owner].push_back(&field);
    }
    if (groups.empty()) return groups;
    // A field that the profile shares with others (IdentifiedObject.mRID) goes with the first
    // group whose class inherits it, once: the document names the object, so it carries it.
    for (const FieldEntry& field : block.fields) {
        const std::string_view key = field.first;
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || info->origins.size() < 2 || !list_contains(info->origins, profile)) continue;
        const std::size_t dot = key.find('.');
        if (dot == std::string_view::npos) continue;
        const morvane::ClassInfo* declaring = morvane::find_class(key.substr(0, dot));
        if (declaring == nullptr) continue;
        for (auto& [owner, fields] : groups) {
            const morvane::ClassInfo* owner_class = morvane::find_class(owner);
            if (owner_class != nullptr && morvane::is_same_or_subclass(owner_class->id, declaring->id)) {
                fields.push_back(&field);
                break;
            }
        }
    }
    return groups;
}

void write_carried_groups(std::string& out, std::string_view mrid, CarriedGroups& groups,
                          const pelmost::CimDataset& dataset) {
    for (auto& [owner, fields] : groups) {
        sort_by_key(fields);
        const std::string_view prefix = prefix_for_type(owner);
        append_start_tag(out, prefix, owner, mrid, ElementForm::Describing);
        for (const FieldEntry* field : fields) {
            write_field(out, field->first, field->second, owner, kObjectResourcePrefix, dataset);
        }
        append_close_tag(out, prefix, owner);
    }
}

std::string object_error(std::string_view mrid, std::string_view what, const std::string& reason) {
    std::string out = "cannot write object ";
    out.append(sorvine::quoted(mrid)).append(", ").append(what).append(": ").append(reason);
    return out;
}

// Why an object's identifier cannot be written so that it reads back as the same identifier.
std::optional<std::string> identifier_error(std::string_view mrid) {
    if (auto reason = identifier_problem(mrid, false)) return object_error(mrid, "its identifier", *reason);
    return std::nullopt;
}

// Why one field's value cannot be written so that it reads back unchanged.
std::optional<std::string> field_error(std::string_view mrid, const FieldEntry& field) {
    std::optional<std::string> reason;
    const bool resource = field.second.is_resource();
    field.second.for_each_text([&](std::string_view item) {
        if (!reason) reason = resource ? identifier_problem(item, true) : text_problem(item);
    });
    if (!reason) return std::nullopt;
    return object_error(mrid, "field " + sorvine::quoted(field.first), *reason);
}

const std::string_view kHeaderClassName = "FullModel";

// The keys one pass over the objects reads: an object whose block was not kept renders only
// those. Worked out once per key, by the key's place among the schema's names.
template <class Wanted>
class KeyFilter {
public:
    explicit KeyFilter(Wanted wanted) : wanted_(std::move(wanted)) {}

    static bool accepts(const morvane::Name& key, void* self) {
        auto& filter = *static_cast<KeyFilter*>(self);
        const std::size_t at = key.schema_index();
        if (at == morvane::Name::kNotSchema) return filter.wanted_(key);
        if (at >= filter.known_.size()) filter.known_.resize(at + 1, kUnknown);
        if (filter.known_[at] == kUnknown) filter.known_[at] = filter.wanted_(key) ? kWanted : kNotWanted;
        return filter.known_[at] == kWanted;
    }

private:
    static constexpr std::uint8_t kUnknown = 0, kWanted = 1, kNotWanted = 2;
    Wanted wanted_;
    std::vector<std::uint8_t> known_;
};

// Per class, its fields that a filter accepts (with texts_only, those a record holds as text or
// references: not the ones it renders from a number or a truth value). Worked out once per class.
template <class Filter>
class FieldLists {
public:
    FieldLists(Filter& filter, bool texts_only) : filter_(filter), texts_only_(texts_only) {}

    const std::vector<morvane::ClassField>& of(morvane::ClassId cls) {
        if (cls >= by_class_.size()) by_class_.resize(std::size_t{cls} + 1);
        std::optional<std::vector<morvane::ClassField>>& wanted = by_class_[cls];
        if (!wanted) {
            std::vector<morvane::ClassField> all;
            morvane::class_fields(cls, all);
            wanted.emplace();
            for (const morvane::ClassField& field : all) {
                const morvane::FieldKind kind = field.field->kind;
                if (texts_only_ && (kind == morvane::FieldKind::Float || kind == morvane::FieldKind::Integer ||
                                    kind == morvane::FieldKind::Boolean)) {
                    continue;
                }
                if (Filter::accepts(*field.key, &filter_)) wanted->push_back(field);
            }
        }
        return *wanted;
    }

    Filter& filter() const { return filter_; }

private:
    Filter& filter_;
    bool texts_only_;
    std::vector<std::optional<std::vector<morvane::ClassField>>> by_class_;
};

// Visits the fields a pass reads (those its filter accepts) of an object whose block was not
// kept, in no particular order: kept(key, value) for what the entry kept, record(field) for each
// field of `fields` (the class's, from FieldLists) that the record holds and the entry did not
// keep in its place. The same fields pelmost::fields_into gives, without working out the order
// they were read in or walking the fields the pass does not read. Ends at the first visit that
// returns true, and says whether one did.
template <class Filter, class Kept, class Record>
bool visit_unordered_fields(const pelmost::CimEntry& entry, const std::vector<morvane::ClassField>& fields,
                            Filter& filter, Kept&& kept, Record&& record) {
    const morvane::FieldMap& kept_fields = entry.block.fields;
    for (const morvane::ClassField& field : fields) {
        if (!kept_fields.empty()) {
            if (const FieldValue* value = kept_fields.find(*field.key)) {
                if (kept(*field.key, *value)) return true;
                continue;
            }
        }
        if (record(field)) return true;
    }
    for (const auto& [key, value] : kept_fields) {
        if (!Filter::accepts(key, &filter)) continue;
        // An init-capture: clang 14 cannot capture a structured binding.
        const bool of_class = std::any_of(fields.begin(), fields.end(),
                                          [&key = key](const morvane::ClassField& field) { return *field.key == key; });
        if (!of_class && kept(key, value)) return true;
    }
    return false;
}

// The fields a pass reads of objects whose blocks were not kept (visit_unordered_fields), as a
// block. Which fields of a class the filter accepts is worked out once per class.
template <class Filter>
class UnorderedFields {
public:
    explicit UnorderedFields(Filter& filter) : lists_(filter, false) {}

    const morvane::RdfBlock& of(const pelmost::CimEntry& entry, morvane::ClassId cls) {
        block_.fields.clear();
        visit_unordered_fields(
            entry, lists_.of(cls), lists_.filter(),
            [&](const morvane::Name& key, const FieldValue& value) {
                block_.fields.emplace_new(key, value);
                return false;
            },
            [&](const morvane::ClassField& field) {
                morvane::render_class_field(*entry.element, field, block_.fields);
                return false;
            });
        return block_;
    }

private:
    FieldLists<Filter> lists_;
    morvane::RdfBlock block_;
};

// How far ahead of the object at hand a walk over objects asks for an object's entry and mRID,
// and for its record (read through the entry, which has come by then).
constexpr std::size_t kEntryAhead = 16;
constexpr std::size_t kRecordAhead = 8;
constexpr std::size_t kCacheLine = 64;

void fetch_lines(const void* at, std::size_t lines) {
    for (std::size_t k = 0; k < lines; ++k) pelmost::prefetch_line(static_cast<const char*>(at) + k * kCacheLine);
}

}  // namespace

// The entry and mRID of an object a walk will read (one of the profiles of mask).
void DatasetWriter::fetch_entry(const Object& object, std::uint32_t mask) {
    if ((object.any_profiles & mask) == 0) return;
    fetch_lines(object.entry, 2);
    pelmost::prefetch_line(object.mrid.data());
}

// Its record, once the entry has come.
void DatasetWriter::fetch_record(const Object& object, std::uint32_t mask) {
    if ((object.any_profiles & mask) == 0) return;
    if (const morvane::CimElement* element = object.entry->element.get()) fetch_lines(element, 4);
}

WriteResult dataset_to_xml_for_profile(const pelmost::CimDataset& dataset, std::string_view profile) {
    return DatasetWriter(dataset, false).to_xml_for_profile(profile);
}

template <class Work>
std::optional<WriteError> DatasetWriter::for_each_object_chunk(Work&& work) const {
    std::vector<std::optional<WriteError>> errors(object_chunks());
    runtime::parallel_for(errors.size(), 0, [&](std::size_t chunk) {
        runtime::stop_point();
        errors[chunk] = work(chunk, read_chunk(chunk));
    });
    for (std::optional<WriteError>& error : errors) {
        if (error) return std::move(error);
    }
    return std::nullopt;
}

namespace {

// The profiles a check covers: a mask of their rows (every bit for a name that is no row: the
// schema's every profile is then checked), and whether any is a row, whose document has a header.
ProfileMask checked_mask(std::span<const std::string> profiles, bool& headers) {
    ProfileMask mask = 0;
    headers = false;
    for (const std::string& profile : profiles) {
        if (const auto bit = profile_bit(profile)) {
            mask |= *bit;
            headers = true;
        } else {
            mask = kAllProfiles;
        }
    }
    return mask;
}

// The keys a check reads: those some profile of its mask lists.
struct ListedIn {
    ProfileMask mask;
    bool operator()(const morvane::Name& key) const {
        const AttrInfo* info = find_attr(key);
        return info != nullptr && (info->any_profiles & mask) != 0;
    }
};

// Whether one value of a field cannot be written so that it reads back unchanged.
bool value_refused(const FieldValue& value) {
    bool refused = false;
    const bool resource = value.is_resource();
    value.for_each_text([&](std::string_view item) {
        if (!refused) refused = (resource ? identifier_problem(item, true) : text_problem(item)).has_value();
    });
    return refused;
}

}  // namespace

// Looks for the refusal of an object's texts in the profiles of a mask: the first field (in the
// order the fields were read) that one of the profiles lists and that cannot be written, the
// identifier checked before the first such field. Fields that a record renders from a number or
// a truth value are not read: their renderings are always text a document can carry. One per
// thread.
class DatasetWriter::TextCheck {
public:
    explicit TextCheck(ProfileMask mask) : mask_(mask), listed_(ListedIn{mask}) {}

    std::optional<WriteError> of(const Object& object) {
        if ((object.any_profiles & mask_) == 0) return std::nullopt;
        if (!object.rebuilt) return first_refusal(object.mrid, object.entry->block);
        // Looked at in any order first, straight from the record; an object with a refusal is
        // read again in the order its fields were read in, so that the refusal named is the
        // first one.
        if (!refused_in_any_order(object)) return std::nullopt;
        return first_refusal(object.mrid,
                             pelmost::fields_into(*object.entry, rebuilt_, decltype(listed_)::accepts, &listed_));
    }

private:
    std::optional<WriteError> first_refusal(std::string_view mrid, const morvane::RdfBlock& block) const {
        bool id_checked = false;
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

    // Whether first_refusal would find one in the object's fields (texts only), without making
    // them into a block. The object has a field of the mask's profiles (its profiles are read from
    // its record's fields), so its identifier is checked whatever the kinds of those fields.
    bool refused_in_any_order(const Object& object) {
        const pelmost::CimEntry& entry = *object.entry;
        return visit_unordered_fields(
                   entry, text_fields_.of(static_cast<morvane::ClassId>(object.class_id)), listed_,
                   [&](const morvane::Name&, const FieldValue& value) { return value_refused(value); },
                   [&](const morvane::ClassField& field) {
                       const bool resource = morvane::class_field_texts(*entry.element, field, number_, texts_);
                       return std::any_of(texts_.begin(), texts_.end(), [&](std::string_view text) {
                           return (resource ? identifier_problem(text, true) : text_problem(text)).has_value();
                       });
                   }) ||
               identifier_problem(object.mrid, false).has_value();
    }

    ProfileMask mask_;
    KeyFilter<ListedIn> listed_;
    FieldLists<KeyFilter<ListedIn>> text_fields_{listed_, true};
    morvane::RdfBlock rebuilt_;
    std::string number_;
    std::vector<std::string_view> texts_;
};

namespace {

// The mRIDs of the objects, each after a zero byte, as one text (of `size` bytes): each slice's
// text is measured, then copied to its place, on several threads. The objects lie in memory in no
// order of theirs: each is asked for kEntryAhead objects ahead, its mRID's text kRecordAhead ahead.
std::unique_ptr<char[]> join_mrids(std::span<const pelmost::StoredObject* const> objects, std::size_t slice,
                                   std::size_t& size) {
    const std::size_t count = objects.size();
    const std::size_t slices = (count + slice - 1) / slice;
    std::vector<std::size_t> at(slices + 1, 0);
    runtime::parallel_for(slices, 0, [&](std::size_t s) {
        runtime::stop_point();
        std::size_t bytes = 0;
        for (std::size_t i = s * slice; i < std::min(count, (s + 1) * slice); ++i) {
            if (i + kEntryAhead < count) pelmost::prefetch_line(objects[i + kEntryAhead]);
            bytes += 1 + objects[i]->first.size();
        }
        at[s + 1] = bytes;
    });
    for (std::size_t s = 0; s < slices; ++s) at[s + 1] += at[s];
    size = at.back();
    std::unique_ptr<char[]> joined = std::make_unique_for_overwrite<char[]>(size);
    runtime::parallel_for(slices, 0, [&](std::size_t s) {
        runtime::stop_point();
        char* out = joined.get() + at[s];
        for (std::size_t i = s * slice; i < std::min(count, (s + 1) * slice); ++i) {
            if (i + kEntryAhead < count) pelmost::prefetch_line(objects[i + kEntryAhead]);
            if (i + kRecordAhead < count) pelmost::prefetch_line(objects[i + kRecordAhead]->first.data());
            const std::string_view mrid = objects[i]->first;
            *out++ = '\0';
            out = std::copy(mrid.begin(), mrid.end(), out);
        }
    });
    return joined;
}

}  // namespace

DatasetWriter::DatasetWriter(const pelmost::CimDataset& dataset, bool index_fields,
                             std::span<const std::string> checked_profiles)
    : dataset_(dataset), index_fields_(index_fields) {
    // The arrays of one value per object are made without values: their pages are first touched
    // by the threads that fill them, side by side, rather than zeroed by one thread before.
    const std::size_t count = object_count(dataset);
    ordered_ = std::make_unique_for_overwrite<const pelmost::StoredObject*[]>(count);
    in_mrid_order(dataset, std::span<const pelmost::StoredObject*>(ordered_.get(), count), runtime::call_budget());
    object_store_ = ObjectStore(std::allocator<Object>().allocate(count), FreeObjects{count});
    objects_ = std::span<Object>(object_store_.get(), count);
    read_ = std::make_unique<std::atomic<bool>[]>(object_chunks());
    check_mask_ = checked_mask(checked_profiles, headers_checked_);
    if (check_mask_ != 0) refusals_.resize(object_chunks());
    candidates_ = header_candidates(dataset);
    check_headers();
}

DatasetWriter::~DatasetWriter() {
    // Giving a large array back takes a while: done on a worker.
    runtime::release_later(std::shared_ptr<const pelmost::StoredObject*[]>(std::move(ordered_)));
    runtime::release_later(std::shared_ptr<Object[]>(std::move(object_store_)));
}

std::span<const DatasetWriter::Object> DatasetWriter::read_chunk(std::size_t chunk) const {
    const std::size_t begin = chunk * kObjectChunk;
    const std::span<Object> objects(objects_.data() + begin, std::min(objects_.size() - begin, kObjectChunk));
    if (read_[chunk].load(std::memory_order_acquire)) return objects;
    const std::lock_guard lock(read_locks_[chunk % kReadLocks]);
    if (read_[chunk].load(std::memory_order_relaxed)) return objects;
    std::optional<TextCheck> check;
    if (check_mask_ != 0) check.emplace(check_mask_);
    std::optional<WriteError> refusal;
    const pelmost::StoredObject* const* ordered = ordered_.get() + begin;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // As in a document's walk: the objects ahead are asked for before they are read.
        if (i + kEntryAhead < objects.size()) fetch_lines(ordered[i + kEntryAhead], 2);
        if (i + kRecordAhead < objects.size()) {
            if (const morvane::CimElement* ahead = ordered[i + kRecordAhead]->second.element.get())
                fetch_lines(ahead, 4);
        }
        const pelmost::StoredObject* stored = ordered[i];
        Object& object = *std::construct_at(&objects[i]);
        object.mrid = stored->first;
        object.entry = &stored->second;
        const pelmost::CimEntry& entry = stored->second;
        if (entry.element == nullptr) {
            // Nothing to write: passed over by every document.
            object.class_id = kNoClassId;
            object.any_profiles = object.sole_profiles = object.own_profiles = 0;
            object.rebuilt = false;
            continue;
        }
        object.class_id = entry.element->class_id();
        // An object whose block was not kept (or was released by drop_blocks) is written from
        // its typed record instead.
        object.rebuilt = !pelmost::block_kept(entry);
        object.any_profiles = object.sole_profiles = object.own_profiles = kAllProfiles;
        if (index_fields_ || object.rebuilt) {
            object.any_profiles = object.sole_profiles = object.own_profiles = 0;
            // Only the keys matter here: an object whose block was not kept is not rendered.
            pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
                const AttrInfo* info = find_attr(key);
                if (info == nullptr) return;
                object.any_profiles |= info->any_profiles;
                object.sole_profiles |= info->sole_profile;
                if (!info->identifying) object.own_profiles |= info->any_profiles;
            });
        }
        // The first refusal in object order is the chunk's: the later objects are not checked.
        if (check && !refusal) refusal = check->of(object);
    }
    if (check_mask_ != 0) refusals_[chunk] = std::move(refusal);
    read_[chunk].store(true, std::memory_order_release);
    return objects;
}

std::optional<WriteError> DatasetWriter::refusal() const {
    // A header's refusal, else the first object's.
    if (headers_checked_ && header_error_) return WriteError(*header_error_);
    if (check_mask_ == 0) return std::nullopt;
    for_each_object_chunk(
        [](std::size_t, std::span<const Object>) -> std::optional<WriteError> { return std::nullopt; });
    for (const std::optional<WriteError>& refused : refusals_) {
        if (refused) return refused;
    }
    return std::nullopt;
}

void DatasetWriter::check_headers() {
    // Every header may be written whole (in the FH document) or lend its values to a
    // synthesised one: their texts are checked once.
    for (const auto& [mrid, block] : candidates_) {
        if (auto error = identifier_error(mrid)) {
            header_error_ = std::move(error);
            return;
        }
        for (const FieldEntry& field : block->fields) {
            if (auto error = field_error(mrid, field)) {
                header_error_ = std::move(error);
                return;
            }
        }
    }
}

std::optional<WriteError> DatasetWriter::check(std::span<const std::string> profiles) const {
    bool headers = false;
    const ProfileMask mask = checked_mask(profiles, headers);
    if (headers && header_error_) return WriteError(*header_error_);
    if (mask == 0) return std::nullopt;
    return for_each_object_chunk([&](std::size_t, std::span<const Object> chunk) -> std::optional<WriteError> {
        TextCheck check(mask);
        runtime::StopCounter stops;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (i + kEntryAhead < chunk.size()) fetch_entry(chunk[i + kEntryAhead], mask);
            if (i + kRecordAhead < chunk.size()) fetch_record(chunk[i + kRecordAhead], mask);
            const Object& object = chunk[i];
            if ((object.any_profiles & mask) == 0) continue;
            stops.tick();
            if (auto error = check.of(object)) return error;
        }
        return std::nullopt;
    });
}

std::string_view DatasetWriter::joined_mrids() const {
    // Made under a lock rather than by std::call_once: a stopped call leaves by an exception, which
    // call_once does not survive everywhere, and the next call makes the text again.
    const std::lock_guard lock(joined_mutex_);
    if (joined_mrids_ == nullptr) {
        joined_mrids_ = join_mrids(std::span<const pelmost::StoredObject* const>(ordered_.get(), objects_.size()),
                                   kObjectChunk, joined_size_);
    }
    return {joined_mrids_.get(), joined_size_};
}

WriteResult DatasetWriter::to_xml_for_profile(std::string_view profile) const {
    PartsResult parts = to_xml_parts_for_profile(profile);
    if (!parts) return WriteError(parts.error());
    std::size_t size = 0;
    for (const std::string& part : *parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::string& part : *parts) {
        out.append(part);
        std::string().swap(part);
    }
    return out;
}

namespace {

// One field of a class the profile lists, with what the writer needs of it: planned once per
// class for the objects written from their records alone.
struct PlannedField {
    morvane::ClassField field;
    const AttrInfo* info;
};

// A field chosen for an object element from its block, with what the index holds of its key.
struct SelectedField {
    const FieldEntry* field;
    const AttrInfo* info;
};

// What a document of one profile is written with, worked out once and shared by the threads
// that render its chunks.
struct ProfileContext {
    ProfileContext(std::string_view profile_, bool checked_, const HeaderCandidates& candidates,
                   const pelmost::CimDataset& dataset_)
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
          may_carry(
              std::any_of(t.attr_origins.begin(), t.attr_origins.end(),
                          [&](const auto& row) { return row.second.size() == 1 && row.second.front() == profile_; })),
          dataset(dataset_) {}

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
    bool makes_belong(const AttrInfo& info, bool any_origin, bool from_elsewhere, pelmost::ProfileBits sources) const {
        if (from_elsewhere && (info.any_profiles & sources) != 0) return false;
        if (any_origin) return true;
        if (!mask) {
            return info.origins.front() == profile ||
                   (profile_declared && orphaned_field_of_profile(info.origins, profile, declared));
        }
        // The same by the bits: the profile is a row, as every declared one is.
        return info.primary_profile == *mask || (profile_declared && (info.listing_profiles & *mask) != 0 &&
                                                 (info.primary_profile & declared_mask) == 0);
    }

    // Whether an object of a class the profile lists but whose primary profile is another one is
    // defined in the document of that primary profile rather than in this one: in a document of
    // the type-only profile, an object read from a document that declared the class's primary
    // profile too (a file that joins a model's equipment and the boundary set under one header)
    // is the model's, and written once, in the model's document.
    bool defined_in_primary(std::string_view class_name, pelmost::ProfileBits sources) const {
        if (!type_only || sources == 0) return false;
        const auto origins = t.type_origins.find(class_name);
        if (origins == t.type_origins.end() || origins->second.empty() || origins->second.front() == profile) {
            return false;
        }
        const std::optional<ProfileMask> primary = profile_bit(origins->second.front());
        return primary && (sources & *primary) != 0;
    }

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
    // Only profiles that some attribute belongs to alone can have carried fields.
    bool may_carry;
    const pelmost::CimDataset& dataset;
};

// The keys a pass over the objects of a document reads.
struct ReadByProfile {
    const ProfileContext* context;
    bool operator()(const morvane::Name& key) const { return context->reads(key); }
};

// Hands the parts of a document to a sink in order, each as soon as it and every part before
// it are rendered; without a sink the parts stay where they are.
class PartHandOver {
public:
    PartHandOver(DocumentParts& parts, const DatasetWriter::PartSink& sink)
        : parts_(parts), sink_(sink), rendered_(parts.size(), 0) {}

    void ready(std::size_t index) {
        if (!sink_) return;
        const std::lock_guard lock(handing_);
        rendered_[index] = 1;
        for (; handed_ < parts_.size() && rendered_[handed_] != 0; ++handed_) {
            sink_(std::move(parts_[handed_]));
            std::string().swap(parts_[handed_]);
        }
    }

private:
    DocumentParts& parts_;
    const DatasetWriter::PartSink& sink_;
    std::mutex handing_;
    std::vector<char> rendered_;
    std::size_t handed_ = 0;
};

}  // namespace

// Renders the objects of one chunk into their own text: for each object, whether its class is
// of the profile, then the fields it writes, then the element.
class DatasetWriter::ChunkRenderer {
public:
    explicit ChunkRenderer(const ProfileContext& context)
        : context_(context),
          decisions_(morvane::all_classes().size(), ClassDecision::Unknown),
          read_(ReadByProfile{&context}),
          unordered_(read_) {}

    std::optional<WriteError> render(std::span<const Object> chunk, std::string& out) {
        return render(chunk, 0, chunk.size(), out);
    }

    // Renders objects [begin, end) of the chunk, after what out holds.
    std::optional<WriteError> render(std::span<const Object> chunk, std::size_t begin, std::size_t end,
                                     std::string& out) {
        // The objects' entries, records and mRIDs lie anywhere in memory, farther apart the
        // larger the dataset: each is asked for some objects ahead, so that the misses overlap
        // instead of coming one after another.
        for (std::size_t i = begin; i < end; ++i) {
            if (i + kEntryAhead < chunk.size()) fetch_entry(chunk[i + kEntryAhead], context_.bit);
            if (i + kRecordAhead < chunk.size()) fetch_record(chunk[i + kRecordAhead], context_.bit);
            const Object& object = chunk[i];
            if ((object.any_profiles & context_.bit) == 0) continue;
            stops_.tick();
            const std::optional<ClassDecision> decision = decision_for(object);
            if (!decision) continue;
            if (auto error = render_object(object, *decision, out)) return error;
        }
        return std::nullopt;
    }

private:
    std::optional<WriteError> render_object(const Object& object, ClassDecision decision, std::string& out) {
        const pelmost::CimEntry& entry = *object.entry;
        const auto cls = static_cast<morvane::ClassId>(object.class_id);
        if (decision == ClassDecision::NotOfProfile) return write_carried(object, block_of(object), out);
        const bool any_origin = decision == ClassDecision::Declaring;
        // An object written from its record alone (its entry kept nothing beside it), with texts
        // checked before, is not rendered into a block: its lines come from the record's values.
        const bool from_record = context_.checked && object.rebuilt && entry.block.fields.empty();
        const ElementForm form = any_origin ? ElementForm::Declaring : ElementForm::Describing;
        const std::string_view class_name = morvane::class_info(cls).name;
        if (any_origin && context_.defined_in_primary(class_name, entry.source_profiles)) return std::nullopt;
        if (from_record) {
            const std::vector<PlannedField>& plan = plan_of(cls);
            if (belongs_by_record(entry, plan, any_origin)) write_element(out, object.mrid, cls, form, plan, entry);
            return std::nullopt;
        }
        if (!select_from_block(block_of(object), entry, any_origin)) return std::nullopt;
        // The refusal names the first field read; the element holds the fields in key order.
        if (auto error = refusal(object.mrid)) return error;
        std::sort(selected_.begin(), selected_.end(),
                  [](const SelectedField& a, const SelectedField& b) { return a.field->first < b.field->first; });
        write_element(out, object.mrid, cls, form, selected_, entry);
        return std::nullopt;
    }

    // How the object's class stands to the profile; none when the object writes nothing.
    std::optional<ClassDecision> decision_for(const Object& object) {
        ClassDecision decision = object.class_id < decisions_.size() ? decisions_[object.class_id]
                                                                     : ClassDecision::Unknown;
        if (decision == ClassDecision::NotOfProfile && (object.sole_profiles & context_.bit) == 0) return std::nullopt;
        // Of a class of the profile, an object is written only for a field of the profile that
        // is not one of the identifying ones.
        if ((decision == ClassDecision::Declaring || decision == ClassDecision::Describing) &&
            (object.own_profiles & context_.bit) == 0) {
            return std::nullopt;
        }
        if (decision == ClassDecision::Unknown) {
            decision = decide_class(morvane::class_info(static_cast<morvane::ClassId>(object.class_id)).name);
            if (object.class_id < decisions_.size()) decisions_[object.class_id] = decision;
        }
        if (decision == ClassDecision::Header) return std::nullopt;  // written whole as a header
        if (decision == ClassDecision::NotOfProfile && !context_.may_carry) return std::nullopt;
        return decision;
    }

    ClassDecision decide_class(std::string_view class_name) const {
        const std::string_view profile = context_.profile;
        auto origins = context_.t.type_origins.find(class_name);
        if (origins == context_.t.type_origins.end() || !list_contains(origins->second, profile)) {
            return ClassDecision::NotOfProfile;
        }
        if (context_.header_document && class_name == kHeaderClassName) return ClassDecision::Header;
        return context_.type_only || origins->second.front() == profile ? ClassDecision::Declaring
                                                                        : ClassDecision::Describing;
    }

    // The object's fields as a block, rendered only now when the block was not kept. When the
    // texts were checked before, nothing depends on the order of the fields (they are written in
    // key order); otherwise the first refusal is the first field read.
    const morvane::RdfBlock& block_of(const Object& object) {
        if (!object.rebuilt) return object.entry->block;
        if (context_.checked) return unordered_.of(*object.entry, static_cast<morvane::ClassId>(object.class_id));
        return pelmost::fields_into(*object.entry, rebuilt_, decltype(read_)::accepts, &read_);
    }

    // An object whose class is not of the profile writes the fields that belong to the profile
    // alone, under the classes that declare them.
    std::optional<WriteError> write_carried(const Object& object, const morvane::RdfBlock& block, std::string& out) {
        CarriedGroups groups = carried_groups(block, context_.profile);
        if (groups.empty()) return std::nullopt;
        if (!context_.checked) {
            if (auto error = identifier_error(object.mrid)) return WriteError(std::move(*error));
            for (const auto& [owner, fields] : groups) {
                for (const FieldEntry* field : fields) {
                    if (auto error = field_error(object.mrid, *field)) return WriteError(std::move(*error));
                }
            }
        }
        write_carried_groups(out, object.mrid, groups, context_.dataset);
        return std::nullopt;
    }

    // An object belongs in the document when it holds a field of the profile other than the
    // identifying ones that every profile of their class lists (see makes_belong). It then
    // carries every field the profile lists: an attribute that several profiles share
    // (IdentifiedObject.mRID, for one) is written in each of their documents.
    // From the block: the fields go to selected_ (in block order); true when the object belongs.
    bool select_from_block(const morvane::RdfBlock& block, const pelmost::CimEntry& entry, bool any_origin) {
        const pelmost::ProfileBits sources = entry.source_profiles;
        const bool from_elsewhere = context_.from_elsewhere(sources);
        bool belongs = false;
        selected_.clear();
        for (const FieldEntry& field : block.fields) {
            const AttrInfo* info = find_attr(field.first);
            if (info == nullptr || info->origins.empty() || !context_.listed(*info)) continue;
            if (!belongs && !info->identifying) {
                belongs = context_.makes_belong(*info, any_origin, from_elsewhere, sources);
            }
            selected_.push_back(SelectedField{&field, info});
        }
        return belongs && !selected_.empty();
    }

    // From the record: the fields are the class's plan, in key order; whether the object belongs
    // by a field the record holds a value of.
    bool belongs_by_record(const pelmost::CimEntry& entry, const std::vector<PlannedField>& plan,
                           bool any_origin) const {
        const morvane::CimElement& element = *entry.element;
        const pelmost::ProfileBits sources = entry.source_profiles;
        const bool from_elsewhere = context_.from_elsewhere(sources);
        return std::any_of(plan.begin(), plan.end(), [&](const PlannedField& planned) {
            return !planned.info->identifying && morvane::field_has_value(element, *planned.field.field) &&
                   context_.makes_belong(*planned.info, any_origin, from_elsewhere, sources);
        });
    }

    // Per class, the fields of the class the profile lists, in key order.
    const std::vector<PlannedField>& plan_of(morvane::ClassId cls) {
        if (cls >= plans_.size()) plans_.resize(std::size_t{cls} + 1);
        std::optional<std::vector<PlannedField>>& plan = plans_[cls];
        if (plan) return *plan;
        std::vector<morvane::ClassField> all;
        morvane::class_fields(cls, all);
        plan.emplace();
        for (const morvane::ClassField& field : all) {
            const AttrInfo* info = find_attr(*field.key);
            if (info == nullptr || info->origins.empty() || !context_.listed(*info)) continue;
            plan->push_back(PlannedField{field, info});
        }
        std::sort(plan->begin(), plan->end(), [](const PlannedField& a, const PlannedField& b) {
            return a.field.key->view() < b.field.key->view();
        });
        return *plan;
    }

    // Why the selected fields cannot be written, unless the texts were checked before.
    std::optional<WriteError> refusal(std::string_view mrid) const {
        if (context_.checked) return std::nullopt;
        if (auto error = identifier_error(mrid)) return WriteError(std::move(*error));
        for (const SelectedField& field : selected_) {
            if (auto error = field_error(mrid, *field.field)) return WriteError(std::move(*error));
        }
        return std::nullopt;
    }

    // Writes the element of the chosen fields (selected from the block, or planned for the
    // record); one whose fields all render to nothing becomes one self-closing tag.
    template <class Field>
    void write_element(std::string& out, std::string_view mrid, morvane::ClassId cls, ElementForm form,
                       const std::vector<Field>& fields, const pelmost::CimEntry& entry) {
        const ClassTags& tags = class_tags(cls);
        append_start_tag(out, tags, mrid, form);
        const std::size_t start_tag_end = out.size();
        for (const Field& field : fields) write_lines(out, field, entry);
        if (out.size() == start_tag_end) {
            out.back() = '/';
            out.append(">\n", 2);
            return;
        }
        out.append(tags.close);
    }

    void write_lines(std::string& out, const SelectedField& selected, const pelmost::CimEntry&) {
        const AttrInfo& info = *selected.info;
        const FieldValue& value = selected.field->second;
        if (value.is_resource()) {
            for_each_statement(value,
                               [&](std::string_view item) { append_resource_line(out, info, item, context_.dataset); });
        } else {
            for_each_statement(value, [&](std::string_view item) { append_literal_line(out, info, item); });
        }
    }

    void write_lines(std::string& out, const PlannedField& planned, const pelmost::CimEntry& entry) {
        const bool resource = morvane::class_field_texts(*entry.element, planned.field, number_, texts_);
        distinct_in_byte_order(texts_);
        for (const std::string_view text : texts_) {
            if (resource) {
                append_resource_line(out, *planned.info, text, context_.dataset);
            } else {
                append_literal_line(out, *planned.info, text);
            }
        }
    }

    const ProfileContext& context_;
    std::vector<ClassDecision> decisions_;
    std::vector<std::optional<std::vector<PlannedField>>> plans_;
    std::vector<SelectedField> selected_;
    KeyFilter<ReadByProfile> read_;
    UnorderedFields<KeyFilter<ReadByProfile>> unordered_;
    morvane::RdfBlock rebuilt_;
    std::string number_;
    std::vector<std::string_view> texts_;
    runtime::StopCounter stops_;
};

std::optional<WriteError> DatasetWriter::write_document_head(std::string& out, std::string_view profile,
                                                             std::size_t* name_at) const {
    out.append(kXmlDeclaration);
    out.append("<rdf:RDF");
    for (const auto& row : morvane::constants::CIM_NAMESPACES) {
        out.append(" xmlns:").append(row.prefix).append("=\"").append(row.iri).append("\"");
    }
    out.append(">\n");
    // The document of the header profile holds the dataset's headers themselves, each once;
    // every other document starts with the header of its own profile.
    const auto uri = profile_uri(profile);
    if (!uri) return std::nullopt;
    if (header_error_) return WriteError(*header_error_);
    if (profile == kHeaderProfile && !candidates_.empty()) {
        for (const auto& [mrid, block] : candidates_) write_reused_header(out, dataset_, mrid, *block, std::nullopt);
    } else {
        // A synthesised header named later, unless it depends on another synthesised one, whose name
        // it needs now.
        const bool later = name_at != nullptr && !synthesized_on_synthesized(candidates_, profile);
        write_model_header(out, dataset_, candidates_,
                           later ? SortedMrids::later(name_at) : SortedMrids::joined_text(joined_mrids()), profile,
                           *uri);
    }
    return std::nullopt;
}

PartsResult DatasetWriter::to_xml_parts_for_profile(std::string_view profile, bool checked,
                                                    const PartSink& sink) const {
    // The objects are rendered in chunks on several threads, each chunk into its own text; the
    // texts are joined in object order, so the document is the one a single pass writes.
    // Parts: the head, one per chunk, the closing line.
    DocumentParts parts(object_chunks() + 2);
    if (auto error = write_document_head(parts.front(), profile)) return std::move(*error);
    const ProfileContext context(profile, checked, candidates_, dataset_);
    PartHandOver hand_over(parts, sink);
    hand_over.ready(0);
    if (auto error = for_each_object_chunk([&](std::size_t index, std::span<const Object> chunk) {
            std::optional<WriteError> failed = ChunkRenderer(context).render(chunk, parts[index + 1]);
            if (!failed) hand_over.ready(index + 1);
            return failed;
        })) {
        return std::move(*error);
    }
    parts.back() = "</rdf:RDF>\n";
    hand_over.ready(parts.size() - 1);
    if (sink) return DocumentParts{};
    return parts;
}


namespace {

// The parts of several documents rendered side by side, handed to a sink in order per document.
// Whichever thread finds a document's next parts rendered while nobody hands that document over
// hands them over itself; a thread that would render more while too much is held waits for
// the sink instead. After a document fails, no later one is rendered or handed on.
class SideBySide {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    SideBySide(std::size_t documents, std::size_t parts, std::size_t held_limit, DocumentSink& sink)
        : sink_(sink), documents_(documents), held_limit_(held_limit) {
        for (Document& document : documents_) {
            document.parts.resize(parts);
            document.rendered.assign(parts, 0);
        }
    }

    // A text to render a part of document d into, with room for about `wanted` bytes: one the
    // sink is done with, else a new one.
    std::string room(std::size_t d, std::size_t wanted) {
        std::string out;
        {
            const std::lock_guard lock(mutex_);
            std::vector<std::string>& spare = documents_[d].spare;
            if (!spare.empty()) {
                out = std::move(spare.back());
                spare.pop_back();
            }
        }
        out.reserve(wanted);
        return out;
    }

    // Whether part `part` of document d is still wanted.
    bool wanted(std::size_t d, std::size_t part) {
        const std::lock_guard lock(mutex_);
        return (limit_ == kNone || d <= limit_) && part < documents_[d].failed_at;
    }

    // Part `part` of document d is rendered.
    void rendered(std::size_t d, std::size_t part, std::string&& text) {
        const std::lock_guard lock(mutex_);
        Document& document = documents_[d];
        // A document at or after the first failure is never handed on: nothing is kept.
        if (limit_ != kNone && d >= limit_) return;
        held_ += text.size();
        document.parts[part] = std::move(text);
        document.rendered[part] = 1;
        waiting_.notify();
    }

    // Bytes of document d's first part, from byte `at` on, are `bytes`: put in the part when it
    // is not handed over yet, else handed to the sink before the document's next parts. Before
    // the document's last part is rendered.
    void amend(std::size_t d, std::size_t at, std::string&& bytes) {
        const std::lock_guard lock(mutex_);
        if (limit_ != kNone && d >= limit_) return;
        Document& document = documents_[d];
        if (document.next == 0 && document.rendered[0] != 0) {
            document.parts[0].replace(at, bytes.size(), bytes);
        } else {
            document.amendment.emplace(at, std::move(bytes));
        }
    }

    // Document d was refused at part `part`: the first refusal in part order is kept.
    void refused(std::size_t d, std::size_t part, WriteError&& error) {
        const std::lock_guard lock(mutex_);
        Document& document = documents_[d];
        if (part < document.failed_at) {
            document.failed_at = part;
            document.error = std::move(error);
        }
        fail(d);
    }

    // A part begins or ends rendering, taking about `reserve` bytes meanwhile: counted as held
    // (the threads waiting for a gap to close watch it).
    void begin_rendering(std::size_t reserve) {
        const std::lock_guard lock(mutex_);
        ++rendering_;
        held_ += reserve;
    }
    void end_rendering(std::size_t reserve) {
        const std::lock_guard lock(mutex_);
        --rendering_;
        held_ -= reserve;
        waiting_.notify();
    }

    // Chunk `chunk` is to be rendered, taking about `reserve` bytes while it renders. Hands over
    // what is ready first; then, while that many more would pass the held limit, waits for the
    // sink while others hand over or render, unless the chunk holds the part a document needs
    // next (the other parts of that document wait for it). Then counts the chunk as rendering.
    void begin_chunk(std::size_t chunk, std::size_t reserve) {
        std::unique_lock lock(mutex_);
        const auto may_render = [&] {
            return held_ + reserve <= held_limit_ || needed(chunk + 1) || (handing_ == 0 && rendering_ == 0);
        };
        for (;;) {
            if (const std::size_t d = ready_document(); d != kNone) {
                hand_over_run(lock, d);
                continue;
            }
            if (may_render()) break;
            waiting_.wait_until(lock, [&] { return may_render() || ready_document() != kNone; });
        }
        ++rendering_;
        held_ += reserve;
    }

    // Hands over what is ready of any document nobody is handing over, until nothing is.
    void hand_over() {
        std::unique_lock lock(mutex_);
        for (std::size_t d = ready_document(); d != kNone; d = ready_document()) hand_over_run(lock, d);
    }

    // Hands over the rest of document d (every part rendered), unless another thread does.
    void finish(std::size_t d) {
        std::unique_lock lock(mutex_);
        while ((limit_ == kNone || d < limit_) && !documents_[d].handing &&
               documents_[d].next < documents_[d].parts.size() && documents_[d].rendered[documents_[d].next] != 0) {
            hand_over_run(lock, d);
        }
    }

    std::size_t documents() const { return documents_.size(); }

    // No document is rendered or handed on any more (none of them failed).
    void abandon() {
        const std::lock_guard lock(mutex_);
        fail(0);
    }

    // The first document in order that was refused.
    std::optional<DatasetWriter::DocumentFailure> first_refusal() {
        for (std::size_t d = 0; d < documents_.size(); ++d) {
            if (documents_[d].error) return DatasetWriter::DocumentFailure{d, std::move(*documents_[d].error)};
        }
        return std::nullopt;
    }

private:
    struct Document {
        DocumentParts parts;
        std::vector<char> rendered;
        std::size_t next = 0;  // the first part not handed over
        bool handing = false;
        std::size_t failed_at = kNone;  // the first part refused
        std::optional<WriteError> error;
        std::vector<std::string> spare;                                // texts handed over, to render into again
        std::optional<std::pair<std::size_t, std::string>> amendment;  // for the sink, with the next parts
    };
    // How many texts a document keeps to render into again: about as many as its parts can be
    // rendered at once.
    static constexpr std::size_t kSparePerDocument = 32;

    // Whether some document still to be handed over needs part `part` next.
    bool needed(std::size_t part) const {
        const std::size_t end = std::min(limit_, documents_.size());
        for (std::size_t d = 0; d < end; ++d) {
            if (documents_[d].next == part) return true;
        }
        return false;
    }

    // A document nobody hands over whose next part is rendered (the one with most waiting,
    // roughly: the first such in order), or kNone.
    std::size_t ready_document() const {
        const std::size_t end = std::min(limit_, documents_.size());
        for (std::size_t d = 0; d < end; ++d) {
            const Document& document = documents_[d];
            if (!document.handing && document.next < document.parts.size() && document.rendered[document.next] != 0)
                return d;
        }
        return kNone;
    }

    // Hands the run of rendered parts from document d's next one to the sink, without the lock.
    void hand_over_run(std::unique_lock<std::mutex>& lock, std::size_t d) {
        Document& document = documents_[d];
        std::vector<std::string> run;
        std::size_t bytes = 0;
        while (document.next < document.parts.size() && document.rendered[document.next] != 0) {
            bytes += document.parts[document.next].size();
            run.push_back(std::move(document.parts[document.next]));
            std::string().swap(document.parts[document.next]);
            ++document.next;
        }
        std::optional<std::pair<std::size_t, std::string>> amendment = std::exchange(document.amendment, std::nullopt);
        document.handing = true;
        ++handing_;
        bool taken = false;
        lock.unlock();
        try {
            taken = (!amendment || sink_.amend(d, amendment->first, amendment->second)) && sink_.take(d, run);
        } catch (...) {
            lock.lock();
            document.handing = false;
            --handing_;
            held_ -= bytes;
            waiting_.notify();
            throw;
        }
        lock.lock();
        document.handing = false;
        --handing_;
        held_ -= bytes;
        // What the sink is done with is rendered into again (its room kept, so that rendering
        // takes no more memory from the heap than it has given back).
        for (std::string& text : run) {
            if (document.spare.size() >= kSparePerDocument || text.capacity() == 0) break;
            text.clear();
            document.spare.push_back(std::move(text));
        }
        run.clear();
        if (!taken) {
            document.failed_at = 0;
            fail(d);
        }
        waiting_.notify();
    }

    // Document d failed: it and every later document are no longer rendered or handed on, and
    // what they hold goes.
    void fail(std::size_t d) {
        if (limit_ != kNone && limit_ <= d) return;
        limit_ = d;
        for (std::size_t later = d; later < documents_.size(); ++later) {
            Document& document = documents_[later];
            for (std::size_t part = document.next; part < document.parts.size(); ++part) {
                held_ -= document.parts[part].size();
                std::string().swap(document.parts[part]);
                document.rendered[part] = 0;
            }
            document.next = document.parts.size();
        }
        waiting_.notify();
    }

    DocumentSink& sink_;
    std::mutex mutex_;
    std::vector<Document> documents_;
    std::size_t held_limit_;
    std::size_t limit_ = kNone;   // the first document that failed
    std::size_t held_ = 0;        // bytes rendered, not handed over
    std::size_t handing_ = 0;     // documents being handed over
    std::size_t rendering_ = 0;   // chunks being rendered
    runtime::TaskGroup waiting_;  // only to wait on: no task is spawned
};

}  // namespace

std::size_t DatasetWriter::held_limit() const {
    constexpr std::size_t kPerObject = 32;
    return std::clamp(objects_.size() * kPerObject, std::size_t{16} << 20, std::size_t{64} << 20);
}

std::optional<DatasetWriter::DocumentFailure> DatasetWriter::render_documents(std::span<const std::string> profiles,
                                                                              bool checked, DocumentSink& sink) const {
    // Parts per document: the head, one per chunk, the closing line.
    const std::size_t documents = profiles.size();
    const std::size_t chunks = object_chunks();
    SideBySide side(documents, chunks + 2, held_limit(), sink);
    std::vector<std::unique_ptr<ProfileContext>> contexts;
    contexts.reserve(documents);
    for (std::size_t d = 0; d < documents; ++d) {
        contexts.push_back(std::make_unique<ProfileContext>(profiles[d], checked, candidates_, dataset_));
    }
    std::vector<std::atomic<std::size_t>> part_sizes(documents);
    // What the chunks rendered so far took in all (every document's part), and of how many
    // objects: a chunk about to render counts as holding that much per object while it renders.
    std::atomic<std::size_t> rendered_bytes = 0;
    std::atomic<std::size_t> rendered_objects = 0;
    constexpr std::size_t kFirstBytesPerObject = 1024;
    // The documents' heads first, then the chunks, on the same threads: a synthesised header is
    // named by a hash over every mRID, which takes a while on a large set, and is handed to the
    // sink with a stand-in for its name, which the sink is given once the hash is made.
    runtime::parallel_for(documents + chunks, 0, [&](std::size_t item) {
        runtime::stop_point();
        if (item < documents) {
            // Counted as a chunk rendering: the threads that wait for the sink wait for it too.
            const std::size_t d = item;
            std::string head;
            constexpr std::size_t kNoName = ~std::size_t{0};
            std::size_t name_at = kNoName;
            side.begin_rendering(0);
            std::optional<WriteError> error;
            try {
                error = write_document_head(head, profiles[d], &name_at);
            } catch (...) {
                side.end_rendering(0);
                throw;
            }
            if (error) {
                side.refused(d, 0, std::move(*error));
            } else {
                side.rendered(d, 0, std::move(head));
            }
            side.end_rendering(0);
            side.hand_over();
            if (error) return;
            // A synthesised header's name is the hash over every mRID: made while the document's
            // first parts go to the sink, and put in place before its last.
            if (name_at != kNoName)
                side.amend(d, name_at, header_urn(profiles[d], SortedMrids::joined_text(joined_mrids())));
            side.rendered(d, chunks + 1, std::string("</rdf:RDF>\n"));
            side.hand_over();
            return;
        }
        const std::size_t chunk = item - documents;
        const std::span<const Object> objects = read_chunk(chunk);
        // A refusal of the check: no document is wanted any more, but the chunks before this one
        // are still read, to find the first refusal in object order.
        if (checked && check_mask_ != 0 && refusals_[chunk]) side.abandon();
        // What the chunk's parts will take, from what the chunks before took per object.
        const std::size_t objects_before = rendered_objects.load(std::memory_order_relaxed);
        const std::size_t per_object = objects_before == 0
                                           ? kFirstBytesPerObject
                                           : rendered_bytes.load(std::memory_order_relaxed) / objects_before;
        const std::size_t reserve = objects.size() * per_object;
        side.begin_chunk(chunk, reserve);
        try {
            // Every document's part of a slice of the chunk in turn, slice after slice: a slice's
            // objects stay in the core's cache while every document reads them, where a whole
            // chunk's would not.
            std::vector<std::optional<ChunkRenderer>> renderers(documents);
            std::vector<std::string> outs(documents);
            for (std::size_t d = 0; d < documents; ++d) {
                if (!side.wanted(d, chunk + 1)) continue;
                renderers[d].emplace(*contexts[d]);
                // Room for about what the document's chunks before took, so that the text is
                // seldom copied as it grows.
                outs[d] = side.room(d, part_sizes[d].load(std::memory_order_relaxed));
            }
            for (std::size_t at = 0; at < objects.size(); at += kObjectSlice) {
                const std::size_t end = std::min(objects.size(), at + kObjectSlice);
                for (std::size_t d = 0; d < documents; ++d) {
                    if (!renderers[d]) continue;
                    if (auto error = renderers[d]->render(objects, at, end, outs[d])) {
                        side.refused(d, chunk + 1, std::move(*error));
                        renderers[d].reset();
                    }
                }
            }
            std::size_t bytes = 0;
            for (std::size_t d = 0; d < documents; ++d) {
                if (!renderers[d]) continue;
                const std::size_t size = outs[d].size();
                bytes += size;
                if (size > part_sizes[d].load(std::memory_order_relaxed)) {
                    part_sizes[d].store(size + size / 8, std::memory_order_relaxed);
                }
                side.rendered(d, chunk + 1, std::move(outs[d]));
            }
            rendered_bytes.fetch_add(bytes, std::memory_order_relaxed);
            rendered_objects.fetch_add(objects.size(), std::memory_order_relaxed);
        } catch (...) {
            side.end_rendering(reserve);
            throw;
        }
        side.end_rendering(reserve);
        side.hand_over();
    });
    // What is left is rendered: each document's rest handed over side by side.
    runtime::parallel_for(documents, 0, [&](std::size_t d) { side.finish(d); });
    side.hand_over();
    // A refusal of the check refuses every document: the first is named.
    if (checked && check_mask_ != 0 && documents > 0) {
        if (std::optional<WriteError> refused = refusal()) return DocumentFailure{0, std::move(*refused)};
    }
    return side.first_refusal();
}

}  // namespace sorvine
