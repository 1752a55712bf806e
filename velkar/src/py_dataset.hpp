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

// The profiles the dataset's model headers declare (sorvine::declared_profile_mask), by which an
// assignment finds the documents that held the object it replaces. Read from every header, they
// would make each assignment cost as much as the dataset holds models: they are worked out when
// first asked for and kept until a change to the headers may have changed them.
class DeclaredProfiles {
public:
    pelmost::ProfileBits of(const pelmost::CimDataset& dataset);
    // An object whose entry declared `before` (sorvine::header_profiles, read before the change;
    // nothing for an object added) is now held as `entry`: what the entry declares is joined to
    // them; a profile it no longer declares may be declared by no other header, so they are worked
    // out again, as they are when what it declares cannot be read (no memory).
    void replaced(pelmost::ProfileBits before, const pelmost::CimEntry& entry) noexcept;
    // The object held as entry was removed.
    void removed(const pelmost::CimEntry& entry) noexcept;
    // Any other change that may touch the headers (a merge, blocks dropped).
    void forget() noexcept { known_ = false; }

private:
    void follow(pelmost::ProfileBits before, pelmost::ProfileBits after) noexcept {
        if ((before & ~after) != 0) {
            known_ = false;
        } else {
            mask_ |= after;
        }
    }

    pelmost::ProfileBits mask_ = 0;
    bool known_ = false;
};

// The state behind a dataset object's mutex.
struct Inner {
    pelmost::CimDataset dataset;
    std::unique_ptr<CachedStore> store;  // the SPARQL store built by the first query, if any
    DeclaredProfiles declared;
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
