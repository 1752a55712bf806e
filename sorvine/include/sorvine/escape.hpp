#pragma once

#include <string>
#include <string_view>

namespace sorvine {

// Attribute values (rdf:ID, rdf:about, rdf:resource). The reader keeps attribute values as
// written, so a value may already hold references: "&" that starts one of the five predefined
// entity references or a character reference is kept, any other "&" becomes "&amp;"; then
// "<" becomes "&lt;" and a double quote "&quot;". Nothing else is replaced.
void append_escaped_attr(std::string& out, std::string_view value);
std::string escape_attr(std::string_view value);

// Element text. The reader resolves references in property text, so every "&" becomes
// "&amp;", "<" "&lt;", ">" "&gt;". A carriage return and the control characters other than
// tab and line feed are written as character references, because an XML reader would turn a
// raw carriage return into a line feed and refuses raw control characters.
void append_escaped_text(std::string& out, std::string_view value);
std::string escape_text(std::string_view value);

}  // namespace sorvine
