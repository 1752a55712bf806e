// The Python class PyCimDatasetIter: iteration over a snapshot of a dataset's mRIDs.

#include <string>
#include <vector>

#include "module_state.hpp"
#include "py_dataset.hpp"

namespace velkar {
namespace {

// The keys are held as a copy of their own. `position` is the index of the next key to hand out
// and equals `mrids.size()` once the iterator is exhausted.
struct Snapshot {
    std::vector<std::string> mrids;
    std::size_t position = 0;
};

struct IterObject {
    PyObject_HEAD Snapshot* snapshot;
};

Snapshot& snapshot_of(PyObject* self) { return *reinterpret_cast<IterObject*>(self)->snapshot; }

// The snapshot is still null if its allocation failed in `new_dataset_iter`; deleting null does
// nothing, so that half-made object can also be freed here.
void iter_dealloc(PyObject* self) {
    delete reinterpret_cast<IterObject*>(self)->snapshot;
    reinterpret_cast<IterObject*>(self)->snapshot = nullptr;
    free_instance(self);
}

PyObject* iter_self(PyObject* self) { return Py_NewRef(self); }

// Null without an exception set ends the iteration.
PyObject* iter_next(PyObject* self) {
    return guard_call([&]() -> PyObject* {
        Snapshot& snapshot = snapshot_of(self);
        // The position stays at the end, so further calls keep ending the iteration. With two
        // keys, positions 0 and 1 yield text and 2 ends it.
        if (snapshot.position >= snapshot.mrids.size()) return nullptr;
        PyRef text = make_str(snapshot.mrids[snapshot.position]);
        // Advanced only once the str exists: if `make_str` throws, the next call tries the same
        // key again.
        ++snapshot.position;
        return text.release();
    });
}

PyType_Slot iter_slots[] = {
    {Py_tp_doc, const_cast<char*>("An iterator over the keys of a PyCimDataset.")},
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&iter_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(&iter_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(&iter_next)},
    {0, nullptr},
};

PyType_Spec iter_spec = {
    "builtins.PyCimDatasetIter", sizeof(IterObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, iter_slots,
};

}  // namespace

PyType_Spec& dataset_iter_type_spec() { return iter_spec; }

PyRef new_dataset_iter(PyTypeObject* type, std::vector<std::string> mrids) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef object = PyRef::checked(alloc(type, 0));
    // If `new` throws, `object` drops its reference and the deallocator runs.
    reinterpret_cast<IterObject*>(object.get())->snapshot = new Snapshot{std::move(mrids), 0};
    return object;
}

}  // namespace velkar
