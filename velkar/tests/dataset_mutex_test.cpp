#include "velkar/dataset_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace velkar {
namespace {

struct OrdinaryError {};

constexpr auto kNoWait = [](auto&& take) { take(); };

TEST(PoisonMutex, RunsWorkAndReturnsItsValue) {
    PoisonMutex mutex;
    EXPECT_EQ(mutex.with_lock<OrdinaryError>(kNoWait, [] { return 42; }), 42);
    EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonMutex, OrdinaryErrorsLeaveTheMarkClear) {
    PoisonMutex mutex;
    EXPECT_THROW(mutex.with_lock<OrdinaryError>(kNoWait, []() -> int { throw OrdinaryError{}; }), OrdinaryError);
    EXPECT_FALSE(mutex.poisoned());
    EXPECT_EQ(mutex.with_lock<OrdinaryError>(kNoWait, [] { return 1; }), 1);
}

TEST(PoisonMutex, AFaultPoisonsForEveryLaterUse) {
    PoisonMutex mutex;
    EXPECT_THROW(mutex.with_lock<OrdinaryError>(kNoWait, []() -> int { throw std::logic_error("broken"); }),
                 std::logic_error);
    EXPECT_TRUE(mutex.poisoned());
    for (int i = 0; i < 3; ++i) {
        bool ran = false;
        try {
            mutex.with_lock<OrdinaryError>(kNoWait, [&] { ran = true; });
            FAIL() << "a poisoned mutex was taken";
        } catch (const LockUnusable& e) {
            EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
        }
        EXPECT_FALSE(ran);
    }
    EXPECT_THROW(mutex.with_lock<LockUnusable>(kNoWait, [] {}), LockUnusable);
}

TEST(PoisonMutex, ReentrantUseFailsInsteadOfWaitingForItself) {
    PoisonMutex mutex;
    bool inner_refused = false;
    mutex.with_lock<OrdinaryError>(kNoWait, [&] {
        try {
            mutex.with_lock<OrdinaryError>(kNoWait, [] {});
        } catch (const LockUnusable&) {
            inner_refused = true;
        }
    });
    EXPECT_TRUE(inner_refused);
    // The refusal is not a fault of the outer work.
    EXPECT_FALSE(mutex.poisoned());
    EXPECT_NO_THROW(mutex.with_lock<OrdinaryError>(kNoWait, [] {}));
}

TEST(PoisonMutex, ACallerWaitsOnlyThroughTheWaitHookWhenTheMutexIsHeld) {
    PoisonMutex mutex;
    std::atomic<int> waits{0};
    auto counting_wait = [&](auto&& take) {
        ++waits;
        take();
    };
    mutex.with_lock<OrdinaryError>(counting_wait, [] {});
    EXPECT_EQ(waits.load(), 0);

    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        mutex.with_lock<OrdinaryError>(kNoWait, [&] {
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread waiter([&] { mutex.with_lock<OrdinaryError>(counting_wait, [] {}); });
    // The holder lets go once the waiter has gone through the hook (or after ten seconds, when
    // it never does): a busy machine may start the waiter late, but never lets it skip the hook.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waits == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release = true;
    holder.join();
    waiter.join();
    EXPECT_EQ(waits.load(), 1);
    EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonMutex, WorkThatChangesNothingNeverPoisons) {
    PoisonMutex mutex;
    EXPECT_THROW(mutex.with_lock<NothingChanges>(kNoWait, []() -> int { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(mutex.with_lock<NothingChanges>(kNoWait, []() -> int { throw std::logic_error("x"); }),
                 std::logic_error);
    EXPECT_FALSE(mutex.poisoned());
    EXPECT_EQ(mutex.with_lock<OrdinaryError>(kNoWait, [] { return 7; }), 7);
}

TEST(PoisonMutex, ExcludesUnderContention) {
    PoisonMutex mutex;
    long counter = 0;  // guarded by mutex alone: a lost update shows a broken exclusion
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) mutex.with_lock<OrdinaryError>(kNoWait, [&] { counter = counter + 1; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 8 * 20000);
}

// Forks while `holder` may hold the mutex; returns the child's exit status: 0 when the child
// saw the expected outcome, 1 otherwise (2 on a thrown error of another kind).
int fork_and_lock(PoisonMutex& mutex, bool expect_refusal) {
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 1;
        try {
            mutex.with_lock<OrdinaryError>(kNoWait, [] {});
            status = expect_refusal ? 1 : 0;
        } catch (const LockUnusable& e) {
            status = expect_refusal && std::string_view(e.what()) == kForkedLockText && mutex.abandoned_by_fork() ? 0
                                                                                                                  : 1;
        } catch (...) {
            status = 2;
        }
        _exit(status);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(PoisonMutex, AChildOfForkRefusesAMutexHeldByAnotherThreadAndTakesAFreeOne) {
    PoisonMutex mutex;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        mutex.with_lock<OrdinaryError>(kNoWait, [&] {
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Without the check the child would wait forever for a thread it does not have.
    EXPECT_EQ(fork_and_lock(mutex, true), 0);
    release = true;
    holder.join();
    EXPECT_EQ(fork_and_lock(mutex, false), 0);
    // The parent is not affected by what the children saw.
    EXPECT_FALSE(mutex.abandoned_by_fork());
    EXPECT_EQ(mutex.with_lock<OrdinaryError>(kNoWait, [] { return 3; }), 3);
}

}  // namespace
}  // namespace velkar
