#pragma once

#include <nlohmann/json.hpp>

#include "morvane/element.hpp"
#include "morvane/json_form.hpp"
#include "py_ref.hpp"

namespace velkar {

// How deep a value may nest, in both directions; deeper values are refused with an error
// rather than followed by recursion.
inline constexpr int kMaxNesting = 256;

// A JSON value as a new Python object: null -> None, booleans -> bool, integers -> int,
// floats -> float, strings -> str, arrays -> list, objects -> dict (keys in the object's
// byte order).
PyRef json_to_python(const nlohmann::json& value);

// A Python value as JSON: None, bool, int (from -2^63 to 2^64-1), float (NaN and the
// infinities too, as numbers), str, sequences and sets as arrays, mappings with str keys as
// objects. Anything else fails with RuntimeError, which carries as a note the key of the dict
// whose value failed.
nlohmann::json python_to_json(PyObject* value);

// A record refused by its class's JSON reader: RuntimeError with the reader's own text and, as a
// note, the key whose value was refused; ValueError, with the same note, for an infinity or a NaN
// given to a float field, naming the key and the value.
[[noreturn]] void raise_element_error(const morvane::JsonError& error, std::string_view type_name);

// The element dictionary of an entry's element: its JSON form with "_type" set to the class
// name; None when the element has no JSON form.
PyRef entry_to_python(const morvane::CimElement& element);

}  // namespace velkar
