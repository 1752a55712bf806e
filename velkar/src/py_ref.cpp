/*
 * Moves text between C++ and Python str objects and turns C++ failures into pending Python errors.
 * Helpers that fail set the Python error first and then throw `PyErrorSet`, which carries no data
 * itself. At the entry point `set_error_from_current_exception` leaves that error in place and
 * translates other exceptions. All of it works on the calling thread's error state, so the
 * interpreter lock must be held.
 */
#include "py_ref.hpp"

#include <exception>
#include <new>

namespace velkar {

PyRef make_str(std::string_view text) {
    return PyRef::checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

namespace {

// Replaces the pending UnicodeEncodeError (a str holding lone surrogates has no UTF-8 form) by
// a RuntimeError with the same text, the codec's error kept as its cause: failures that the
// methods do not list as ValueError, KeyError or TypeError reach Python as RuntimeError.
void encoding_error_to_runtime_error() {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing may replace the three pointers, so they are wrapped in owners only afterwards.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef cause = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    if (cause && traceback != nullptr) PyException_SetTraceback(cause.get(), traceback);
    PyRef text = PyRef::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    if (!text) {
        PyErr_Clear();
        text = PyRef::steal(PyUnicode_FromString("str is not valid Unicode text"));
        // A failure from here on leaves its own error pending, so `str_view` can throw
        // `PyErrorSet` either way.
        if (!text) return;
    }
    PyRef error = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr));
    if (!error) return;
    // `PyException_SetCause` takes over the reference, hence `release()`.
    if (cause) PyException_SetCause(error.get(), cause.release());
    PyErr_SetObject(PyExc_RuntimeError, error.get());
}

}  // namespace

std::string_view str_view(PyObject* str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) {
        encoding_error_to_runtime_error();
        throw PyErrorSet{};
    }
    return {data, static_cast<std::size_t>(size)};
}

// A failed lookup is cleared and answered with "object", so no stray error is left pending.
std::string type_name_of(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return {data, static_cast<std::size_t>(size)};
}

void raise(PyObject* exception_type, std::string_view message) {
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // If the text could not be made, the error from that failure stays pending, so `PyErrorSet` is
    // still true.
    if (text) PyErr_SetObject(exception_type, text.get());
    throw PyErrorSet{};
}

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        const std::string_view message = e.what();
        // A plain pointer instead of `make_str`, which may throw: an exception leaving this
        // noexcept function would end the process.
        PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
        if (text != nullptr) {
            PyErr_SetObject(PyExc_RuntimeError, text);
            Py_DECREF(text);
        }
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal error: unknown exception");
    }
}

}  // namespace velkar
