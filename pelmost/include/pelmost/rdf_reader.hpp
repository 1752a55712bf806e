#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvane/expected.hpp"
#include "morvane/field_value.hpp"
#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/decode_error.hpp"

namespace pelmost {

using DecodeResult = morvane::Expected<CimDataset, DecodeError>;

// Decodes one CGMES RDF/XML text: every child of the root element is an object, every child
// of an object one of its properties. Objects without an identifier or of unknown classes,
// deeper nesting, comments, PIs, CDATA and DOCTYPE are skipped silently. Fails on malformed
// markup, on a bad reference in property text, and on a text that ends with elements still
// open (a document cut short). A failure carries its offset, line and column.
DecodeResult decode_str(std::string_view text);
// The same for the content of a model file, which must moreover hold a root element named
// RDF (any prefix): an empty file, plain text or another XML document is refused.
DecodeResult decode_model_text(std::string_view text);

// The text after the first ':' of a qualified name, or the whole name.
std::string_view local_name(std::string_view qualified);
// The text after the last '#', or the whole text.
std::string_view strip_fragment(std::string_view text);
// The mRID named by the first well-formed "rdf:ID" or "rdf:about" attribute; empty when none.
std::string_view extract_about(std::string_view attributes);
// The stripped value of the first well-formed "rdf:resource" attribute.
std::optional<std::string_view> find_resource(std::string_view attributes);
// Adds a Literal (resource false) or Resource (resource true) under key by the repeat rule:
// a second value of the same form makes a list and marks the key as repeated; a value of the
// other form replaces what was there, unmarked.
void add_field(morvane::RdfBlock& block, std::string_view key, std::string value, bool resource);

// Resolves the predefined entities and character references of property text into out.
// Returns the error message on failure; at (when given) then holds the byte offset in raw of the
// '&' that starts the bad reference.
std::optional<std::string> unescape_text(std::string_view raw, std::string& out, std::size_t* at = nullptr);

}  // namespace pelmost
