#pragma once

#include <functional>
#include <utility>

#include "velkar/dataset_mutex.hpp"

namespace velkar {

// Moves the whole content of `theirs` into `mine`, each behind its own mutex. State has
// `dataset` (default-constructible, movable) and `store` (with reset()); merge(into, taken)
// folds taken into into, leaving taken empty, or changes neither when it fails.
//
// Both mutexes are held for the merge, so that no other thread, and no child forked meanwhile,
// ever sees `theirs` emptied before `mine` holds its content. They are taken in one order for
// every pair (by address), so two merges of the same two datasets in opposite directions
// cannot wait for each other. A mutex found poisoned or in use by this thread fails the call
// before anything changes. Ordinary is the caller's ordinary error type (see
// PoisonMutex::with_lock); a failed merge (which changed nothing) never poisons either mutex.
template <class Ordinary, class State, class Wait, class Merge>
void merge_states(PoisonMutex& mine_mutex, State& mine, PoisonMutex& theirs_mutex, State& theirs, Wait&& wait,
                  Merge&& merge) {
    using Dataset = decltype(theirs.dataset);
    if (&mine_mutex == &theirs_mutex) {
        // Merged with itself: the content is taken out and merged back into the emptied dataset.
        mine_mutex.with_lock<Ordinary>(wait, [&] {
            Dataset taken = std::exchange(mine.dataset, Dataset{});
            try {
                merge(mine.dataset, taken);
            } catch (...) {
                mine.dataset = std::move(taken);
                throw;
            }
            mine.store.reset();
        });
        return;
    }
    const bool mine_first = std::less<const PoisonMutex*>{}(&mine_mutex, &theirs_mutex);
    PoisonMutex& first = mine_first ? mine_mutex : theirs_mutex;
    PoisonMutex& second = mine_first ? theirs_mutex : mine_mutex;
    first.with_lock<Ordinary>(wait, [&] {
        second.with_lock<Ordinary>(wait, [&] {
            merge(mine.dataset, theirs.dataset);
            theirs.store.reset();
            mine.store.reset();
        });
    });
}

}  // namespace velkar
