#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"
#include "rdf/read_sink.hpp"

// One part of a text read on its own, for the parted decode: what the part keeps of its objects,
// and what it leaves for the parts around it.
namespace pelmost {

// Bytes [range.begin, range.end) of a text, read as the reader of the whole text reads them there.
struct PartText {
    // Its range opens the root itself for the first part (range.open_root empty).
    ReadStart range;
    // The root's name the part must end inside (the same view as range.open_root, or the one in
    // the text for the first part).
    std::string_view root;
    // The last part ends at the end of the text.
    bool last = false;
    // Offsets, in order, where a reading that goes on past its first part stops: the first of
    // them at which it stands between two children of the root (before a child's start tag
    // there), as the reading of the part starting there began. Empty: it stops at end.
    std::span<const std::size_t> stop_at;
};

struct PartReading {
    // Read without an error, ending in the state a reader of the whole text would be in there:
    // between two children of the root or, for the last part, at an end the whole decode accepts.
    bool accepted = false;
    // Read as the whole decode reads it as far as the part can tell: false when descriptions of
    // one object joined in the part met one key in both forms (a literal and a reference), where
    // the order in which the whole decode joins them may give another value.
    bool exact = true;
    // Where the reading stopped among stop_at (npos: at end).
    std::size_t stopped_at = static_cast<std::size_t>(-1);
    // The statements of the part's named nodes of no known class whose objects the part gives
    // no class (held as the whole decode holds them: the descriptions of one object joined in
    // document order), in the order their first descriptions came: each joins an object that an
    // earlier part registered, or one that a later part types, or nothing.
    std::vector<morvane::RdfBlock> unclassed;
    // The hashes (MridHash) of the rdf:ID names the part read, in the order read: no name may
    // be given twice, in the part or in two parts.
    std::vector<std::size_t> id_hashes;
    // An rdf:ID of the part may name an object a second time (ReadEnd::ids_met).
    bool ids_met = false;
};

// Reads a part, handing every object it reads, in document order, to out instead of registering it.
PartReading read_part(std::string_view text, bool require_rdf_root, const PartText& part, std::vector<CimEntry>& out);

}  // namespace pelmost
