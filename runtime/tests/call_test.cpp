#include "runtime/call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "runtime/executor.hpp"

namespace {

// A loop that runs until its call is stopped (each index checks in).
void run_until_stopped(std::atomic<std::size_t>& steps) {
    runtime::parallel_for(1'000'000'000, 0, [&](std::size_t) {
        steps.fetch_add(1, std::memory_order_relaxed);
        runtime::stop_point();
    });
}

TEST(Call, AStopEndsItsOwnCallAndNoOther) {
    runtime::Call stopped_call;
    runtime::Call other_call;
    std::atomic<std::size_t> stopped_steps{0};
    std::atomic<std::size_t> other_steps{0};
    std::atomic<bool> stopped_threw{false};
    std::atomic<bool> other_done{false};
    std::thread stopped_thread([&] {
        const runtime::CallScope scope(&stopped_call);
        try {
            run_until_stopped(stopped_steps);
        } catch (const runtime::Stopped&) {
            stopped_threw = true;
        }
    });
    std::thread other_thread([&] {
        const runtime::CallScope scope(&other_call);
        runtime::parallel_for(200'000, 0, [&](std::size_t) {
            other_steps.fetch_add(1, std::memory_order_relaxed);
            runtime::stop_point();
        });
        other_done = true;
    });
    while (stopped_steps.load() < 1000) std::this_thread::yield();
    stopped_call.request_stop();
    stopped_thread.join();
    other_thread.join();
    EXPECT_TRUE(stopped_threw.load());
    EXPECT_TRUE(other_done.load());
    EXPECT_EQ(other_steps.load(), 200'000u);
    EXPECT_FALSE(other_call.stop_requested());
}

// The poll runs on the call's own thread only, while the work goes on and while the thread waits
// for parts on workers; a poll that asks for the stop ends the call.
TEST(Call, ThePollRunsOnTheCallsThreadAndCanStopIt) {
    struct Seen {
        runtime::Call* call;
        std::thread::id origin;
        std::atomic<int> polls{0};
        std::atomic<bool> elsewhere{false};
    };
    runtime::Call call;
    Seen seen{&call, std::this_thread::get_id()};
    call.set_poll(
        [](void* raw) {
            auto& s = *static_cast<Seen*>(raw);
            if (std::this_thread::get_id() != s.origin) s.elsewhere = true;
            if (s.polls.fetch_add(1) == 2) s.call->request_stop();
        },
        &seen);
    const runtime::CallScope scope(&call);
    std::atomic<std::size_t> steps{0};
    EXPECT_THROW(run_until_stopped(steps), runtime::Stopped);
    EXPECT_GE(seen.polls.load(), 3);
    EXPECT_FALSE(seen.elsewhere.load());
    EXPECT_THROW(runtime::stop_point(), runtime::Stopped);
}

TEST(Call, OutsideACallNothingStopsAndTheBudgetIsEveryCore) {
    EXPECT_EQ(runtime::current_call(), nullptr);
    EXPECT_NO_THROW(runtime::stop_point());
    EXPECT_EQ(runtime::call_budget(), runtime::hardware_threads());
    runtime::Call narrow(2);
    const runtime::CallScope scope(&narrow);
    EXPECT_EQ(runtime::call_budget(), 2u);
    // A task runs under the call of the thread that made it.
    runtime::Call* seen = nullptr;
    runtime::Task task([&] { seen = runtime::current_call(); });
    task.wait();
    EXPECT_EQ(seen, &narrow);
}

// A step's `threads` of 0 is the current call's budget; any other count is taken as given.
TEST(Call, ThreadsZeroIsTheCallsBudget) {
    EXPECT_EQ(runtime::threads_or_budget(0), runtime::hardware_threads());
    runtime::Call narrow(3);
    const runtime::CallScope scope(&narrow);
    for (const auto& [given, used] : {std::pair<std::size_t, std::size_t>{0, 3}, {1, 1}, {5, 5}}) {
        EXPECT_EQ(runtime::threads_or_budget(given), used) << given;
    }
}

}  // namespace
