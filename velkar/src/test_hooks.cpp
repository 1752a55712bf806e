// The test module's hooks (test_hooks.hpp): compiled into the test build of the module alone.

#include "test_hooks.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>

#include "host.hpp"
#include "module_state.hpp"
#include "morvane/profile_meta.hpp"
#include "pelmost/entry_fields.hpp"
#include "py_dataset.hpp"
#include "py_ref.hpp"
#include "sorvine/profile_writer.hpp"

namespace velkar {
namespace {

// What _keep_every_block last set (off when the module loads).
std::atomic<bool> keep_every_block_set = false;

PyObject* keep_every_block(PyObject*, PyObject* flag) {
    return guard_call([flag]() -> PyObject* {
        const int keep = PyObject_IsTrue(flag);
        // A negative answer means the object's own truth test raised: the Python error is already
        // set, and the stored flag keeps its former value.
        if (keep < 0) return nullptr;
        // Relaxed order is enough because the flag publishes no other data; a thread that is
        // already reading may see the change a little late.
        keep_every_block_set.store(keep != 0, std::memory_order_relaxed);
        Py_RETURN_NONE;
    });
}

PyObject* call_counts(PyObject*, PyObject*) {
    return guard_call([]() -> PyObject* {
        // The qualifier is needed: unqualified, the name would find this hook itself.
        const auto [running, stopped] = velkar::call_counts();
        // The casts must stay: "n" reads a Py_ssize_t from a variable argument list, where nothing
        // is converted for the caller.
        return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(running), static_cast<Py_ssize_t>(stopped));
    });
}

// {profile name: count} of the counts that are not zero.
PyRef counts_dict(const sorvine::ProfileCounts& counts) {
    PyRef dict = PyRef::checked(PyDict_New());
    // One index serves both arrays: a profile's place in PROFILE_URIS is its slot in the counts
    // and its bit number in the masks read below.
    for (std::size_t i = 0; i < morvane::profile_meta::PROFILE_URIS.size(); ++i) {
        if (counts[i] == 0) continue;
        PyRef value = PyRef::checked(PyLong_FromSize_t(counts[i]));
        PyRef name = make_str(morvane::profile_meta::PROFILE_URIS[i].short_name);
        if (PyDict_SetItem(dict.get(), name.get(), value.get()) != 0) throw PyErrorSet{};
    }
    return dict;
}

PyObject* declared_profiles(PyObject* module, PyObject* dataset) {
    return guard_call([module, dataset]() -> PyObject* {
        const auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
        // The exact type is compared, so an instance of a subclass is refused as well.
        if (state == nullptr || Py_TYPE(dataset) != reinterpret_cast<PyTypeObject*>(state->dataset_type)) {
            raise(PyExc_TypeError, "expected PyCimDataset, got " + type_name_of(dataset));
        }
        // Stays empty when the dataset keeps no counts, which the caller sees as None; counts that
        // are known but all zero give an empty dict instead.
        std::optional<sorvine::ProfileCounts> kept;
        sorvine::ProfileCounts counted{};
        std::uint32_t declared = 0;
        // All three readings are taken in one locked call, so they describe the same state of the
        // dataset. Only plain C++ values leave it; the Python objects are built afterwards.
        lock_unchanged(dataset, [&](Inner& inner) {
            if (const sorvine::ProfileCounts* counts = inner.declared.counts()) kept = *counts;
            // Every object, whatever the class lists say.
            for (const auto& [mrid, entry] : inner.dataset) {
                // Each pass clears the lowest set bit: a mask of 0b1010 counts slot 1, then slot
                // 3, and ends. An object with an empty mask adds nothing.
                for (std::uint32_t bits = sorvine::header_profiles(entry); bits != 0; bits &= bits - 1) {
                    ++counted[static_cast<std::size_t>(std::countr_zero(bits))];
                }
            }
            declared = sorvine::declared_profile_mask(inner.dataset);
        });
        PyRef names = PyRef::checked(PyList_New(0));
        for (std::size_t i = 0; i < morvane::profile_meta::PROFILE_URIS.size(); ++i) {
            // The shift binds before the &, so a mask of 0b101 lists the names at 0 and 2. It is
            // defined only for i below 32, the width of the mask.
            if ((declared >> i & 1) == 0) continue;
            PyRef name = make_str(morvane::profile_meta::PROFILE_URIS[i].short_name);
            if (PyList_Append(names.get(), name.get()) != 0) throw PyErrorSet{};
        }
        PyRef kept_dict = kept ? counts_dict(*kept) : PyRef::borrow(Py_None);
        PyRef counted_dict = counts_dict(counted);
        // The tuple takes references of its own to the three items, and release() hands the
        // tuple's reference to the caller.
        return PyRef::checked(PyTuple_Pack(3, kept_dict.get(), counted_dict.get(), names.get())).release();
    });
}

PyMethodDef hooks[] = {
    {"_call_counts", &call_counts, METH_NOARGS,
     "_call_counts()\n--\n\n"
     "For tests: (running, stopped), the calls of this interpreter running now (decoding, validation,\n"
     "a query or a write, from the moment the call is made until it returns) and the calls whose work\n"
     "has ended at a stop point (Ctrl-C, the interpreter's end) rather than by completing."},
    {"_declared_profiles", &declared_profiles, METH_O,
     "_declared_profiles(ds, /)\n--\n\n"
     "For tests: (kept, counted, declared), the model headers declaring each profile as ds keeps them\n"
     "({name: count}, None while unknown), as counted over every object of ds now, and the names of\n"
     "the profiles its headers declare as a writer reads them."},
    {"_keep_every_block", &keep_every_block, METH_O,
     "_keep_every_block(flag, /)\n--\n\n"
     "For tests: whether the reader keeps every block from now on, those its elements render as\n"
     "well (off when the module loads)."},
};

}  // namespace

// The table ends without a null entry, so users must go by the span's length. It has static
// storage because Python's function objects keep pointing at their definitions.
std::span<PyMethodDef> test_hook_defs() { return hooks; }

}  // namespace velkar

// The test module's reader keeps every block while _keep_every_block(True) holds: this definition
// replaces the library's, which always answers false (pelmost/entry_fields.hpp).
bool pelmost::keeping_every_block() noexcept { return velkar::keep_every_block_set.load(std::memory_order_relaxed); }
