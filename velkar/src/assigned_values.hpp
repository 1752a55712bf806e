#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvane/element.hpp"

namespace velkar {

// A value of an assigned dict that no document can state: the dict key and why.
struct RefusedValue {
    std::string key;
    std::string message;
};

// Makes the values of an element read from an assigned dict what a document stating them reads
// back, so that the dataset holds what its written documents give: a text loses the XML white
// space (space, tab, line feed, carriage return) at its ends, as the reader trims a property's
// text; an enumeration value is read as the reader reads it in rdf:resource ("#Kind.literal" and
// the literal's IRI in its enumeration's namespace give "Kind.literal", an IRI of another
// namespace is kept whole). An enumeration value that a document cannot state (empty, no IRI, in
// another CIM version's namespace), a reference, alone or in a list, that is empty or that the
// writer refuses ("a b", " ", "\t", "#", "#_x": the writer's own check decides), and an item of a
// list of texts that is empty or XML white space alone (which reads back as no item) are refused: the
// first such field (in the order the element renders its fields) is returned and nothing is
// changed. A field that holds what the same field of previous holds (the element the dict
// replaces, when it is of the same class; else null) is left as it is: a dict given back as it
// was read changes nothing.
std::optional<RefusedValue> hold_as_read(morvane::CimElement& element, const morvane::CimElement* previous);

// Why no document can state key as the identifier of the object assigned under it, naming the
// key, or nothing when one can. The writer's own check of an identifier decides, so that a key an
// assignment takes is one every write of the set writes: it refuses an empty key, a '#' ("#_x"
// included: the reader keeps what follows the last one), a space or control character (" x",
// "a b", "\t"), and what no IRI or XML carries.
std::optional<std::string> key_refusal(std::string_view key);

}  // namespace velkar
