#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "pelmost/rdf_reader.hpp"

namespace pelmost {

// One text decoded in parts on several threads, with the result decode_str (or, with
// require_rdf_root, decode_model_text) gives. The text is cut just before children of the root
// element (the objects), where a cheap look at the bytes finds one about every part_bytes; each
// part is tokenized and its blocks and typed elements built on its own (decode_part, on any
// thread), then the objects are registered part after part in document order (assemble_part),
// exactly as a decode of the whole text registers them, each shard of the mRID table on a thread
// of its own. Descriptions of one object in several parts join as they join in the whole text:
// what a part reads of no known class joins the part's own objects there, and the rest joins,
// once the parts before are registered, an object registered already, or waits for the part that
// registers the object (its statements then come first), or is dropped at the end. A part is only accepted when it
// reads without an error and ends in the very state the decoder of the whole text is in at its end (between two
// children of the root), so a wrong cut is noticed: the text is then read on from the start of that part (where the
// part before left the reader) as one reading, on the registering thread, until it stands between two children of the
// root at the start of a later part, whose reading is used from there. On an error (that reading failing too), when the
// text has a document type declaration, or when a part's descriptions join in a way whose order matters (one key given
// as a literal and as a reference), finish() decodes the whole text on the calling thread, and
// the result, error text and position included, is that decode's. A text of at most part_bytes,
// or without a root start tag, is one part decoded as a whole. The text must outlive the object.
//
// A text may also be cut before its bytes are in memory (a file read part by part, each part's
// bytes dropped once it is decoded): region is where the text's bytes go, and read(begin, end,
// to) reads bytes [begin, end) of the text to `to` (false when they cannot all be read). Cutting
// reads only the start up to the root start tag and a window of about window_bytes at each cut,
// into region at their places. The caller then puts part i's bytes in place before
// decode_part(i) and may drop them (the pages read as zero) once it returned; nothing reads a
// part's bytes in region after that. A reading on from a part cut wrongly reads the bytes from
// that part's start again, into memory of its own (the parts after it may be in region, being
// decoded, or gone): first those of the part and the next one, then, if the reading goes on past
// them, those of the rest of the text, so that it holds about two parts' bytes or, at most, the
// text's. Before finish(), when needs_whole_text(), the whole text must be in place again.
class PartedDecode {
public:
    // Reads bytes [begin, end) of the text to `to`; false when they cannot all be read.
    using ReadText = std::function<bool(std::size_t begin, std::size_t end, char* to)>;
    static constexpr std::size_t kCutWindowBytes = std::size_t{16} << 10;

    PartedDecode(std::string_view text, bool require_rdf_root, std::size_t part_bytes);
    PartedDecode(std::span<char> region, bool require_rdf_root, std::size_t part_bytes, const ReadText& read,
                 std::size_t window_bytes = kCutWindowBytes);
    ~PartedDecode();
    PartedDecode(const PartedDecode&) = delete;
    PartedDecode& operator=(const PartedDecode&) = delete;

    std::size_t parts() const;
    // The bytes of part i: the parts cover the text, in order, each starting at a '<' but the first.
    std::string_view part_text(std::size_t i) const;
    // Decodes part i. Any thread; each part once; distinct parts at the same time.
    void decode_part(std::size_t i);
    // Registers the objects of part i, once decode_part(i) has returned; parts in order 0, 1,
    // ..., one at a time (any thread, with the calls ordered by the caller). The objects and the
    // statements of no class are placed on up to `threads` threads (the calling one included; 0:
    // the current call's budget), with the same result.
    void assemble_part(std::size_t i, std::size_t threads);
    // assemble_part in steps, for a caller that shares them out among its own threads:
    // start_assembly(i) registers the objects of part i at once (a part of few objects) or
    // not at all (a failed part) and returns false, or returns true, and then store_group(i, g)
    // must be called once for every g in [0, kStoreGroups) (on any threads, at the same time),
    // and after all of them finish_assembly(i). Parts in order, as for assemble_part.
    static constexpr std::size_t kStoreGroups = 16;
    bool start_assembly(std::size_t i);
    void store_group(std::size_t i, std::size_t group);
    void finish_assembly(std::size_t i);
    // Before the first part is assembled: the dataset's mRID table is to have room for the
    // objects of `bytes` of text (a set of files that will be merged into it, this one first)
    // at the rate of this text's parts, at most one per kFewestBytesPerObject, rather than for
    // this text's alone, so that it does not rehash when the set is merged into it.
    static constexpr std::size_t kFewestBytesPerObject = 200;
    void reserve_for_bytes(std::size_t bytes);
    // After every part was assembled: the dataset, or the error of the whole text.
    DecodeResult finish();
    // After every part was assembled, before finish(): whether finish() will decode the text
    // as a whole (a part failed), so that the whole text must be in place.
    bool needs_whole_text() const;

private:
    // A part of fewer objects and statements of no class is registered by start_assembly at once.
    static constexpr std::size_t kStoreInGroupsFrom = 2048;
    // Throws away what the parts registered, so that finish() decodes the text as a whole.
    void drop_parts();
    struct State;
    std::unique_ptr<State> state_;
};

// decode_str / decode_model_text through PartedDecode on up to `threads` threads (the calling
// one and the executor's workers; 0: the current call's budget).
DecodeResult decode_text_in_parts(std::string_view text, bool require_rdf_root, std::size_t part_bytes,
                                  std::size_t threads);

// Called by finish() each time it throws the parts away and decodes the text as a whole again.
// The library's does nothing; this definition is a file of its own so that a test build can
// give its own in its place and tell which way a decode went.
void on_decoded_whole_again() noexcept;

}  // namespace pelmost
