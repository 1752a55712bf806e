#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "morvane/rdf_block.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/rdf_reader.hpp"
#include "store/statements.hpp"

// What the reader offers the rest of the library: a whole text read into a dataset
// (decode_text), or a range of a text read into any sink (read_into), such as one part's entries.
namespace pelmost {

// decode_str (or, with require_rdf_root, decode_model_text), the error located in text.
DecodeResult decode_text(std::string_view text, bool require_rdf_root);

// Where the reader puts the objects it reads, in document order. The reader builds each object's
// element; the sink keeps it (a dataset registers it, a part lists it).
class ReadSink {
public:
    ReadSink() = default;
    ReadSink(const ReadSink&) = delete;
    ReadSink& operator=(const ReadSink&) = delete;
    virtual ~ReadSink() = default;

    // An object of a known class (type_name, the registry's row name) read as entry: false when
    // the sink holds an object of that mRID of a class unrelated to it (the entry is then left to
    // the caller, who refuses the text). met_again is set when the sink held an object of that
    // mRID already (a sink that does not look its objects up leaves it).
    virtual bool add_entry(std::string_view type_name, CimEntry&& entry, bool& met_again) = 0;
    // A description of an object that gives its class (class_id, named type_name) and no other
    // statement: its element is built once all its descriptions are read. False as add_entry,
    // block untouched (it is moved from otherwise); met_again as add_entry's.
    virtual bool add_class(std::string_view type_name, morvane::ClassId class_id, morvane::RdfBlock& block,
                           bool& met_again) = 0;
    // The statements of a named node of no known class (block.id names its object): true when
    // they were added to an object the sink holds already (block is moved from); false, block
    // untouched, when the reader is to hold them.
    virtual bool add_statements(morvane::RdfBlock& block) = 0;
    // The reader holds statements of no known class for the object id, which it held none for.
    virtual void held_anew(std::string_view /*id*/) {}
    // The class of the object the sink holds under mrid (see add_entry's refusal).
    virtual std::string_view registered_class(std::string_view /*mrid*/) const { return {}; }
    // Asked where the reader stands between two children of the root, before the child's start tag
    // at offset: whether the reading is to stop there.
    virtual bool stops_before(std::size_t /*offset*/) { return false; }
    // Whether a text with a document type declaration is read into this sink (the reading ends
    // at the declaration otherwise, as if the input ended there).
    virtual bool takes_doc_type() const { return true; }
    // Whether the reading is to hand on the hashes of the rdf:ID names it read and whether one of
    // them may name an object a second time (ReadEnd::id_hashes, ids_met), for the sink's owner to
    // compare; otherwise a reading that finds one may is ended, and the text read again with
    // every name checked.
    virtual bool wants_id_hashes() const { return false; }
};

// Where a reading starts and ends: bytes [begin, end) of a text, read as the reader of the whole
// text reads them there.
struct ReadStart {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Empty when the reading starts the document itself; otherwise the root's name, held apart
    // from the text: the reading starts between two children of that root, whose start tag held
    // root_attributes (its xml:base counts), as the reader of the whole text is when it gets there.
    std::string_view open_root;
    std::string_view root_attributes;
    bool root_escaped = false;
};

// How a reading ended, and what it left beside the sink's objects.
struct ReadEnd {
    // Read without an error to the end of its range, or to where the sink had it stop.
    bool read = false;
    // Where the sink had it stop (npos: it did not stop).
    std::size_t stopped_at = static_cast<std::size_t>(-1);
    // At the end: whether the root was met, whether the reader stood between two children of the
    // root (one element open, read as the root), and the innermost open element (a view into the
    // text, or the range's open_root; empty for none).
    bool seen_root = false;
    bool in_root = false;
    std::string_view open;
    // Whether joining descriptions of one object met one key in both forms (a literal and a
    // reference; ObjectStatements::replaced), where the order of the joins matters.
    bool replaced = false;
    // The statements of named nodes of no known class that no object of a known class took.
    HeldStatements unclassed;
    // The hashes (MridHash) of the rdf:ID names read, in the order read (a name given twice is
    // there twice), when the sink wants them.
    std::vector<std::size_t> id_hashes;
    // An rdf:ID may name an object a second time: its description met one before it (as the
    // reader and the sink looked the object up), or it named a node of no known class that states
    // nothing, whose object is neither handed to the sink nor held, so that no later description
    // meets it.
    bool ids_met = false;
};

// Reads bytes [start.begin, start.end) of text into sink.
ReadEnd read_into(std::string_view text, bool require_rdf_root, const ReadStart& start, ReadSink& sink);

}  // namespace pelmost
