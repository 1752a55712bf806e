#include "runtime/thread_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/arena.hpp"

namespace {

std::atomic<int> alive{0};

// Counts the objects alive; each starts empty and remembers the arena current when it was made.
struct Scratch {
    Scratch() : arena_when_made(runtime::current_arena()) { ++alive; }
    ~Scratch() { --alive; }
    std::vector<int> values;
    runtime::Arena* arena_when_made;
};
const runtime::ThreadState<Scratch> scratch;
const runtime::ThreadState<int> counter;

TEST(ThreadState, EachThreadHasItsOwnObjectsMadeOnTheHeapOnFirstUseAndDestroyedWhenItEnds) {
    runtime::Arena arena;
    const runtime::ArenaScope in_arena(&arena);
    Scratch& here = scratch.get();
    EXPECT_EQ(&scratch.get(), &here);
    EXPECT_EQ(here.arena_when_made, nullptr);  // not in the caller's arena: it outlives the call
    here.values.push_back(1);
    ++counter.get();
    const int alive_here = alive.load();

    std::vector<Scratch*> theirs(3, nullptr);
    std::vector<int> counts(3, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        threads.emplace_back([&, i] {
            theirs[i] = &scratch.get();
            counts[i] = static_cast<int>(theirs[i]->values.size()) + counter.get();
            scratch.get().values.push_back(2);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // A thread's objects end with it: none of theirs is alive once they are joined.
    EXPECT_EQ(alive.load(), alive_here);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_NE(theirs[i], &here);
        EXPECT_EQ(counts[i], 0);  // made empty, value-initialised
    }
    EXPECT_EQ(here.values, std::vector<int>{1});
    EXPECT_EQ(counter.get(), 1);
}

}  // namespace
