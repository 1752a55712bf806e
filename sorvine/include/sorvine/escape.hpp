#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvine {

// Attribute values (rdf:ID, rdf:about, rdf:resource). The reader decodes attribute values as XML
// does, so every "&" becomes "&amp;", "<" "&lt;", a double quote "&quot;", and a tab, line feed or
// carriage return a character reference (an XML reader turns them into spaces as they stand).
void append_escaped_attr(std::string& out, std::string_view value);
std::string escape_attr(std::string_view value);

// Element text. The reader resolves references in property text, so every "&" becomes
// "&amp;", "<" "&lt;", ">" "&gt;". A carriage return and the control characters other than
// tab and line feed are written as character references, because an XML reader would turn a
// raw carriage return into a line feed and refuses raw control characters.
void append_escaped_text(std::string& out, std::string_view value);

// Why a text cannot be written as element text (a character XML 1.0 cannot carry, bytes that are
// not UTF-8, an empty text, which reads back as no value), or nothing when it can. White space at
// either end is written as it stands: XML carries it, although this module's reader trims XML's
// (space, tab, line feed, carriage return; a no-break space reads back as it stands).
std::optional<std::string> text_problem(std::string_view value);
// Why a text cannot be written as an identifier or a reference in an attribute so that the
// reader gives it back unchanged: besides what text_problem refuses, "#" (the reader keeps what
// follows the last one) and what no IRI holds (pelmost/iri.hpp: a space, '<', a bad '%' escape...). An empty text is
// refused when empty_allowed is false.
std::optional<std::string> identifier_problem(std::string_view value, bool empty_allowed);
// Whether the reader keeps an rdf:resource value of the property key as the whole IRI it is: an
// enumeration literal (of an enumeration property, or a member of LimitKind) named in a namespace
// other than its enumeration's, and not another version's CIM namespace, which it refuses; or one
// in its enumeration's own namespace whose fragment reads as an IRI itself ("<namespace>urn:x").
bool kept_as_whole_iri(std::string_view key, std::string_view value);
// Why such a whole IRI cannot be written: what XML 1.0 or an IRI cannot carry ("#" it can).
std::optional<std::string> whole_iri_problem(std::string_view value);
// Why a value of the property key cannot be written in rdf:resource so that the reader gives it
// back unchanged: as identifier_problem (an empty value allowed), but for a value the reader
// keeps as its whole IRI, which is written as that IRI, "#" and all. Only a value refused as an
// identifier (for its '#') can be one the reader keeps whole. An item assignment refuses a
// reference by this check too, so that a value it holds is one the writer writes.
inline std::optional<std::string> resource_problem(std::string_view key, std::string_view value) {
    std::optional<std::string> problem = identifier_problem(value, true);
    if (problem && kept_as_whole_iri(key, value)) return whole_iri_problem(value);
    return problem;
}
// The text between double quotes, with double quotes, backslashes and control characters
// written as backslash escapes: safe to show in an error message.
std::string quoted(std::string_view value);

}  // namespace sorvine
