#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/rdf_reader.hpp"

// What the parted decode asks of the reader: a whole text, or one part of it read on its own.
namespace pelmost {

// decode_str (or, with require_rdf_root, decode_model_text), the error located in text.
DecodeResult decode_text(std::string_view text, bool require_rdf_root);

// Bytes [begin, end) of a text, read as the reader of the whole text reads them there.
struct PartText {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Empty for the first part (it opens the root itself); otherwise the root's name, held apart
    // from the text: the part starts between two children of that root, whose start tag held
    // root_attributes (its xml:base counts), as the reader of the whole text is when it gets there.
    std::string_view open_root;
    // The root's name the part must end inside (the same view as open_root, or the one in the
    // text for the first part).
    std::string_view root;
    std::string_view root_attributes;
    bool root_escaped = false;
    // The last part ends at the end of the text.
    bool last = false;
};

struct PartReading {
    // Read without an error, ending in the state a reader of the whole text would be in there:
    // between two children of the root or, for the last part, at an end the whole decode accepts.
    bool accepted = false;
    // The part's named nodes of no known class, in document order: statements that may join an
    // object described elsewhere in the text.
    std::vector<morvane::RdfBlock> unclassed;
};

// Reads a part, handing every object it reads, in document order, to out instead of registering it.
PartReading read_part(std::string_view text, bool require_rdf_root, const PartText& part, std::vector<CimEntry>& out);

}  // namespace pelmost
