/*
 * Turns the arguments of a Python fast call into C++ values and reports bad ones as Python
 * exceptions. bind_arguments sorts the passed objects into one slot per parameter, and the typed
 * readers then check a slot's object and convert it, naming the argument in their errors. A
 * failure travels as a pending Python error plus a C++ exception (PyErrorSet), so callers have no
 * return codes to test. Code that touches Python objects here needs the calling thread to be
 * attached to the interpreter.
 */
#include "args.hpp"

#include <algorithm>

#include "morvane/profile_meta.hpp"

namespace velkar {
namespace {

// A path handed on as a C string would end at the first NUL, so "a\0b" would name the file "a".
void check_no_nul(std::string_view text, std::string_view name) {
    if (text.find('\0') != std::string_view::npos) {
        raise(PyExc_ValueError, "argument '" + std::string(name) + "': embedded null character in path");
    }
}

// Recognises the scalar by its type's module and name, which needs neither NumPy's headers nor an
// import. NumPy has used both names for this type.
bool is_numpy_bool(PyObject* value) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        // A failed attribute lookup leaves an error pending; it is dropped because the answer here
        // is simply false.
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const std::string name = type_name_of(value);
    return name == "bool_" || name == "bool";
}

}  // namespace

// Every slot of out must be null on entry, since null is how a parameter not given is told apart;
// bind passes a zeroed array. With names {"a", "b"}, a call f(x, b=y) arrives as nargs 1, args {x,
// y} and kwnames ("b"), and gives out[0] = x and out[1] = args[1 + 0] = y.
void bind_arguments(std::string_view function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const std::string fn(function);
    // Must come before the copy below, because out has room for count objects.
    if (nargs < 0 || static_cast<std::size_t>(nargs) > count) {
        raise(PyExc_TypeError, fn + "() takes " + std::to_string(count) + " positional argument" +
                                   (count == 1 ? "" : "s") + " but " + std::to_string(nargs) +
                                   (nargs == 1 ? " was" : " were") + " given");
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    if (nkw < 0) throw PyErrorSet{};
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        if (key == nullptr) throw PyErrorSet{};
        // count is no valid slot, so it stands for a name that matched nothing.
        std::size_t slot = count;
        for (std::size_t p = 0; p < count; ++p) {
            if (PyUnicode_CompareWithASCIIString(key, names[p]) == 0) {
                slot = p;
                break;
            }
        }
        if (slot == count) {
            raise(PyExc_TypeError, fn + "() got an unexpected keyword argument '" + std::string(str_view(key)) + "'");
        }
        // The slot was filled by a positional value or an earlier keyword.
        if (out[slot] != nullptr) {
            raise(PyExc_TypeError, fn + "() got multiple values for argument '" + names[slot] + "'");
        }
        out[slot] = args[nargs + k];
    }
    std::string missing;
    std::size_t missing_count = 0;
    // Gathers all missing names, so that one error lists them together.
    for (std::size_t p = 0; p < required; ++p) {
        if (out[p] != nullptr) continue;
        if (!missing.empty()) missing += ", ";
        missing += "'" + std::string(names[p]) + "'";
        ++missing_count;
    }
    if (missing_count > 0) {
        raise(PyExc_TypeError, fn + "() missing " + std::to_string(missing_count) + " required argument" +
                                   (missing_count == 1 ? "" : "s") + ": " + missing);
    }
}

void argument_error(std::string_view name, std::string_view detail) {
    raise(PyExc_TypeError, "argument '" + std::string(name) + "': " + std::string(detail));
}

std::string_view str_argument(PyObject* value, std::string_view name) {
    if (!PyUnicode_Check(value)) argument_error(name, "expected str, got " + type_name_of(value));
    return str_view(value);
}

std::string path_argument(PyObject* value, std::string_view name) {
    std::string_view text = str_argument(value, name);
    check_no_nul(text, name);
    return std::string(text);
}

std::vector<std::string> str_list_argument(PyObject* value, std::string_view name) {
    // A str is itself a sequence: without this check "ab" would be read as the two items "a" and
    // "b".
    if (PyUnicode_Check(value)) argument_error(name, "a str cannot be taken as a list of str");
    if (PyDict_Check(value) || !PySequence_Check(value)) {
        argument_error(name, "expected a sequence of str, got " + type_name_of(value));
    }
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) throw PyErrorSet{};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(size));
    // The reference to an item lasts one turn of the loop, so its text is copied into out rather
    // than kept as a view.
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyRef item = PyRef::checked(PySequence_GetItem(value, i));
        if (!PyUnicode_Check(item.get())) {
            argument_error(name, "item " + std::to_string(i) + " is " + type_name_of(item.get()) + ", expected str");
        }
        out.emplace_back(str_view(item.get()));
    }
    return out;
}

std::vector<std::string> path_list_argument(PyObject* value, std::string_view name) {
    std::vector<std::string> out = str_list_argument(value, name);
    for (const std::string& path : out) check_no_nul(path, name);
    return out;
}

const std::vector<std::string_view>& known_profiles() {
    // Built once and never destroyed: a worker may still read it while the process exits.
    static const auto* names = [] {
        // Initialisation of a function's static is thread-safe, so concurrent first calls build
        // one list. Sorting fixes the order in which error messages show the names.
        auto* out = new std::vector<std::string_view>();
        for (const auto& row : morvane::profile_meta::PROFILE_URIS) out->push_back(row.short_name);
        std::sort(out->begin(), out->end());
        return out;
    }();
    return *names;
}

// Stops at the first unknown name; an empty list passes.
void check_profile_names(const std::vector<std::string>& names, std::string_view argument) {
    const auto& known = known_profiles();
    for (const std::string& name : names) {
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string message = "argument '" + std::string(argument) + "': unknown profile \"";
        // The name is shown as text, control characters escaped, so that a NUL cannot cut it.
        for (const char c : name) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and
            // count as control characters, breaking UTF-8 text. A line feed (0x0A) becomes "\x0a",
            // from its high four bits 0 and low four bits 10.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                static constexpr char hex[] = "0123456789abcdef";
                message += "\\x";
                message += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                message += hex[static_cast<unsigned char>(c) & 0xF];
            } else {
                message += c;
            }
        }
        message += "\"; known profiles: ";
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (i > 0) message += ", ";
            message += known[i];
        }
        raise(PyExc_ValueError, message);
    }
}

// The exception object is built before it is raised, because add_note is a method of the instance.
// An empty note adds nothing.
void raise_with_note(PyObject* exception_type, std::string_view message, std::string_view note) {
    PyRef text = make_str(message);
    PyRef exception = PyRef::checked(PyObject_CallFunctionObjArgs(exception_type, text.get(), nullptr));
    if (!note.empty()) {
        PyRef note_text = make_str(note);
        PyRef added = PyRef::checked(PyObject_CallMethod(exception.get(), "add_note", "O", note_text.get()));
    }
    PyErr_SetObject(exception_type, exception.get());
    throw PyErrorSet{};
}

// An empty location is passed on empty, so that no note consisting of a bare preposition is added.
void raise_decode_error(const pelmost::DecodeError& error) {
    const std::string where = error.location();
    const char* preposition = error.path().empty() ? "at " : "in ";
    raise_with_note(PyExc_RuntimeError, error.message(), where.empty() ? where : preposition + where);
}

bool bool_argument(PyObject* value, std::string_view name) {
    // True and False are single objects, so comparing pointers is enough. An int such as 1 is
    // refused further down.
    if (PyBool_Check(value)) return value == Py_True;
    if (is_numpy_bool(value)) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) throw PyErrorSet{};
        return truth == 1;
    }
    argument_error(name, "expected bool, got " + type_name_of(value));
}

}  // namespace velkar
