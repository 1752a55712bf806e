#include "velkar/merge_states.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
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
        if (on_reset) on_reset();
    }
};

struct FakeState {
    std::vector<int> dataset;
    FakeStore store;
};

auto append = [](std::vector<int>& into, std::vector<int>&& taken) {
    into.insert(into.end(), taken.begin(), taken.end());
};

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

TEST(MergeStates, APoisonedTargetLeavesTheOtherDatasetItsData) {
    PoisonMutex m1, m2;
    poison(m1);
    FakeState mine{{1}, {}};
    FakeState theirs{{3, 4}, {}};
    EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append), LockUnusable);
    EXPECT_EQ(theirs.dataset, (std::vector<int>{3, 4}));
    EXPECT_TRUE(theirs.store.present);
    EXPECT_EQ(mine.dataset, (std::vector<int>{1}));
}

TEST(MergeStates, ATargetPoisonedInBetweenGetsTheDataBackToTheOther) {
    PoisonMutex m1, m2;
    FakeState mine{{1}, {}};
    FakeState theirs{{3, 4}, {}};
    theirs.store.on_reset = [&] {
        theirs.store.on_reset = nullptr;
        poison(m1);
    };
    EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append), LockUnusable);
    EXPECT_EQ(theirs.dataset, (std::vector<int>{3, 4}));
    EXPECT_EQ(mine.dataset, (std::vector<int>{1}));
    EXPECT_FALSE(m2.poisoned());
}

TEST(MergeStates, APoisonedSourceChangesNothing) {
    PoisonMutex m1, m2;
    poison(m2);
    FakeState mine{{1}, {}};
    FakeState theirs{{3}, {}};
    EXPECT_THROW(merge_states<OrdinaryError>(m1, mine, m2, theirs, kNoWait, append), LockUnusable);
    EXPECT_EQ(mine.dataset, (std::vector<int>{1}));
    EXPECT_EQ(theirs.dataset, (std::vector<int>{3}));
    EXPECT_TRUE(mine.store.present);
}

}  // namespace
}  // namespace velkar
