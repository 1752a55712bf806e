#pragma once

#include <cstddef>
#include <span>
#include <string>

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
};

}  // namespace sorvine
