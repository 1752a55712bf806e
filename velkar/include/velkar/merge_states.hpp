#pragma once

#include <utility>

#include "velkar/dataset_mutex.hpp"

namespace velkar {

// Moves the whole content of `theirs` into `mine`, each behind its own mutex, holding at most
// one of the two mutexes at a time. State has `dataset` (default-constructible, movable) and
// `store` (with reset()); merge(into, taken) folds a taken dataset into another.
//
// The content of `theirs` is taken only once `mine` is known to be usable; if `mine` turns
// unusable in between, the taken content goes back to `theirs` (merged with whatever reached
// it meanwhile) before the failure is passed on, so the other dataset never loses its data.
// Ordinary is the caller's ordinary error type (see PoisonMutex::with_lock).
template <class Ordinary, class State, class Wait, class Merge>
void merge_states(PoisonMutex& mine_mutex, State& mine, PoisonMutex& theirs_mutex, State& theirs, Wait&& wait,
                  Merge&& merge) {
    using Dataset = decltype(theirs.dataset);
    mine_mutex.check_usable(wait);
    Dataset taken = theirs_mutex.with_lock<Ordinary>(wait, [&] {
        theirs.store.reset();
        return std::exchange(theirs.dataset, Dataset{});
    });
    try {
        mine_mutex.with_lock<Ordinary>(wait, [&] {
            merge(mine.dataset, std::move(taken));
            mine.store.reset();
        });
    } catch (const LockUnusable&) {
        try {
            theirs_mutex.with_lock<Ordinary>(wait, [&] {
                Dataset arrived_meanwhile = std::exchange(theirs.dataset, std::move(taken));
                merge(theirs.dataset, std::move(arrived_meanwhile));
                theirs.store.reset();
            });
        } catch (const LockUnusable&) {
        }
        throw;
    }
}

}  // namespace velkar
