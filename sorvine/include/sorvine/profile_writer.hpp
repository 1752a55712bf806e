#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/expected.hpp"
#include "morvane/field_value.hpp"
#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"
#include "sorvine/document_sink.hpp"
#include "sorvine/model_header.hpp"
#include "sorvine/writer_tables.hpp"

namespace sorvine {

// A failure of writing a document; its display text is the message.
class WriteError {
public:
    explicit WriteError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

using WriteResult = morvane::Expected<std::string, WriteError>;

// A document as consecutive texts: joined in order they are the document. Rendered on several
// threads and written out without being joined into one text first.
using DocumentParts = std::vector<std::string>;
using PartsResult = morvane::Expected<DocumentParts, WriteError>;

// Renders what the dataset holds of one profile (a short name such as "EQ", compared byte for
// byte) as one RDF/XML document: the declaration, the rdf:RDF line, the model header (for a
// short name of PROFILE_URIS), then the objects in ascending byte order of their mRIDs, each
// with its fields of the profile in ascending byte order of their keys.
WriteResult dataset_to_xml_for_profile(const pelmost::CimDataset& dataset, std::string_view profile);

// Renders several profiles of one dataset, each document the same as dataset_to_xml_for_profile
// gives. The mRID order and the model headers are worked out once, and (with index_fields) so
// is the set of profiles each object's fields belong to, which lets a document pass over the
// objects that hold nothing of its profile without reading them. What is known of each chunk of
// objects is worked out the first time a step reads the chunk, so that the first documents'
// first parts render while the later objects are still unread. The dataset must not change
// while the writer lives; one step at a time. Every step checks the current call's stop request
// as it goes and ends with runtime::Stopped when it is asked to stop (parts already handed to a
// sink stay handed).
class DatasetWriter {
public:
    // With checked_profiles, the first reading of the objects also looks for the refusal
    // check(checked_profiles) would give: refusal() gives it.
    explicit DatasetWriter(const pelmost::CimDataset& dataset, bool index_fields = true,
                           std::span<const std::string> checked_profiles = {});
    ~DatasetWriter();
    DatasetWriter(const DatasetWriter&) = delete;
    DatasetWriter& operator=(const DatasetWriter&) = delete;
    // Renders one document. Text that XML 1.0 cannot carry, or an identifier or reference that
    // would not read back unchanged, is refused with an error naming the object and the field.
    WriteResult to_xml_for_profile(std::string_view profile) const;
    // The same document in parts. With checked, the caller has had check() pass for a list
    // holding this profile: the texts are not checked again. With a sink, each part is handed to
    // it instead (moved), in order, as soon as it and every part before it are rendered, so that
    // they can be written out while the rest renders; sink is called from several threads, one
    // call at a time, and nothing is returned but a refusal (after which the parts handed over
    // are no document).
    using PartSink = std::function<void(std::string&& part)>;
    PartsResult to_xml_parts_for_profile(std::string_view profile, bool checked = false,
                                         const PartSink& sink = {}) const;
    // The first document, in the order of the profiles, that could not be rendered: its index
    // and its refusal.
    struct DocumentFailure {
        std::size_t document;
        WriteError error;
    };
    // Renders the documents of several profiles side by side, each the same as
    // to_xml_for_profile gives, and hands their parts to sink as they are ready: each chunk of
    // objects is rendered for every document in turn (its objects read once for all of them),
    // and the threads that render hand over what is ready between chunks, so that the sink
    // takes several documents at once while the rest renders. At most about held_limit() bytes
    // of parts are rendered or being rendered and not yet taken (a chunk being rendered counts as
    // what the chunks before took per object): a thread with none to hand over then waits for the
    // sink rather than render more, unless its chunk holds the part a document needs next. The
    // texts the sink has taken are rendered into again. After a document fails (its refusal, or the sink's false)
    // no later document is rendered or handed on; the earlier ones are, to find the first
    // failure in order. With checked, as for to_xml_parts_for_profile, or the writer was made
    // with checked_profiles holding these profiles: their check then runs as the objects are
    // first read, and once it refuses nothing more is rendered or handed on, and the refusal is
    // the first document's. Returns the first document in order that was refused, if any (a
    // document the sink refused is not one).
    std::optional<DocumentFailure> render_documents(std::span<const std::string> profiles, bool checked,
                                                    DocumentSink& sink) const;
    // What render_documents lets be rendered and not yet taken by its sink: room for the sink to
    // fall behind for a while, about 32 bytes an object, from 16 to 64 MiB.
    std::size_t held_limit() const;
    // The refusal to_xml_for_profile would give for any of these profiles, found without
    // rendering, so that a caller writing several documents can refuse before writing any.
    std::optional<WriteError> check(std::span<const std::string> profiles) const;
    // What check gives for the profiles the writer was made with (nothing when none were given):
    // as the steps before found it, the objects that none of them read being read now.
    std::optional<WriteError> refusal() const;

private:
    struct Object {
        std::string_view mrid;
        const pelmost::CimEntry* entry;
        std::uint32_t class_id;      // kNoClassId when the entry has no element
        std::uint32_t any_profiles;  // profiles some field lists (every bit when not indexed)
        // profiles whose documents may carry some field of it, its class being of none of them: a
        // field of one profile alone, or one that no profile of its class lists (likewise)
        std::uint32_t carry_profiles;
        std::uint32_t own_profiles;  // profiles some field other than the identifying ones lists (likewise)
        std::uint32_t home_profile;  // the profile whose document holds it should no other (HomeDocuments)
        // profiles whose documents held it before an edit replaced it (CimEntry::kept_profiles): it
        // stays in them whatever the edit left it of their fields
        std::uint32_t stay_profiles;
        // profiles of the documents that read fields of it aside (CimEntry::aside), where a call
        // that writes none of those fields' own profiles writes them
        std::uint32_t aside_profiles;
        bool rebuilt;     // the block was dropped: fields come from the typed record
        bool may_orphan;  // some field of it may be in no document it is written in (HomeDocuments)
    };
    static constexpr std::uint32_t kNoClassId = ~std::uint32_t{0};

    // Objects are worked on in chunks of this many, on several threads.
    static constexpr std::size_t kObjectChunk = 2048;
    // Documents rendered side by side take turns on slices of this many objects of a chunk.
    static constexpr std::size_t kObjectSlice = 256;
    std::size_t object_chunks() const { return (objects_.size() + kObjectChunk - 1) / kObjectChunk; }
    // Calls work(chunk index, span of the chunk's objects, read) for every chunk, on several
    // threads, and gives the error of the first chunk in object order that returned one.
    template <class Work>
    std::optional<WriteError> for_each_object_chunk(Work&& work) const;
    // The objects of one chunk, read (their Object made, and the check's refusal looked for
    // among them) unless a step before read them.
    std::span<const Object> read_chunk(std::size_t chunk) const;

    // Renders one chunk of the objects of a document.
    class ChunkRenderer;
    // Looks for the refusal of objects' texts (check).
    class TextCheck;
    // Asks the memory for what a walk over the objects will read of an object (when it holds
    // something of the profiles of mask), without waiting for it.
    static inline void fetch_entry(const Object& object, std::uint32_t mask);
    static inline void fetch_record(const Object& object, std::uint32_t mask);
    // The declaration, the rdf:RDF line and the model header of a document. With name_at, a
    // synthesised header's name is left to be filled in (SortedMrids::later), and its place in
    // out is set there.
    std::optional<WriteError> write_document_head(std::string& out, std::string_view profile,
                                                  std::size_t* name_at = nullptr) const;
    // Checks the candidates' texts once (header_error_).
    void check_headers();
    // Where the reading checks the documents a call writes (check_mask_) and they include none of
    // the object's home profile (home): the first written one of its class's profiles, where the
    // written documents state its fields only under another class or on an untyped description,
    // so that one types it; else nothing.
    std::uint32_t home_in_written(const pelmost::CimEntry& entry, std::uint32_t home) const;

    const pelmost::CimDataset& dataset_;
    // Room for the objects, made without values and filled side by side (Object is trivially
    // destructible: nothing is destroyed but the room).
    struct FreeObjects {
        std::size_t count;
        void operator()(Object* objects) const { std::allocator<Object>().deallocate(objects, count); }
    };
    using ObjectStore = std::unique_ptr<Object[], FreeObjects>;
    ObjectStore object_store_{nullptr, FreeObjects{0}};
    std::span<Object> objects_;  // in ascending byte order of the mRIDs, each made when first read
    // The dataset's objects in that order, from which the Objects are made.
    std::unique_ptr<const pelmost::StoredObject*[]> ordered_;
    bool index_fields_;
    // Which chunks are read; a chunk is read under one of a few locks (its index modulo their
    // count), so that two steps never read it at once.
    std::unique_ptr<std::atomic<bool>[]> read_;
    static constexpr std::size_t kReadLocks = 16;
    mutable std::array<std::mutex, kReadLocks> read_locks_;
    // The profiles the reading checks, and the first refusal of each chunk read.
    std::uint32_t check_mask_ = 0;
    bool headers_checked_ = false;
    mutable std::vector<std::optional<WriteError>> refusals_;
    // The sorted mRIDs as one text, each after a zero byte: made when a synthesised header first
    // needs it (its name is hashed from it).
    std::string_view joined_mrids() const;
    mutable std::mutex joined_mutex_;
    mutable std::unique_ptr<char[]> joined_mrids_;
    mutable std::size_t joined_size_ = 0;
    HeaderCandidates candidates_;
    std::uint32_t declared_mask_ = 0;          // the profiles the dataset's headers declare
    std::optional<std::string> header_error_;  // why the headers cannot be written, if so
};

// The profiles (bits of PROFILE_URIS rows) that the entry's Model.profile declares when it is a
// model header (its list where the entry kept it, else its record's); nothing for any other entry.
std::uint32_t header_profiles(const pelmost::CimEntry& entry);
// The profiles the dataset's model headers declare: header_profiles of every object listed as one,
// joined. It reads every header: a caller asking it for each of many edits keeps it while no header
// changes.
std::uint32_t declared_profile_mask(const pelmost::CimDataset& dataset);
// For each profile (bit i of the PROFILE_URIS rows, count i), how many of the dataset's model
// headers declare it: the objects listed as one whose header_profiles hold the bit, each counted
// once however often it is listed. declared_profile_mask is the set of profiles counted at least
// once. Like it, it reads every header.
using ProfileCounts = std::array<std::size_t, 8 * sizeof(std::uint32_t)>;
ProfileCounts declared_profile_counts(const pelmost::CimDataset& dataset);

// The profiles (bits of PROFILE_URIS rows) whose documents a writer of the dataset writes something
// of the entry in: its element, fields it carries, its stray fields (not the home document that
// names an object only as its fields put it nowhere else). An edit that replaces the
// entry keeps the object in those of them it was read from (CimEntry::kept_profiles), so that the
// written set still names it where the source did, whatever the edit removed. declared: the
// declared_profile_mask of the dataset holding the entry.
std::uint32_t documents_holding(const pelmost::CimEntry& entry, std::uint32_t declared);

// Whether a field of an object of the profile is written: with any_origin, when the attribute
// lists the profile anywhere; otherwise when it is the attribute's primary profile.
bool field_in_profile(std::string_view key, std::string_view profile, bool any_origin);

}  // namespace sorvine
