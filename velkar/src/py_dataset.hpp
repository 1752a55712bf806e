#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmost/cim_dataset.hpp"
#include "host.hpp"
#include "py_ref.hpp"
#include "velkar/dataset_mutex.hpp"

#include "quarnel/cim_store.hpp"

namespace velkar {

using CachedStore = quarnel::CimStore;

// The state behind a dataset object's mutex.
struct Inner {
    pelmost::CimDataset dataset;
    std::unique_ptr<CachedStore> store;  // the SPARQL store built by the first query, if any
};

struct DatasetState {
    PoisonMutex mutex;
    Inner inner;
};

struct DatasetObject {
    PyObject_HEAD DatasetState* state;
};

inline DatasetState& state_of(PyObject* self) { return *reinterpret_cast<DatasetObject*>(self)->state; }

// How a caller waits for a mutex that another thread holds: without the interpreter lock, so
// that a holder who gave the interpreter lock up can take it back and finish. Once the
// interpreter is ending it does not wait: RuntimeError.
inline constexpr auto wait_without_gil = [](auto&& take) {
    refuse_waiting_once_ending();
    GilRelease release(GilRelease::Kind::wait);
    take();
};

// Runs f(inner), which changes the dataset, with the dataset's mutex held, released on every
// path. A Python error (PyErrorSet) is an ordinary outcome; any other exception may have cut a
// change half-way and poisons the mutex. A poisoned mutex raises RuntimeError "poisoned lock:
// another task failed inside".
template <class F>
decltype(auto) lock(PyObject* self, F&& f) {
    DatasetState& state = state_of(self);
    return state.mutex.with_lock<PyErrorSet>(wait_without_gil, [&]() -> decltype(auto) { return f(state.inner); });
}

// The same for work that only reads the dataset (or replaces the cached store as a whole): a
// failure of it, running out of memory included, leaves the dataset as it was and usable.
template <class F>
decltype(auto) lock_unchanged(PyObject* self, F&& f) {
    DatasetState& state = state_of(self);
    return state.mutex.with_lock<NothingChanges>(wait_without_gil, [&]() -> decltype(auto) { return f(state.inner); });
}

// A new PyCimDataset of the given type owning dataset, with no store and a clear mark.
PyRef new_dataset_object(PyTypeObject* type, pelmost::CimDataset dataset);

// A new PyCimDatasetIter over a snapshot of mRIDs.
PyRef new_dataset_iter(PyTypeObject* type, std::vector<std::string> mrids);

// The method query (METH_METHOD | METH_FASTCALL | METH_KEYWORDS).
PyObject* dataset_query(PyObject* self, PyTypeObject* defining_class, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

}  // namespace velkar
