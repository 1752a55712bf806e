#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sorvine {

// Where documents rendered side by side go (DatasetWriter::render_documents): each document's
// parts, in order, as soon as they and every part before them are rendered. Joined in order, a
// document's parts are the document.
class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    // Takes the next parts of one document (its index in the profiles rendered), in order; they
    // may be moved from. Called for one document by one thread at a time, and for different
    // documents at once, on the threads that render. False when the document cannot take them
    // (why is the sink's to keep): it and every later document are then no longer rendered.
    virtual bool take(std::size_t document, std::span<std::string> parts) = 0;
    // Overwrites bytes the document's parts taken so far hold, from byte `at` of the document on
    // (within its first part), with as many bytes: what was not known when the part was handed
    // over (the name of a synthesised header, a hash over every mRID). Called before the
    // document's last part is taken, as take is (one thread at a time per document). False as for
    // take.
    virtual bool amend(std::size_t document, std::size_t at, std::string_view bytes) = 0;
};

}  // namespace sorvine
