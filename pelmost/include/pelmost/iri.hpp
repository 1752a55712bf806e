#pragma once

#include <cstddef>
#include <cstdint>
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
// What an absolute reference with a fragment ("<namespace>PhaseCode.ABC"), given in rdf:resource of
// the property key, names: no enumeration literal (an object, whose key is the fragment); a
// literal of the schema in its enumeration's namespace (the fragment); one named in another
// namespace, which is no literal of the schema's and is kept as the whole IRI; or one in another
// version's CIM namespace, which is refused. None for any other reference. A value in its
// enumeration's own namespace whose fragment has a scheme itself ("<namespace>urn:x",
// "<namespace>PhaseCode.ABC:x") is Whole too: its fragment alone would read back as another IRI
// (rdf:resource="urn:x", which is kept as it stands), so two IRIs would be one value.
enum class EnumerationIri : std::uint8_t { None, Literal, Whole, OtherCim };
EnumerationIri enumeration_iri(std::string_view key, std::string_view ref);
// A relative reference without a scheme or fragment, resolved against the absolute base.
std::string resolve_reference(std::string_view base, std::string_view ref);

// Where an identifier or a reference stops being IRI text: the offset of its first character that
// no IRI holds (a space or another control character, '<', '>', '"', '{', '}', '|', '\\', '^',
// '`', DEL) or of its first '%' that two hexadecimal digits do not follow; npos when there is
// none. Characters beyond ASCII are taken as IRIs take them. A table look-up per byte.
std::size_t find_non_iri_character(std::string_view text);
// What the character at text[at] that no IRI holds is, in words: "a space", "`{`", "the control
// character 0x09", "a backquote", "a `%` that two hexadecimal digits do not follow".
std::string describe_non_iri_character(std::string_view text, std::size_t at);
// The message for such an identifier or reference: the attribute that gives it and the element
// that holds that, as written, and the character text[at] that no IRI holds, with its escape.
std::string non_iri_message(std::string_view attribute, std::string_view element, std::string_view text,
                            std::size_t at);

}  // namespace pelmost
