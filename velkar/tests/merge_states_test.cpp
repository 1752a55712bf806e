/*
 * Runs merge_states on fake states that pair a vector of ints with a store flag, then compares
 * both sides with what they should hold. Each test builds its own mutexes and states and passes in
 * two callables: one that decides when a lock is taken, and append, which moves the ints. The only
 * mutable data shared between tests is the fail flag, so a test that sets it must clear it again.
 */
#include "velkar/merge_states.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkar {
namespace {

struct OrdinaryError {};

constexpr auto kNoWait = [](auto&& take) { take(); };

// A store whose reset can run a hook, so a test can act at the moment the other dataset is
// emptied (between the two locks).
struct FakeStore {
    bool present = true;
    std::function<void()> on_reset;
    void reset() {
        present = false;
        // Calling an empty std::function throws std::bad_function_call, hence the check.
        if (on_reset) on_reset();
    }
};

struct FakeState {
    std::vector<int> dataset;
    FakeStore store;
};

// Folds taken into into, or fails before changing anything when `fail` is set.
bool fail = false;
// The two arguments must be different vectors: inserting a vector's own range into itself is
// undefined, and the clear would then empty it.
auto append = [](std::vector<int>& into, std::vector<int>& taken) {
    if (fail) throw std::bad_alloc();
    into.insert(into.end(), taken.begin(), taken.end());
    taken.clear();
};

// The exception has to leave the locked callback to poison the mutex; the catch here keeps it from
// ending the test.
void poison(PoisonMutex& mutex) {
    try {
        mutex.with_lock<OrdinaryError>(kNoWait, [] { throw std::logic_error("fault"); });
    } catch (const std::logic_error&) {
    }
}

TEST(MergeStates, MovesEverythingAndDropsBothStores) {
    PoisonMutex m1, m2;
    FakeState mine{{1, 2}, {}};
    FakeState theirs{{3}, {}};
    merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append);
    EXPECT_EQ(mine.dataset, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(theirs.dataset.empty());
    EXPECT_FALSE(mine.store.present);
    EXPECT_FALSE(theirs.store.present);
}

TEST(MergeStates, WithItselfKeepsTheContent) {
    PoisonMutex m;
    FakeState state{{1, 2}, {}};
    merge_states<OrdinaryError>(m, state, m, state, kNoWait, append);
    EXPECT_EQ(state.dataset, (std::vector<int>{1, 2}));
}

TEST(MergeStates, APoisonedMutexOnEitherSideChangesNothing) {
    for (const bool poison_mine : {true, false}) {
        PoisonMutex m1, m2;
        poison(poison_mine ? m1 : m2);
        FakeState mine{{1}, {}};
        FakeState theirs{{3, 4}, {}};
        EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append), LockUnusable);
        EXPECT_EQ(theirs.dataset, (std::vector<int>{3, 4}));
        EXPECT_EQ(mine.dataset, (std::vector<int>{1}));
        EXPECT_TRUE(theirs.store.present);
        EXPECT_TRUE(mine.store.present);
        // The failed merge must not spread the poison: with poison_mine true, m1 stays poisoned
        // and m2 stays clear.
        EXPECT_EQ(m1.poisoned(), poison_mine);
        EXPECT_EQ(m2.poisoned(), !poison_mine);
    }
}

TEST(MergeStates, RunningOutOfMemoryLeavesBothAsTheyWereAndUsable) {
    PoisonMutex m1, m2;
    FakeState mine{{1}, {}};
    FakeState theirs{{3, 4}, {}};
    fail = true;
    EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append), std::bad_alloc);
    // Merging a state with itself is expected to reach append too, so its failure path is covered
    // as well.
    EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m1, mine, kNoWait, append), std::bad_alloc);
    fail = false;
    EXPECT_EQ(mine.dataset, (std::vector<int>{1}));
    EXPECT_EQ(theirs.dataset, (std::vector<int>{3, 4}));
    EXPECT_FALSE(m1.poisoned());
    EXPECT_FALSE(m2.poisoned());
    merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append);
    EXPECT_EQ(mine.dataset, (std::vector<int>{1, 3, 4}));
}

TEST(MergeStates, TheOtherDatasetStaysWholeWhileTheMergeWaitsForThisOne) {
    // Another thread holds this dataset; the merge waits for it. Meanwhile the other dataset must
    // still hold its content: nothing is taken before both are held.
    PoisonMutex m1, m2;
    FakeState mine{{1}, {}};
    FakeState theirs{{3, 4}, {}};
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        m1.with_lock<OrdinaryError>(kNoWait, [&] {
            held.set_value();
            release.get_future().wait();
        });
    });
    // Without this wait the merge could lock m1 before the holder does, and nothing would be
    // contended.
    held.get_future().wait();
    std::vector<int> seen_while_waiting;
    // The release must come before take(), which cannot finish while the holder keeps m1. A
    // promise can be set only once, so a second call would throw.
    const auto wait = [&](auto&& take) {
        seen_while_waiting = theirs.dataset;
        release.set_value();
        take();
    };
    merge_states<OrdinaryError>(m1, mine, m2, theirs, wait, append);
    holder.join();
    EXPECT_EQ(seen_while_waiting, (std::vector<int>{3, 4}));
    EXPECT_EQ(mine.dataset, (std::vector<int>{1, 3, 4}));
}

// Locking in argument order could leave one thread holding m1 and the other m2 forever, which
// would show as a hang in join.
TEST(MergeStates, MergesInOppositeDirectionsOnTwoThreadsNeverWaitForEachOther) {
    PoisonMutex m1, m2;
    FakeState a{{1}, {}};
    FakeState b{{2}, {}};
    const auto spin = [](auto&& take) { take(); };
    std::thread one([&] {
        for (int i = 0; i < 2000; ++i) merge_states<OrdinaryError>(m1, a, m2, b, spin, append);
    });
    std::thread two([&] {
        for (int i = 0; i < 2000; ++i) merge_states<OrdinaryError>(m2, b, m1, a, spin, append);
    });
    one.join();
    two.join();
    // Scheduling decides which side ends up with the values and in what order, so {2, 1} and {}
    // must pass too; joining and sorting gives {1, 2}, proving nothing was lost or doubled.
    std::vector<int> all = a.dataset;
    all.insert(all.end(), b.dataset.begin(), b.dataset.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace velkar
