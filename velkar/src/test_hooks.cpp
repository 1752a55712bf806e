// The test module's hooks (test_hooks.hpp): compiled into the test build of the module alone.

#include "test_hooks.hpp"

#include <atomic>

#include "host.hpp"
#include "pelmost/entry_fields.hpp"
#include "py_ref.hpp"

namespace velkar {
namespace {

// What _keep_every_block last set (off when the module loads).
std::atomic<bool> keep_every_block_set = false;

PyObject* keep_every_block(PyObject*, PyObject* flag) {
    return guard_call([flag]() -> PyObject* {
        const int keep = PyObject_IsTrue(flag);
        if (keep < 0) return nullptr;
        keep_every_block_set.store(keep != 0, std::memory_order_relaxed);
        Py_RETURN_NONE;
    });
}

PyObject* call_counts(PyObject*, PyObject*) {
    return guard_call([]() -> PyObject* {
        const auto [running, stopped] = velkar::call_counts();
        return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(running), static_cast<Py_ssize_t>(stopped));
    });
}

PyMethodDef hooks[] = {
    {"_call_counts", &call_counts, METH_NOARGS,
     "_call_counts()\n--\n\n"
     "For tests: (running, stopped), the calls of this interpreter running now (decoding, validation,\n"
     "a query or a write, from the moment the call is made until it returns) and the calls whose work\n"
     "has ended at a stop point (Ctrl-C, the interpreter's end) rather than by completing."},
    {"_keep_every_block", &keep_every_block, METH_O,
     "_keep_every_block(flag, /)\n--\n\n"
     "For tests: whether the reader keeps every block from now on, those its elements render as\n"
     "well (off when the module loads)."},
};

}  // namespace

std::span<PyMethodDef> test_hook_defs() { return hooks; }

}  // namespace velkar

// The test module's reader keeps every block while _keep_every_block(True) holds: this definition
// replaces the library's, which always answers false (pelmost/entry_fields.hpp).
bool pelmost::keeping_every_block() noexcept { return velkar::keep_every_block_set.load(std::memory_order_relaxed); }
