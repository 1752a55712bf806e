#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sparql {

// True when `text` is an absolute IRI (scheme ":" ihier-part, optional query and fragment) in the
// syntax of RFC 3987.
bool is_absolute_iri(std::string_view text);

// The reason `text` is not an absolute IRI, or nothing when it is one.
std::optional<std::string> absolute_iri_error(std::string_view text);

// Resolves `reference` against the absolute IRI `base` (RFC 3986 section 5.2).
std::string resolve_iri(std::string_view base, std::string_view reference);

}  // namespace sparql
