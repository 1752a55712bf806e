#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmost/decode_error.hpp"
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
std::array<PyObject*, N> bind(std::string_view function, const std::array<const char*, N>& names, std::size_t required,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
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

// The profile short names that documents and checks know, in byte order.
const std::vector<std::string_view>& known_profiles();
// Raises ValueError naming the argument, the unknown name and the known ones when a name is not
// a known profile short name (names are matched exactly).
void check_profile_names(const std::vector<std::string>& names, std::string_view argument);

// Raises exception_type with message as its text and note added to its __notes__, so that the
// text stays exactly the cause's while the traceback also says where.
[[noreturn]] void raise_with_note(PyObject* exception_type, std::string_view message, std::string_view note);
// A decoding failure: RuntimeError with the decoder's own message, plus a note naming the file,
// line and column when they are known.
[[noreturn]] void raise_decode_error(const pelmost::DecodeError& error);

// True when the parameter was not given or given as None.
inline bool is_absent(PyObject* value) { return value == nullptr || value == Py_None; }

}  // namespace velkar
