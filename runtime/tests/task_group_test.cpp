#include "runtime/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/call.hpp"
#include "busy_workers.hpp"
#include "runtime/executor.hpp"

namespace {

using runtime_testing::BusyWorkers;

// Every task runs once, those the tasks spawn included, whether workers are free or every one is
// busy (then the waiting thread runs them all).
TEST(TaskGroup, WaitEndsOnceEveryTaskAndTheTasksTheySpawnedHaveRun) {
    for (const bool busy : {false, true}) {
        std::optional<BusyWorkers> workers;
        if (busy) workers.emplace();
        constexpr int kTasks = 200;
        std::vector<std::atomic<int>> runs(std::size_t{2} * kTasks);
        std::atomic<int> on_waiter{0};
        const std::thread::id waiter = std::this_thread::get_id();
        runtime::TaskGroup group;
        for (int i = 0; i < kTasks; ++i) {
            ASSERT_TRUE(group.spawn([&, i] {
                runs[i].fetch_add(1);
                if (std::this_thread::get_id() == waiter) on_waiter.fetch_add(1);
                group.spawn([&, i] { runs[kTasks + i].fetch_add(1); });
            }));
        }
        group.wait();
        for (int i = 0; i < 2 * kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << i << " busy " << busy;
        if (busy) {
            EXPECT_EQ(on_waiter.load(), kTasks);
        }
    }
}

// The first exception of a task comes out of wait once no task runs; the others run to their end.
TEST(TaskGroup, WaitRethrowsAFailureOnceEveryTaskHasEnded) {
    runtime::TaskGroup group;
    std::atomic<int> ended{0};
    for (int i = 0; i < 50; ++i) {
        group.spawn([&, i] {
            ended.fetch_add(1);
            if (i % 10 == 3) throw std::runtime_error("task failed");
        });
    }
    EXPECT_THROW(group.wait(), std::runtime_error);
    EXPECT_EQ(ended.load(), 50);
    // The failure was handed over once: the group goes on.
    group.spawn([&] { ended.fetch_add(1); });
    EXPECT_NO_THROW(group.wait());
    EXPECT_EQ(ended.load(), 51);
}

// stop drops the tasks no worker has begun, waits for those begun, and refuses later spawns.
TEST(TaskGroup, StopDropsWhatHasNotBegunAndWaitsForWhatHas) {
    std::atomic<int> ran{0};
    {
        BusyWorkers busy;
        runtime::TaskGroup group;
        for (int i = 0; i < 20; ++i) group.spawn([&] { ran.fetch_add(1); });
        group.stop();
        EXPECT_FALSE(group.spawn([&] { ran.fetch_add(1); }));
        group.wait();
    }
    EXPECT_EQ(ran.load(), 0);

    // A task begun when the group stops is waited for.
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    runtime::TaskGroup group;
    group.spawn([&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    while (!inside.load()) std::this_thread::yield();
    group.stop();
    EXPECT_TRUE(finished.load());
}

// wait_until returns once the condition holds, woken by a task's notify.
TEST(TaskGroup, WaitUntilReturnsWhenATaskMakesTheConditionTrue) {
    std::mutex mutex;
    int done = 0;
    runtime::TaskGroup group;
    for (int i = 0; i < 8; ++i) {
        group.spawn([&] {
            {
                const std::lock_guard lock(mutex);
                ++done;
            }
            group.notify();
        });
    }
    {
        std::unique_lock lock(mutex);
        group.wait_until(lock, [&] { return done == 8; });
        EXPECT_EQ(done, 8);
        EXPECT_TRUE(lock.owns_lock());
    }
    group.wait();
}

// On the call's own thread, wait_until runs the call's poll while it waits; a stop request (here
// the poll's own, as Ctrl-C's is) ends the wait with Stopped, and so does one from another thread.
TEST(TaskGroup, WaitUntilRunsThePollAndEndsWithAStop) {
    struct Polls {
        runtime::Call* call;
        int count = 0;
    };
    runtime::Call call;
    Polls polls{&call};
    call.set_poll(
        [](void* raw) {
            auto& p = *static_cast<Polls*>(raw);
            if (++p.count == 3) p.call->request_stop();
        },
        &polls);
    const runtime::CallScope scope(&call);
    std::mutex mutex;
    runtime::TaskGroup group;
    {
        std::unique_lock lock(mutex);
        EXPECT_THROW(group.wait_until(lock, [] { return false; }), runtime::Stopped);
        EXPECT_TRUE(lock.owns_lock());
    }
    EXPECT_EQ(polls.count, 3);

    runtime::Call other;
    const runtime::CallScope other_scope(&other);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        other.request_stop();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_THROW(group.wait_until(lock, [] { return false; }), runtime::Stopped);
    }
    stopper.join();
}

// Other threads of the call waiting on the same group leave the call's poll to its own thread:
// they never move the time it is due, and while they are woken over and over the own thread's
// wait ends once its poll has run three times.
TEST(TaskGroup, OtherWaitersLeaveThePollToTheCallsOwnThread) {
    struct Polls {
        std::mutex* mutex;
        runtime::TaskGroup* group;
        int count = 0;
    };
    std::mutex mutex;
    runtime::TaskGroup group;
    Polls polls{&mutex, &group};
    runtime::Call call;
    call.set_poll(
        [](void* raw) {
            auto& p = *static_cast<Polls*>(raw);
            {
                const std::lock_guard lock(*p.mutex);
                ++p.count;
            }
            p.group->notify();
        },
        &polls);
    const runtime::CallScope scope(&call);
    // Waits on other threads, past the time the poll is due, leave that time as it is.
    const auto due = call.poll_due();
    {
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&] {
                const runtime::CallScope inner(&call);
                int woken_after = 0;
                std::unique_lock lock(mutex);
                group.wait_until(lock, [&] {
                    if (std::chrono::steady_clock::now() > due) ++woken_after;
                    return woken_after >= 2;
                });
            });
        }
        for (std::thread& waiter : waiters) waiter.join();
    }
    EXPECT_EQ(call.poll_due(), due);
    EXPECT_EQ(polls.count, 0);
    // And while they are woken over and over, the own thread's wait runs the poll.
    bool done = false;
    std::vector<std::thread> others;
    for (int i = 0; i < 4; ++i) {
        others.emplace_back([&] {
            const runtime::CallScope inner(&call);
            std::unique_lock lock(mutex);
            group.wait_until(lock, [&] { return done; });
        });
    }
    std::thread waker([&] {
        for (;;) {
            {
                const std::lock_guard lock(mutex);
                if (done) return;
            }
            group.notify();
            std::this_thread::yield();
        }
    });
    {
        std::unique_lock lock(mutex);
        group.wait_until(lock, [&] { return polls.count >= 3; });
        done = true;
    }
    group.notify();
    for (std::thread& other : others) other.join();
    waker.join();
    EXPECT_GE(polls.count, 3);
}

// The tasks run under the call of the thread that spawned them: a stop request of it is seen
// inside them.
TEST(TaskGroup, TasksRunUnderTheSpawningThreadsCall) {
    runtime::Call call;
    const runtime::CallScope scope(&call);
    call.request_stop();
    std::atomic<int> stopped{0};
    runtime::TaskGroup group;
    for (int i = 0; i < 16; ++i) group.spawn([&] { stopped.fetch_add(runtime::stop_requested() ? 1 : 0); });
    group.wait();
    EXPECT_EQ(stopped.load(), 16);
}

}  // namespace
