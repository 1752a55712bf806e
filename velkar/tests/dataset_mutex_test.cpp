#include "velkar/dataset_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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
    EXPECT_THROW(mutex.check_usable(kNoWait), LockUnusable);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    holder.join();
    waiter.join();
    EXPECT_EQ(waits.load(), 1);
    EXPECT_FALSE(mutex.poisoned());
}

}  // namespace
}  // namespace velkar
