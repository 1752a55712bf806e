#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Character data as XML reads it: line ends normalised, the five predefined entities and
// character references resolved. The tokenizer hands out raw views; the reader decodes the texts
// it uses with these, and only those, so an entity in text it never reads is no error.
namespace pelmost {

// Whether text holds an '&' or a carriage return: whether it reads as it stands. Sixteen bytes
// at a time where the machine allows; the bytes up to readable_end (past the end of text) may be
// loaded, so that a short text takes one load.
bool holds_amp_or_cr(std::string_view text, const char* readable_end);

// Appends raw to out with every line end as XML reads it: a carriage return followed by a line
// feed, and a carriage return alone, become one line feed.
void append_normalised_line_ends(std::string& out, std::string_view raw);

// Appends raw property text to out as XML reads it: line ends normalised (outside references)
// and references resolved. Returns the error message on failure; at (when given) then holds the
// byte offset in raw of the '&' that starts the bad reference.
std::optional<std::string> append_property_text(std::string_view raw, std::string& out, std::size_t* at);

// An attribute value as XML reads it into out: each tab, line feed and carriage return (a
// carriage return and line feed together count once) becomes a space, then references are
// resolved (a character reference gives its character as it stands). Returns the error message
// on failure; at then holds the byte offset in raw of the '&' that starts the bad reference.
std::optional<std::string> append_attribute_value(std::string_view raw, std::string& out, std::size_t& at);

}  // namespace pelmost
