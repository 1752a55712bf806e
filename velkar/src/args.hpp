#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py_ref.hpp"

namespace velkar {

// Binds fast-call arguments (positional, then keyword names in kwnames) to the parameters
// named in `names`, by position or by keyword. The first `required` parameters must be
// given. Unknown keywords, values given twice, too many positional values and missing
// required ones raise TypeError before any work is done. Slots of parameters not given stay
// null. The returned objects are borrowed from the call.
void bind_arguments(std::string_view function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

template <std::size_t N>
std::array<PyObject*, N> bind(std::string_view function, const std::array<const char*, N>& names,
                              std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> out{};
    bind_arguments(function, names.data(), N, required, args, nargs, kwnames, out.data());
    return out;
}

// Raises TypeError "argument '<name>': <detail>".
[[noreturn]] void argument_error(std::string_view name, std::string_view detail);

// A str argument, as text borrowed from the object.
std::string_view str_argument(PyObject* value, std::string_view name);
// A str argument that names a file system path: NUL characters are refused (ValueError), not
// cut off.
std::string path_argument(PyObject* value, std::string_view name);
// A sequence of str (a list, a tuple, ...); a str itself is refused.
std::vector<std::string> str_list_argument(PyObject* value, std::string_view name);
// The same for paths: every item is checked for NUL characters.
std::vector<std::string> path_list_argument(PyObject* value, std::string_view name);
// A flag: a bool (or a NumPy boolean scalar).
bool bool_argument(PyObject* value, std::string_view name);

// True when the parameter was not given or given as None.
inline bool is_absent(PyObject* value) { return value == nullptr || value == Py_None; }

}  // namespace velkar
