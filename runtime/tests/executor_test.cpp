#include "runtime/executor.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "busy_workers.hpp"
#include "velkar_testing/child_exit.hpp"

namespace {

using runtime_testing::Gate;
using runtime_testing::occupy_every_worker;


TEST(Executor, EveryIndexRunsOnceOnAtMostWidthThreads) {
    for (const std::size_t width : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
        constexpr std::size_t kCount = 10'000;
        std::vector<std::atomic<int>> seen(kCount);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        runtime::parallel_for(kCount, width, [&](std::size_t i) {
            seen[i].fetch_add(1);
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
        EXPECT_LE(threads.size(), width == 0 ? runtime::hardware_threads() : width) << width;
    }
}

TEST(Executor, NestedLoopsFinishWhenEveryWorkerIsBusy) {
    Gate gate;
    std::vector<runtime::Task> busy = occupy_every_worker(gate);
    std::atomic<std::size_t> inner{0};
    // No worker is free: the callers at every level do the work themselves.
    runtime::parallel_for(8, 8,
                          [&](std::size_t) { runtime::parallel_for(8, 8, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 64u);
    gate.open();
    for (runtime::Task& task : busy) task.wait();
    // And with the workers free, nested loops on them as well.
    inner = 0;
    runtime::parallel_for(32, 0,
                          [&](std::size_t) { runtime::parallel_for(32, 0, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 32u * 32u);
}

TEST(Executor, TheFirstFailureIsRethrownOnceEveryBegunPartHasEnded) {
    std::atomic<int> inside{0};
    std::atomic<int> most_inside_at_return{-1};
    try {
        runtime::parallel_for(1000, 0, [&](std::size_t i) {
            inside.fetch_add(1);
            if (i == 5) {
                inside.fetch_sub(1);
                throw std::runtime_error("part 5");
            }
            std::this_thread::yield();
            inside.fetch_sub(1);
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        most_inside_at_return = inside.load();
        EXPECT_STREQ(e.what(), "part 5");
    }
    EXPECT_EQ(most_inside_at_return.load(), 0);
}

TEST(Executor, ATaskNoWorkerHasBegunRunsOnTheThreadThatWaits) {
    Gate gate;
    std::vector<runtime::Task> busy = occupy_every_worker(gate);
    std::thread::id ran_on;
    runtime::Task task([&] { ran_on = std::this_thread::get_id(); });
    task.wait();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(task.done());

    runtime::Task failing([] { throw std::logic_error("task failed"); });
    EXPECT_THROW(failing.wait(), std::logic_error);

    bool dropped_ran = false;
    {
        runtime::Task dropped([&] { dropped_ran = true; });
    }  // dropped unbegun
    gate.open();
    for (runtime::Task& t : busy) t.wait();
    EXPECT_FALSE(dropped_ran);
}

// The threads of this process now (the kernel's list of them).
std::size_t threads_now() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(Executor, ManyCallersShareTheSameWorkers) {
    const std::size_t workers = runtime::available_workers();
    const std::size_t before = threads_now();
    std::vector<std::thread> callers;
    std::atomic<std::size_t> total{0};
    for (int c = 0; c < 32; ++c) {
        callers.emplace_back([&] {
            runtime::parallel_for(64, 0, [&](std::size_t) { total.fetch_add(1); });
            runtime::Task task([&] { total.fetch_add(1); });
            task.wait();
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 32u * 65u);
    // No worker was started meanwhile: once the callers' threads are gone (a joined thread may
    // stay listed for a moment), as many threads as before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threads_now() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(threads_now(), before);
    EXPECT_EQ(runtime::available_workers(), workers);
    EXPECT_LE(workers, runtime::hardware_threads());
}

TEST(Executor, ReleaseLaterFreesOffTheCallersThread) {
    struct Marker {
        Marker(std::atomic<bool>* f, std::thread::id* o) : freed(f), on(o) {}
        std::atomic<bool>* freed;
        std::thread::id* on;
        ~Marker() {
            *on = std::this_thread::get_id();
            freed->store(true);
        }
    };
    std::atomic<bool> freed{false};
    std::thread::id on;
    runtime::release_later(std::make_shared<Marker>(&freed, &on));
    while (!freed.load()) std::this_thread::yield();
    EXPECT_NE(on, std::this_thread::get_id());
}

// WhenUnwinding acts when its scope is left by an exception, WhenStopped only when that exception
// ends a call asked to stop; neither acts when the scope ends normally.
TEST(Executor, TheUnwindingGuardsActOnlyWhenTheScopeIsLeftByAnException) {
    int unwound = 0;
    int stopped = 0;
    auto guarded = [&](bool fail) {
        const runtime::WhenUnwinding on_unwind([&] { ++unwound; });
        const runtime::WhenStopped on_stop([&] { ++stopped; });
        if (fail) throw std::runtime_error("failed");
    };
    guarded(false);
    EXPECT_THROW(guarded(true), std::runtime_error);
    EXPECT_EQ(unwound, 1);
    EXPECT_EQ(stopped, 0);
    runtime::Call call;
    const runtime::CallScope scope(&call);
    call.request_stop();
    guarded(false);
    EXPECT_THROW(guarded(true), std::runtime_error);
    EXPECT_EQ(unwound, 2);
    EXPECT_EQ(stopped, 1);
}

// release_if_stopped hands a shared pointer that still holds something to release_later as it
// is when a stopped call unwinds, and leaves an emptied one be.
TEST(Executor, ReleaseIfStoppedHandsOverWhatIsStillHeld) {
    runtime::Call call;
    const runtime::CallScope scope(&call);
    call.request_stop();
    std::atomic<int> freed{0};
    struct Marker {
        explicit Marker(std::atomic<int>* f) : freed(f) {}
        std::atomic<int>* freed;
        ~Marker() { freed->fetch_add(1); }
    };
    auto held = std::make_shared<Marker>(&freed);
    EXPECT_THROW(
        {
            const auto release = runtime::release_if_stopped(held);
            throw std::runtime_error("failed");
        },
        std::runtime_error);
    EXPECT_EQ(held, nullptr);
    while (freed.load() == 0) std::this_thread::yield();
    auto done = std::make_shared<Marker>(&freed);
    EXPECT_THROW(
        {
            const auto release = runtime::release_if_stopped(done);
            done.reset();
            throw std::runtime_error("failed");
        },
        std::runtime_error);
    EXPECT_EQ(freed.load(), 2);
}

// A child made by fork() has no worker: loops and tasks run on its one thread, and it starts
// workers of its own when asked.
TEST(Executor, AForkChildWorksWithoutTheParentsWorkers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    ASSERT_GT(runtime::available_workers(), 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> sum{0};
        runtime::parallel_for(100, 0, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
        int ran = 0;
        runtime::Task task([&] { ran = 1; });
        task.wait();
        const bool ok = sum.load() == 4950 && ran == 1 && runtime::available_workers() > 0;
        ::_exit(ok ? 0 : 1);
    }
    velkar_testing::expect_clean_exit(child);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under an address-space limit reached while the workers run, every part's allocation failure is
// std::bad_alloc in the caller: the workers made their exception storage when they started.
TEST(Executor, OutOfMemoryOnWorkersIsBadAllocInTheCaller) {
    ASSERT_GT(runtime::available_workers(), 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)runtime::available_workers();  // the child's own workers, made while there is room
        rlimit now{};
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16 << 20);
        now.rlim_cur = now.rlim_max = limit;
        if (::setrlimit(RLIMIT_AS, &now) != 0) ::_exit(10);
        int code = 1;
        for (int round = 0; round < 3; ++round) {
            try {
                runtime::parallel_for(64, 0, [](std::size_t) {
                    std::vector<std::vector<char>> hold;
                    for (;;) hold.emplace_back(1 << 20);
                });
            } catch (const std::bad_alloc&) {
                code = 0;
            }
        }
        ::_exit(code);
    }
    velkar_testing::expect_clean_exit(child);
}
#endif

}  // namespace
