#include "sorvine/profile_writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "attr_index.hpp"
#include "chunk_renderer.hpp"
#include "field_lines.hpp"
#include "field_lists.hpp"
#include "home_document.hpp"
#include "profile_context.hpp"
#include "side_by_side.hpp"
#include "text_check.hpp"
#include "walk_ahead.hpp"
#include "morvane/constants.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/mrid_table.hpp"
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

}  // namespace

namespace {

// The Model.profile field of the header class, to render from a header's record.
const std::optional<morvane::ClassField>& header_profile_field() {
    static const std::optional<morvane::ClassField> field = []() -> std::optional<morvane::ClassField> {
        const morvane::ClassInfo* header = morvane::find_class(kHeaderClassName);
        if (header == nullptr) return std::nullopt;
        std::vector<morvane::ClassField> fields;
        morvane::class_fields(header->id, fields);
        for (const morvane::ClassField& field : fields) {
            if (field.key->view() == "Model.profile") return field;
        }
        return std::nullopt;
    }();
    return field;
}

}  // namespace

// As declared_profiles finds them, without making a block of the header: the profile list is read
// where the entry kept it, else from the record.
ProfileMask header_profiles(const pelmost::CimEntry& entry) {
    if (entry.element == nullptr || entry.element->type_name() != kHeaderClassName) return 0;
    const FieldValue* value = entry.block.fields.find("Model.profile");
    morvane::FieldMap rendered;
    if (value == nullptr && header_profile_field()) {
        morvane::render_class_field(*entry.element, *header_profile_field(), rendered);
        value = rendered.find("Model.profile");
    }
    if (value == nullptr || value->is_resource()) return 0;
    ProfileMask mask = 0;
    value->for_each_text([&](std::string_view uri) {
        for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
            if (row.uri == uri) mask |= profile_bit(row.short_name).value_or(0);
        }
    });
    return mask;
}

ProfileMask declared_profile_mask(const pelmost::CimDataset& dataset) {
    ProfileMask mask = 0;
    for (const pelmost::StoredObject& stored : dataset.of_class(kHeaderClassName))
        mask |= header_profiles(stored.second);
    return mask;
}

ProfileCounts declared_profile_counts(const pelmost::CimDataset& dataset) {
    // A header listed twice (described twice in one text) is one header.
    std::vector<const pelmost::StoredObject*> headers;
    const pelmost::ClassRange listed = dataset.of_class(kHeaderClassName);
    headers.reserve(listed.size());
    for (const pelmost::StoredObject& stored : listed) headers.push_back(&stored);
    std::sort(headers.begin(), headers.end());
    headers.erase(std::unique(headers.begin(), headers.end()), headers.end());
    ProfileCounts counts{};
    for (const pelmost::StoredObject* header : headers) {
        for (ProfileMask bits = header_profiles(header->second); bits != 0; bits &= bits - 1) {
            ++counts[static_cast<std::size_t>(std::countr_zero(bits))];
        }
    }
    return counts;
}

ProfileMask documents_holding(const pelmost::CimEntry& entry, ProfileMask declared) {
    if (entry.element == nullptr) return entry.kept_profiles;
    const auto cls = entry.element->class_id();
    const ProfileMask class_profiles = ClassProfiles::get().of(cls);
    // The documents of profiles its class does not list that name it under a class of its line.
    // One that states only strays of it gives it no class there, and is no document it stays in.
    ProfileMask carried = 0;
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        if (info != nullptr && (info->sole_profile & ~class_profiles) != 0) {
            carried |= HomeDocuments::carried_under_class(*info, key.view(), cls);
        }
    });
    HomeDocuments homes(declared);
    const HomeDocuments::Placement placed =
        homes.placement(entry, cls, entry.kept_profiles, ClassProfiles::get().home_of(cls, entry.source_profiles));
    // Not the home that holds it only as nothing else does (its fields put it nowhere): that is
    // no document its files gave it to, and one given its fields back leaves it.
    return placed.held | placed.orphans | carried | entry.kept_profiles;
}

bool field_in_profile(std::string_view key, std::string_view profile, bool any_origin) {
    const Tables& t = tables();
    auto it = t.attr_origins.find(key);
    if (it == t.attr_origins.end() || it->second.empty()) return false;
    return any_origin ? list_contains(it->second, profile) : it->second.front() == profile;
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
    declared_mask_ = mask_of(declared_profiles(candidates_));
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
    if (check_mask_ != 0) check.emplace(check_mask_, declared_mask_);
    std::optional<WriteError> refusal;
    const pelmost::StoredObject* const* ordered = ordered_.get() + begin;
    const ClassProfiles& classes = ClassProfiles::get();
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
            object.any_profiles = object.carry_profiles = object.own_profiles = object.home_profile = 0;
            object.stay_profiles = object.aside_profiles = 0;
            object.rebuilt = object.may_orphan = false;
            continue;
        }
        object.class_id = entry.element->class_id();
        object.home_profile = classes.home_of(entry.element->class_id(), entry.source_profiles);
        object.stay_profiles = entry.kept_profiles;
        object.aside_profiles = 0;
        if (entry.aside()) {
            for (const pelmost::AsideField& field : *entry.aside()) {
                object.aside_profiles |= ProfileContext::aside_documents(field, entry.element->class_id());
            }
        }
        object.may_orphan = true;
        // An object whose block was not kept (or was released by drop_blocks) is written from
        // its typed record instead.
        object.rebuilt = !pelmost::block_kept(entry);
        object.any_profiles = object.carry_profiles = object.own_profiles = kAllProfiles;
        if (index_fields_ || object.rebuilt) {
            object.any_profiles = object.carry_profiles = object.own_profiles = 0;
            object.may_orphan = false;
            const ProfileMask class_profiles = classes.of(entry.element->class_id());
            const pelmost::ProfileBits sources = entry.source_profiles;
            // Only the keys matter here: an object whose block was not kept is not rendered.
            pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
                const AttrInfo* info = find_attr(key);
                if (info == nullptr) return;
                object.any_profiles |= info->any_profiles;
                object.carry_profiles |= HomeDocuments::carrying_profiles(*info, class_profiles);
                if (!info->identifying) {
                    object.own_profiles |= info->any_profiles;
                    object.may_orphan = object.may_orphan || HomeDocuments::may_orphan(*info, class_profiles, sources);
                }
            });
        }
        // An object whose home document is written needs no other (home_in_written gives nothing).
        if (check_mask_ != 0 && (object.home_profile & check_mask_) == 0) {
            object.home_profile |= home_in_written(entry, object.home_profile);
        }
        // The first refusal in object order is the chunk's: the later objects are not checked.
        if (check && !refusal) refusal = check->of(object);
    }
    if (check_mask_ != 0) refusals_[chunk] = std::move(refusal);
    read_[chunk].store(true, std::memory_order_release);
    return objects;
}

std::uint32_t DatasetWriter::home_in_written(const pelmost::CimEntry& entry, std::uint32_t home) const {
    const ProfileMask written = check_mask_;
    if ((home & written) != 0) return 0;
    const auto cls = entry.element->class_id();
    const ClassProfiles& classes = ClassProfiles::get();
    const ProfileMask class_profiles = classes.of(cls);
    if ((class_profiles & written) == 0) return 0;
    // Only an object the written documents state fields of, under another class or on an untyped
    // description, needs a document of its class: without one it would read back of another
    // class, or of none.
    if (!HomeDocuments::stated_outside_class(entry, class_profiles, written)) return 0;
    // Nor one a written document names of its class as a file described it by its identifier alone
    // (with its mRID, where it holds one: else the mRID is left to a document that names it).
    ProfileMask naming = written;
    if (ChunkRenderer::states_identifier(entry)) naming &= entry.described_alone().with_mrid;
    if (HomeDocuments::named_alone_as_own(entry, cls, naming)) return 0;
    // Of those, not a type-only one that leaves the object to its class's primary document, nor
    // one that would define it where the primary document does (a model's object in the boundary
    // document: that document names it only as a file of its profile did, or for a field read
    // aside it takes).
    ProfileMask not_defining = class_profiles & classes.type_only() & written &
                               ~classes.defining(cls, entry.source_profiles, written);
    if (not_defining != 0 && entry.aside()) {
        for (const pelmost::AsideField& field : *entry.aside()) {
            not_defining &= ~ProfileContext::aside_destination(field, cls, written, entry.source_profiles,
                                                               [] { return ProfileMask{0}; });
        }
    }
    const ProfileMask writing = written & ~classes.leaving_to_written(cls, entry.source_profiles, written) &
                                ~not_defining;
    for (const ProfileMask bit : classes.profiles_of(cls)) {
        if ((bit & writing) != 0) return bit;
    }
    return 0;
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
        TextCheck check(mask, declared_mask_);
        runtime::StopCounter stops;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (i + kEntryAhead < chunk.size()) fetch_entry(chunk[i + kEntryAhead], mask);
            if (i + kRecordAhead < chunk.size()) fetch_record(chunk[i + kRecordAhead], mask);
            const Object& object = chunk[i];
            if (((object.any_profiles | object.home_profile | object.stay_profiles | object.aside_profiles) & mask) ==
                0)
                continue;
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
    bool any_row = false;
    const ProfileMask written = checked_mask(profiles, any_row);
    for (std::size_t d = 0; d < documents; ++d) {
        contexts.push_back(std::make_unique<ProfileContext>(profiles[d], checked, candidates_, dataset_, written));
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
