/*
 * Converts between JSON values and Python objects, and turns a record's refusal by its class's
 * reader into a Python exception. Each direction is a recursive descent that carries its depth, so
 * a value nested too deeply, or a Python list that contains itself, ends in an error rather than a
 * stack overflow. A failed Python call leaves as PyErrorSet with the Python exception set, and
 * each dict level it passes on the way out adds a note with its key. Python objects are touched
 * throughout, so callers must hold the interpreter lock.
 */
#include "json_python.hpp"

#include <string>

#include "args.hpp"

namespace velkar {
namespace {

constexpr const char* kNumberOutOfRange = "JSON number out of range";

[[noreturn]] void conversion_error(std::string_view message) { raise(PyExc_RuntimeError, message); }

// Adds note to the exception that is set (the error of a conversion under way).
void add_note_to_current(const std::string& note) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the error indicator, so the calls below don't run with an exception pending.
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    // A fetched value may be a bare message or null; add_note needs a real exception instance.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyObject* text = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
        PyObject* added = text == nullptr ? nullptr : PyObject_CallMethod(value, "add_note", "O", text);
        Py_XDECREF(text);
        // The note is a help; a failure to add it leaves the original error as it was.
        if (added == nullptr) PyErr_Clear();
        Py_XDECREF(added);
    }
    // Takes over all three references, so none is released here.
    PyErr_Restore(type, value, traceback);
}

void check_depth(int depth) {
    // The outermost value has depth 0: depth 256 still passes and 257 is refused.
    if (depth > kMaxNesting) {
        conversion_error("value nested more than " + std::to_string(kMaxNesting) + " levels deep");
    }
}

PyRef to_python(const nlohmann::json& value, int depth) {
    check_depth(depth);
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded: return PyRef::borrow(Py_None);
        case Type::boolean: return PyRef::borrow(value.get<bool>() ? Py_True : Py_False);
        case Type::number_integer: return PyRef::checked(PyLong_FromLongLong(value.get<std::int64_t>()));
        // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit number
        // would come out as -1.
        case Type::number_unsigned: return PyRef::checked(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
        case Type::number_float: return PyRef::checked(PyFloat_FromDouble(value.get<double>()));
        case Type::string: return make_str(value.get_ref<const std::string&>());
        case Type::array: {
            // The slots start out null and are filled in order. If an item fails to convert, the
            // half-filled list is dropped with the PyRef, which a list with null slots allows.
            PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(value.size())));
            Py_ssize_t i = 0;
            for (const auto& item : value) {
                PyRef converted = to_python(item, depth + 1);
                // PyList_SetItem takes over the reference.
                if (PyList_SetItem(list.get(), i++, converted.release()) != 0) throw PyErrorSet{};
            }
            return list;
        }
        case Type::object: {
            PyRef dict = PyRef::checked(PyDict_New());
            for (const auto& [key, item] : value.items()) {
                PyRef py_key = make_str(key);
                PyRef converted = to_python(item, depth + 1);
                // Unlike PyList_SetItem, this takes its own references, so py_key and converted
                // still release theirs.
                if (PyDict_SetItem(dict.get(), py_key.get(), converted.get()) != 0) throw PyErrorSet{};
            }
            return dict;
        }
        case Type::binary: break;
    }
    conversion_error("a binary JSON value has no Python form");
}

// Declared ahead because the container helpers below recurse into it.
nlohmann::json from_python(PyObject* value, int depth);

// The UTF-8 text of a str; a str that has none (lone surrogates) fails the conversion with
// RuntimeError carrying the codec's message.
std::string text_from_python(PyObject* value) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    // The buffer belongs to the str object, hence the copy; the explicit size keeps embedded NUL
    // characters.
    if (data != nullptr) return std::string(data, static_cast<std::size_t>(size));
    PyObject* type = nullptr;
    PyObject* error = nullptr;
    PyObject* traceback = nullptr;
    // The codec's exception is taken off the thread so that its text can be read and a
    // RuntimeError raised in its place.
    PyErr_Fetch(&type, &error, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_traceback = PyRef::steal(traceback);
    PyRef owned_error = PyRef::steal(error);
    PyRef text = PyRef::steal(owned_error ? PyObject_Str(owned_error.get()) : nullptr);
    if (!text) {
        PyErr_Clear();
        conversion_error("a str that is not valid Unicode text");
    }
    conversion_error(str_view(text.get()));
}

// Tries the signed 64-bit range first and the unsigned one only for positive overflow. 5 is stored
// signed; 2^63 overflows upwards and is stored unsigned; 2^64 fails both reads and -2^63-1
// overflows downwards, so both are out of range.
nlohmann::json integer_from_python(PyObject* value) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 is a valid result as well as the error mark; only a pending exception tells them apart.
    if (small == -1 && PyErr_Occurred()) throw PyErrorSet{};
    if (overflow == 0) return nlohmann::json(static_cast<std::int64_t>(small));
    if (overflow < 0) conversion_error(kNumberOutOfRange);
    const unsigned long long big = PyLong_AsUnsignedLongLong(value);
    if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Only the overflow is reworded as a range error; another exception passes on unchanged.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrorSet{};
        PyErr_Clear();
        conversion_error(kNumberOutOfRange);
    }
    return nlohmann::json(static_cast<std::uint64_t>(big));
}

// Every JSON value made here is released by morvane::release_json when a conversion fails (its
// own destructor would allocate, and fail again when memory ran out); a value handed on is moved
// out first, leaving null behind.
nlohmann::json array_from_iterable(PyObject* value, int depth) {
    nlohmann::json out = nlohmann::json::array();
    // Declared after out, so it is destroyed before out on each way out of the function.
    const morvane::JsonRelease release(out);
    PyRef iterator = PyRef::checked(PyObject_GetIter(value));
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        nlohmann::json converted = from_python(item.get(), depth + 1);
        const morvane::JsonRelease release_item(converted);
        out.push_back(std::move(converted));
    }
    // PyIter_Next returns null both at the end and on an error, so an iterator that raised would
    // otherwise pass for a shorter array.
    if (PyErr_Occurred()) throw PyErrorSet{};
    // The result moves to a separate object because out is still watched by release: were out
    // itself the returned object, release would take the result apart.
    nlohmann::json done = std::move(out);
    return done;
}

nlohmann::json object_from_items(PyObject* items, int depth) {
    nlohmann::json out = nlohmann::json::object();
    const morvane::JsonRelease release(out);
    PyRef iterator = PyRef::checked(PyObject_GetIter(items));
    while (PyRef pair = PyRef::steal(PyIter_Next(iterator.get()))) {
        // A dict's own items are pairs by construction, but a Mapping's items() is Python code and
        // may yield something else.
        if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
            conversion_error("mapping items must be (key, value) pairs");
        }
        // Both references are borrowed from the tuple, which pair keeps alive during the
        // conversion.
        PyObject* key = PyTuple_GetItem(pair.get(), 0);
        PyObject* item = PyTuple_GetItem(pair.get(), 1);
        if (key == nullptr || item == nullptr) throw PyErrorSet{};
        if (!PyUnicode_Check(key)) {
            conversion_error("dict keys must be str, not " + type_name_of(key));
        }
        std::string name = text_from_python(key);
        nlohmann::json converted;
        const morvane::JsonRelease release_item(converted);
        try {
            converted = from_python(item, depth + 1);
        } catch (const PyErrorSet&) {
            // Runs once per enclosing dict, innermost first: a failure under {"a": {"b": ...}}
            // gets the note for "b", then the one for "a". Lists add no note of their own.
            add_note_to_current("in the value of key \"" + name + "\"");
            throw;
        }
        // When a mapping yields the same key twice, the later value replaces the earlier.
        out[name] = std::move(converted);
    }
    if (PyErr_Occurred()) throw PyErrorSet{};
    nlohmann::json done = std::move(out);
    return done;
}

// isinstance(value, collections.abc.<name>)
bool is_abc_instance(PyObject* value, const char* name) {
    PyRef abc = PyRef::checked(PyImport_ImportModule("collections.abc"));
    PyRef cls = PyRef::checked(PyObject_GetAttrString(abc.get(), name));
    // The check may run Python code, so it can fail with -1 as well as answer 0 or 1.
    const int result = PyObject_IsInstance(value, cls.get());
    if (result < 0) throw PyErrorSet{};
    return result == 1;
}

// The order of the tests matters. bool comes before int, whose subclass it is, or True would
// become 1. str and the bytes types come before the Sequence test, which they would pass: a str
// would then be followed into its one-character strings until the depth limit. The concrete
// containers come before the abstract ones, which need an import and an isinstance call.
nlohmann::json from_python(PyObject* value, int depth) {
    check_depth(depth);
    if (value == Py_None) return nullptr;
    if (PyBool_Check(value)) return value == Py_True;
    if (PyLong_Check(value)) return integer_from_python(value);
    if (PyFloat_Check(value)) {
        const double d = PyFloat_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
        // An infinity or a NaN stays a number, for the class's reader to refuse where a field is
        // given one: taken as null, it would remove the field, or keep a NaN the file gave.
        return d;
    }
    if (PyUnicode_Check(value)) return text_from_python(value);
    if (PyBytes_Check(value) || PyByteArray_Check(value) || PyMemoryView_Check(value)) {
        conversion_error("unsupported type " + type_name_of(value) + " in an element value");
    }
    if (PyDict_Check(value)) {
        // A list copied from the dict, so Python code run while converting cannot disturb the
        // iteration by changing the dict.
        PyRef items = PyRef::checked(PyDict_Items(value));
        return object_from_items(items.get(), depth);
    }
    // Sets need naming here because they are not Sequences; their items arrive in iteration order,
    // which is not sorted.
    if (PyList_Check(value) || PyTuple_Check(value) || PyAnySet_Check(value)) {
        return array_from_iterable(value, depth);
    }
    if (is_abc_instance(value, "Mapping")) {
        PyRef items = PyRef::checked(PyMapping_Items(value));
        return object_from_items(items.get(), depth);
    }
    if (is_abc_instance(value, "Sequence")) return array_from_iterable(value, depth);
    conversion_error("unsupported type " + type_name_of(value) + " in an element value");
}

// The refusal of an infinity or a NaN given to a float field, in the dict's own terms: its key,
// the value as Python shows it ("inf", "-inf", "nan") and how to remove a value instead.
std::string non_finite_message(const std::string& key, double value) {
    // Python's own repr gives the spelling: for key "r" and infinity the message starts: field "r"
    // cannot hold inf.
    PyRef number = PyRef::checked(PyFloat_FromDouble(value));
    PyRef shown = PyRef::checked(PyObject_Repr(number.get()));
    return "field \"" + key + "\" cannot hold " + std::string(str_view(shown.get())) +
           ": a number must be finite (del d[\"" + key + "\"] removes the value)";
}

}  // namespace

PyRef json_to_python(const nlohmann::json& value) { return to_python(value, 0); }

nlohmann::json python_to_json(PyObject* value) { return from_python(value, 0); }

void raise_element_error(const morvane::JsonError& error, std::string_view type_name) {
    std::string note;
    if (!error.key().empty()) {
        note = "in the value of key \"" + error.key() + "\" of the " + std::string(type_name) + " dict";
        // Only a floating-point refused number gives ValueError; other refusals fall through to
        // the RuntimeError with the reader's text.
        if (error.refused_number().is_number_float()) {
            raise_with_note(PyExc_ValueError, non_finite_message(error.key(), error.refused_number().get<double>()),
                            note);
        }
    }
    raise_with_note(PyExc_RuntimeError, error.message(), note);
}

PyRef entry_to_python(const morvane::CimElement& element) {
    nlohmann::json value = element.to_json_value();
    const morvane::JsonRelease release(value);
    // Indexing a null JSON value by key would turn it into an object, so without this test an
    // element with no JSON form would give a dict holding only "_type" instead of None.
    if (value.is_object()) value["_type"] = std::string(element.type_name());
    return json_to_python(value);
}

}  // namespace velkar
