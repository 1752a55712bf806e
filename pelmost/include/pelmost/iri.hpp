#pragma once

#include <string>
#include <string_view>

// IRI references as RDF/XML names objects with them: the fragment that is an object's key, and
// relative references resolved against xml:base.
namespace pelmost {

// The text after the last '#', or the whole text.
std::string_view strip_fragment(std::string_view text);
// Whether an IRI reference starts with a scheme ("urn:", "http:"): a letter, then letters,
// digits, "+", "-" or ".", then ":". Such a reference is absolute.
bool has_scheme(std::string_view ref);
// A relative reference without a scheme or fragment, resolved against the absolute base.
std::string resolve_reference(std::string_view base, std::string_view ref);

}  // namespace pelmost
