/*
 * Checks that the call, the arena and typed context values set by scope objects on one thread are
 * what loop parts and tasks submitted from it see, whichever thread runs them. Each test sets
 * scopes, takes a snapshot of the context through one helper and compares it with the expected
 * pointers. The snapshots are taken in loops, nested loops, tasks and a poll callback, and again
 * after scopes have ended, which shows both that the context is handed on and that it is put back.
 */
#include "runtime/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace {

struct FileTag {
    int file;
};
// Two values of different types, so that a test can set one and see that the other stays null.
const runtime::ContextValue<FileTag> current_file;
const runtime::ContextValue<int> other_kind;

// What a part saw of its context.
struct Seen {
    runtime::Call* call;
    runtime::Arena* arena;
    const FileTag* file;
    const int* other;
    // Compares the pointers and not what they point to, so a part must see the very objects the
    // submitter set; an equal copy elsewhere would not match.
    bool operator==(const Seen&) const = default;
};

Seen seen_here() { return {runtime::current_call(), runtime::current_arena(), current_file.get(), other_kind.get()}; }

TEST(Context, EveryPartOfALoopOrTaskSeesItsSubmittersContextOnWhicheverThreadItRuns) {
    runtime::Call call;
    runtime::Arena arena;
    const FileTag file{7};
    const int other = 3;
    const runtime::CallScope call_scope(&call);
    const runtime::ArenaScope arena_scope(&arena);
    const runtime::ContextValue<FileTag>::Scope file_scope(current_file, &file);
    const runtime::ContextValue<int>::Scope other_scope(other_kind, &other);
    const Seen expected{&call, &arena, &file, &other};
    ASSERT_EQ(seen_here(), expected);

    // Each index writes its own element, so these writes need no lock; the set of thread ids is
    // shared and does.
    std::vector<Seen> parts(4000);
    std::mutex mutex;
    std::condition_variable another_thread;
    std::set<std::thread::id> threads;
    // Without a worker, or with a budget of one, no second thread could join the loop, and the
    // wait below would only run out its time.
    const bool workers = runtime::available_workers() > 0 && runtime::call_budget() > 1;
    runtime::parallel_for(parts.size(), 0, [&](std::size_t i) {
        parts[i] = seen_here();
        {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            another_thread.notify_all();
            // Whichever thread runs the first part holds it until a second thread has run a part,
            // so that the loop surely runs on more than one thread, whatever the schedule. The
            // other threads go on with the later parts meanwhile (the caller takes part too).
            if (i == 0 && workers) {
                // Waiting releases the mutex, which lets the other threads add their ids. The time
                // limit turns a loop that stays on one thread into a failed check below instead of
                // a hang.
                another_thread.wait_for(lock, std::chrono::seconds(60), [&] { return threads.size() > 1; });
            }
        }
        // A nested loop hands the same context on again.
        if (i % 500 == 0) {
            runtime::parallel_for(8, 0, [&](std::size_t) {
                // A mismatch in the nested loop is recorded by clearing a pointer that is non-null
                // in `expected`, so the comparison after the outer loop fails for this index.
                if (!(seen_here() == expected)) parts[i].file = nullptr;
            });
        }
    });
    for (std::size_t i = 0; i < parts.size(); ++i) ASSERT_EQ(parts[i], expected) << "index " << i;
    if (workers) {
        EXPECT_GT(threads.size(), 1u);
    }

    // Starts all null, so a task that never ran would fail the comparison too.
    Seen in_task{};
    runtime::Task task([&] { in_task = seen_here(); });
    task.wait();
    EXPECT_EQ(in_task, expected);
}

TEST(Context, AWorkerKeepsNothingOfAPartsContextAfterIt) {
    runtime::Arena arena;
    const FileTag file{1};
    {
        const runtime::ArenaScope arena_scope(&arena);
        const runtime::ContextValue<FileTag>::Scope file_scope(current_file, &file);
        runtime::parallel_for(1000, 0, [](std::size_t) {});
    }
    // Submitted outside any context now: no part sees the earlier one on any worker.
    std::atomic<int> leftovers{0};
    // A value-initialized Seen is all null, which is what a thread outside any context reports.
    runtime::parallel_for(4000, 0, [&](std::size_t) {
        if (!(seen_here() == Seen{})) leftovers.fetch_add(1);
    });
    EXPECT_EQ(leftovers.load(), 0);
    std::vector<runtime::Task> tasks;
    for (int i = 0; i < 32; ++i) {
        tasks.emplace_back([&] {
            if (!(seen_here() == Seen{})) leftovers.fetch_add(1);
        });
    }
    for (runtime::Task& task : tasks) task.wait();
    // The counter is not reset after the loop, so this covers the loop and the 32 tasks together.
    EXPECT_EQ(leftovers.load(), 0);
}

// Walks down through nested scopes and back out, checking at each level. Scopes end in reverse
// order of construction, so each one puts back what it found: after the inner block the file is
// `one` again and the call null, while the arena is still `a`.
TEST(Context, ScopesRestoreWhatTheyReplaced) {
    runtime::Arena a, b;
    runtime::Call call;
    const FileTag one{1}, two{2};
    EXPECT_EQ(seen_here(), Seen{});
    {
        const runtime::ContextValue<FileTag>::Scope outer(current_file, &one);
        const runtime::ArenaScope in_a(&a);
        {
            const runtime::ContextValue<FileTag>::Scope inner(current_file, &two);
            const runtime::CallScope call_scope(&call);
            EXPECT_EQ(seen_here(), (Seen{&call, &a, &two, nullptr}));
            {
                // Replaces the context as a whole: the call and the file set further out read as
                // null here, not only the arena changes.
                const runtime::ContextScope whole(runtime::Context{nullptr, &b, {}});
                EXPECT_EQ(seen_here(), (Seen{nullptr, &b, nullptr, nullptr}));
                const runtime::OutsideContext outside;
                EXPECT_EQ(seen_here(), Seen{});
            }
            EXPECT_EQ(seen_here(), (Seen{&call, &a, &two, nullptr}));
        }
        EXPECT_EQ(seen_here(), (Seen{nullptr, &a, &one, nullptr}));
    }
    EXPECT_EQ(seen_here(), Seen{});
}

TEST(Context, ThePollRunsOutsideTheCallsContextAndTheContextIsBackAfterIt) {
    struct Polls {
        std::atomic<int> count{0};
        std::atomic<int> inside{0};  // polls that saw any of the call's context
        runtime::Call* call = nullptr;
    };
    runtime::Call call;
    Polls polls;
    polls.call = &call;
    call.set_poll(
        [](void* raw) {
            auto& p = *static_cast<Polls*>(raw);
            if (!(seen_here() == Seen{})) p.inside.fetch_add(1);
            // What the poll allocates goes to the heap.
            void* piece = runtime::arena_allocate(64, 8);
            // Arena `a` of the submitter must not be picked up by the allocation above, since the
            // poll runs while the caller's arena scope is still open.
            if (runtime::in_arena(piece)) p.inside.fetch_add(1);
            runtime::arena_deallocate(piece, 64, 8);
            // fetch_add returns the count before this poll, so the fifth poll, which sees 4, asks
            // for the stop; hence the bound of at least 5 below.
            if (p.count.fetch_add(1) == 4) p.call->request_stop();
        },
        &polls);
    runtime::Arena arena;
    const FileTag file{5};
    const runtime::CallScope call_scope(&call);
    const runtime::ArenaScope arena_scope(&arena);
    const runtime::ContextValue<FileTag>::Scope file_scope(current_file, &file);
    std::atomic<bool> changed{false};
    // Polled both at the stop points of the caller's own indexes and while it waits for helpers.
    EXPECT_THROW(runtime::parallel_for(1'000'000'000, 0,
                                       [&](std::size_t) {
                                           // Checked before the stop point, so when a poll ran at
                                           // an earlier index on this thread, the next index shows
                                           // whether the context came back whole. The last pointer
                                           // is null because no scope sets `other_kind` here.
                                           if (!(seen_here() == Seen{&call, &arena, &file, nullptr})) changed = true;
                                           runtime::stop_point();
                                       }),
                 runtime::Stopped);
    EXPECT_GE(polls.count.load(), 5);
    EXPECT_EQ(polls.inside.load(), 0);
    EXPECT_FALSE(changed.load());
    // The exception has left the loop but not the scopes above, so the caller's context must still
    // be in place.
    EXPECT_EQ(seen_here(), (Seen{&call, &arena, &file, nullptr}));
}

}  // namespace
