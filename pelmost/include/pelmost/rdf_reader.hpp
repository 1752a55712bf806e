#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/expected.hpp"
#include "morvane/field_value.hpp"
#include "morvane/rdf_block.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/decode_error.hpp"
#include "pelmost/iri.hpp"

namespace pelmost {

using DecodeResult = morvane::Expected<CimDataset, DecodeError>;

// Decodes one CGMES RDF/XML text into the objects of the graph it holds, whatever form of RDF/XML
// writes it: typed node elements (the exporters' form, read fastest) or rdf:Description with
// rdf:type, node elements nested as the values of property elements, properties given as
// attributes, references in attribute values, xml:base. RDF's names are known by their namespace,
// under any prefix bound to it (the default namespace included; an undeclared "rdf" is RDF's),
// and its syntax attributes also without a prefix; classes and properties are the schema's only
// in the schema's namespaces (a property of another namespace is kept under its whole IRI, and a
// CIM namespace of another version is refused).
// An object is named by rdf:ID (its value)
// or rdf:about (the text after the last '#', or the whole IRI, resolved against xml:base when it
// is relative and holds no '#'); its class is the known class among its types, or the most
// specific of several in one line of descent. Node elements that name one object (of its class,
// of a class in its line of descent, or of no known class) give one object with the statements of
// all, each added as a property given again in one element (CimDataset::register_entry). rdf:datatype and
// xml:lang leave a value's text as it is. A property's text is its character data, as XML
// reads it (CDATA sections included, comments and PIs left out, line ends normalised), trimmed of
// XML's white space (space, tab, line feed, carriage return) at both ends. Objects of unknown
// classes, comments, PIs and DOCTYPE are skipped. Fails on malformed
// markup, on a bad reference in property text or in an attribute the reader uses, on a text that
// ends with elements still open (a document cut short), and on RDF/XML that cannot become
// objects: an object (or a property's node) without identifier or with unrelated classes, a
// blank node, rdf:parseType, text beside a nested node, text directly in a node element or the
// root, content beside rdf:resource, a node named twice. Malformed markup anywhere in the text is
// reported before such a refusal. A failure carries its offset, line and column. A decode ends with runtime::Stopped
// when the current call is asked to stop (runtime/call.hpp).
DecodeResult decode_str(std::string_view text);
// The same for the content of a model file, which must moreover hold a root element named
// RDF (any prefix): an empty file, plain text or another XML document is refused.
DecodeResult decode_model_text(std::string_view text);

// The text after the first ':' of a qualified name, or the whole name.
std::string_view local_name(std::string_view qualified);
// Adds a Literal (resource false) or Resource (resource true) under key by the repeat rule:
// a second value of the same form makes a list and marks the key as repeated; a value of the
// other form replaces what was there, unmarked.
void add_field(morvane::RdfBlock& block, morvane::Name key, std::string_view value, bool resource);

}  // namespace pelmost
