#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task_group.hpp"
#include "sorvine/document_sink.hpp"
#include "sorvine/profile_writer.hpp"

namespace sorvine {

// The parts of several documents rendered side by side, handed to a sink in order per document.
// Whichever thread finds a document's next parts rendered while nobody hands that document over
// hands them over itself; a thread that would render more while too much is held waits for
// the sink instead. After a document fails, no later one is rendered or handed on.
class SideBySide {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    SideBySide(std::size_t documents, std::size_t parts, std::size_t held_limit, DocumentSink& sink);

    // A text to render a part of document d into, with room for about `wanted` bytes: one the
    // sink is done with, else a new one.
    std::string room(std::size_t d, std::size_t wanted);

    // Whether part `part` of document d is still wanted.
    bool wanted(std::size_t d, std::size_t part);

    // Part `part` of document d is rendered.
    void rendered(std::size_t d, std::size_t part, std::string&& text);

    // Bytes of document d's first part, from byte `at` on, are `bytes`: put in the part when it
    // is not handed over yet, else handed to the sink before the document's next parts. Before
    // the document's last part is rendered.
    void amend(std::size_t d, std::size_t at, std::string&& bytes);

    // Document d was refused at part `part`: the first refusal in part order is kept.
    void refused(std::size_t d, std::size_t part, WriteError&& error);

    // A part begins or ends rendering, taking about `reserve` bytes meanwhile: counted as held
    // (the threads waiting for a gap to close watch it).
    void begin_rendering(std::size_t reserve);
    void end_rendering(std::size_t reserve);

    // Chunk `chunk` is to be rendered, taking about `reserve` bytes while it renders. Hands over
    // what is ready first; then, while that many more would pass the held limit, waits for the
    // sink while others hand over or render, unless the chunk holds the part a document needs
    // next (the other parts of that document wait for it). Then counts the chunk as rendering.
    void begin_chunk(std::size_t chunk, std::size_t reserve);

    // Hands over what is ready of any document nobody is handing over, until nothing is.
    void hand_over();

    // Hands over the rest of document d (every part rendered), unless another thread does.
    void finish(std::size_t d);

    std::size_t documents() const { return documents_.size(); }

    // No document is rendered or handed on any more (none of them failed).
    void abandon();

    // The first document in order that was refused.
    std::optional<DatasetWriter::DocumentFailure> first_refusal();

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
    bool needed(std::size_t part) const;

    // A document nobody hands over whose next part is rendered (the one with most waiting,
    // roughly: the first such in order), or kNone.
    std::size_t ready_document() const;

    // Hands the run of rendered parts from document d's next one to the sink, without the lock.
    void hand_over_run(std::unique_lock<std::mutex>& lock, std::size_t d);

    // Document d failed: it and every later document are no longer rendered or handed on, and
    // what they hold goes.
    void fail(std::size_t d);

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

}  // namespace sorvine
