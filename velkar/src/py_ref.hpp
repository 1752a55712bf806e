#pragma once

#include <cxxabi.h>

#include <string>
#include <string_view>
#include <utility>

#include "python.hpp"
#include "runtime/executor.hpp"

namespace velkar {

// A Python error is set and the current call must end with NULL / -1. Thrown through C++
// frames so that RAII releases what they hold; caught at the entry point.
struct PyErrorSet {};

// An owned reference to a Python object (or null). Must only be created and destroyed while
// holding the interpreter lock.
class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (which may be null).
    static PyRef steal(PyObject* object) { return PyRef(object); }
    // Adds a reference to a borrowed object.
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }
    // Takes over a new reference that must not be null: null means an error is set.
    static PyRef checked(PyObject* object) {
        if (object == nullptr) throw PyErrorSet{};
        return PyRef(object);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    // Gives up ownership: the caller now owns the reference.
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// A new str from UTF-8 bytes; malformed bytes are replaced rather than failing.
PyRef make_str(std::string_view text);

// The UTF-8 text of a str object, borrowed from the object (valid while it lives).
std::string_view str_view(PyObject* str);

// The name of an object's type ("int", "NoneType").
std::string type_name_of(PyObject* object);

// Sets exception type with message (UTF-8, malformed bytes replaced) and throws PyErrorSet.
[[noreturn]] void raise(PyObject* exception_type, std::string_view message);

// An error value reaching Python: RuntimeError whose message is the error's display text.
[[noreturn]] inline void map_err(std::string_view display_text) { raise(PyExc_RuntimeError, display_text); }

// Maps the exception in flight (inside a catch block) to a Python exception. PyErrorSet keeps
// the error already set; any other exception becomes RuntimeError with its message.
void set_error_from_current_exception() noexcept;

// Makes the calling thread ready to throw before any C++ exception can arise on it (a host
// thread's first call into the module): false, with MemoryError set, when memory has run out.
inline bool thread_prepared() noexcept {
    if (runtime::prepare_thread()) return true;
    PyErr_NoMemory();
    return false;
}

// Runs f, which returns a new reference, and turns every C++ exception into a Python error:
// what Python entry points are wrapped in, so nothing ever unwinds into the interpreter. The one
// exception is the forced unwinding that ends a thread (the interpreter ends its daemon threads
// that way while it shuts down): it must pass on, so these frames are not noexcept.
template <class F>
PyObject* guard_call(F&& f) {
    if (!thread_prepared()) return nullptr;
    try {
        return std::forward<F>(f)();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// The same for entry points that return 0 on success and -1 on error.
template <class F>
int guard_status(F&& f) {
    if (!thread_prepared()) return -1;
    try {
        std::forward<F>(f)();
        return 0;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace velkar
