#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmost/cim_dataset.hpp"
#include "host.hpp"
#include "py_ref.hpp"
#include "velkar/dataset_mutex.hpp"

#include "quarnel/cim_store.hpp"
#include "sorvine/profile_writer.hpp"

namespace velkar {

using CachedStore = quarnel::CimStore;

// The profiles the dataset's model headers declare (sorvine::declared_profile_mask), by which an
// assignment finds the documents that held the object it replaces. Read from every header, they
// would make each edit cost as much as the dataset holds models: for each profile, the headers
// that declare it are counted once (when the dataset is made, else when first asked for) and the
// counts follow every edit of a header, a merge and an object assigned over a header's key
// included; a profile is declared while its count is not zero. Without the memory to read what
// a header declares, the counts are unknown until they are counted again.
class DeclaredProfiles {
public:
    pelmost::ProfileBits of(const pelmost::CimDataset& dataset);
    // Counts dataset's headers afresh; without memory, the counts are left unknown.
    void count(const pelmost::CimDataset& dataset) noexcept;
    // An object whose entry declared `before` (sorvine::header_profiles, read before the change;
    // nothing for an object added) is now held as `entry`.
    void replaced(pelmost::ProfileBits before, const pelmost::CimEntry& entry) noexcept;
    // The object held as entry was removed.
    void removed(const pelmost::CimEntry& entry) noexcept;
    // Any other change that may touch the headers.
    void forget() noexcept { known_ = false; }

    // The headers declaring each profile (sorvine::declared_profile_counts), while known.
    const sorvine::ProfileCounts* counts() const noexcept { return known_ ? &counts_ : nullptr; }

    // The counts of a merge of `taken` into `into`, whose counts are `mine` and `theirs`: made
    // before the merge (counting either side whose counts are unknown), told of every object both
    // held while it merges, and applied by merged() once it has succeeded: `into` then holds what
    // both headers declared, with what the headers joined declare in place of what they did
    // apart, and `taken` is empty.
    class Merge final : public pelmost::CimDataset::MetAgain {
    public:
        Merge(DeclaredProfiles& mine, const pelmost::CimDataset& into, DeclaredProfiles& theirs,
              const pelmost::CimDataset& taken) noexcept;
        void met(const pelmost::CimEntry& joined, const pelmost::CimEntry& before,
                 const pelmost::CimEntry& incoming) noexcept override;
        void merged() noexcept;

    private:
        DeclaredProfiles& mine_;
        DeclaredProfiles& theirs_;
        // What the objects met again changed: per profile, the headers declaring it as joined
        // less those declaring it on either side (each in the sum of the two counts).
        std::array<std::ptrdiff_t, sorvine::ProfileCounts{}.size()> joined_{};
        bool unread_ = false;  // what a header met again declares could not be read
    };

private:
    void add(pelmost::ProfileBits bits) noexcept;
    void take(pelmost::ProfileBits bits) noexcept;

    sorvine::ProfileCounts counts_{};
    pelmost::ProfileBits mask_ = 0;  // the profiles whose count is not zero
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

// A new PyCimDataset of the given type owning dataset, with no store and a clear mark; declared:
// what its headers declare, when counted already (counted here otherwise).
PyRef new_dataset_object(PyTypeObject* type, pelmost::CimDataset dataset, DeclaredProfiles declared = {});

// A new PyCimDatasetIter over a snapshot of mRIDs.
PyRef new_dataset_iter(PyTypeObject* type, std::vector<std::string> mrids);

// The method query (METH_METHOD | METH_FASTCALL | METH_KEYWORDS).
PyObject* dataset_query(PyObject* self, PyTypeObject* defining_class, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

}  // namespace velkar
