#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "morvane/release.hpp"
#include "morvane/stop.hpp"

namespace morvane {
namespace {

// What the tests hand over: records, when destroyed, its number, on which thread and whether
// another one was being destroyed at the same time; it may be held back until `gate` opens.
struct Log {
    std::mutex mutex;
    std::vector<int> freed;
    std::vector<std::thread::id> freed_on;
    std::atomic<int> freeing{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> gate{true};

    int count() {
        const std::lock_guard lock(mutex);
        return static_cast<int>(freed.size());
    }
};

struct Tracked {
    Log& log;
    int number;
    std::chrono::milliseconds takes{0};
    ~Tracked() {
        if (++log.freeing > 1) ++log.overlaps;
        while (!log.gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(takes);
        {
            const std::lock_guard lock(log.mutex);
            log.freed.push_back(number);
            log.freed_on.push_back(std::this_thread::get_id());
        }
        --log.freeing;
    }
};

std::shared_ptr<void> tracked(Log& log, int number, std::chrono::milliseconds takes = {}) {
    return std::make_shared<Tracked>(log, number, takes);
}

// Holds a stop request for its scope, as a stopped call does while it winds down.
struct StopScope {
    StopScope() { stop_requests.fetch_add(1); }
    ~StopScope() { stop_requests.fetch_sub(1); }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;
};

// A child process made by fork(): runs body there and tells its exit status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        std::_Exit(99);  // body exits itself
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Release, FreesOffTheCallingThreadOneAtATimeInTheOrderHandedOver) {
    Log log;
    for (int i = 0; i < 4; ++i) release_later(tracked(log, i, std::chrono::milliseconds(10)));
    // A hand-over waits for the freeing before it: at most the last one is still going.
    EXPECT_GE(log.count(), 3);
    wait_for_releases();
    EXPECT_FALSE(releasing());
    const std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.freed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.overlaps.load(), 0);
    for (const std::thread::id on : log.freed_on) EXPECT_NE(on, std::this_thread::get_id());
}

TEST(Release, UnderAStopAHandOverQueuesAndAWaitEndsWhileTheFreeingGoesOn) {
    Log log;
    log.gate = false;  // the first freeing cannot end until the gate opens
    release_later(tracked(log, 1));
    EXPECT_TRUE(releasing());
    {
        const StopScope stop;
        // Neither waits for the held freeing.
        release_later(tracked(log, 2));
        EXPECT_FALSE(wait_for_releases_unless_stopped());
        EXPECT_EQ(log.count(), 0);
        EXPECT_TRUE(releasing());
    }
    log.gate = true;
    EXPECT_TRUE(wait_for_releases_unless_stopped());  // no stop now: waits to the end
    EXPECT_FALSE(releasing());
    const std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.freed, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.overlaps.load(), 0);
}

TEST(Release, WhatAStoppedScopeHeldIsFreedOffTheThreadOtherwiseLeftInPlace) {
    struct Case {
        bool stopped;
        bool thrown;
        bool handed_over;
    };
    for (const Case c :
         {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}, Case{false, false, false}}) {
        Log log;
        std::shared_ptr<void> held = tracked(log, 7);
        try {
            const StopScope* stop = c.stopped ? new StopScope : nullptr;
            const std::unique_ptr<const StopScope> ends_stop(stop);
            const ReleaseIfStopped<std::shared_ptr<void>> guard(held);
            if (c.thrown) throw std::runtime_error("stopped");
        } catch (const std::runtime_error&) {
        }
        wait_for_releases();
        EXPECT_EQ(held == nullptr, c.handed_over) << c.stopped << c.thrown;
        EXPECT_EQ(log.count(), c.handed_over ? 1 : 0) << c.stopped << c.thrown;
        if (c.handed_over) {
            const std::lock_guard lock(log.mutex);
            EXPECT_NE(log.freed_on[0], std::this_thread::get_id());
        }
    }
}

// The leak and thread checkers see the child's end: no report, no crash, the freeing done.
TEST(Release, AForkWaitsForTheFreeingAndTheChildHandsOverAndExits) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not follow a child made by fork()";
#else
    Log log;
    release_later(tracked(log, 1, std::chrono::milliseconds(50)));
    const int status = in_child([&] {
        // The parent's freeing ended before the fork: the child holds no half-freed data.
        if (log.count() != 1 || releasing()) std::_Exit(1);
        release_later(tracked(log, 2, std::chrono::milliseconds(20)));
        wait_for_releases();
        std::_Exit(log.count() == 2 ? 0 : 2);
    });
    EXPECT_EQ(status, 0);
    wait_for_releases();
#endif
}

TEST(Release, TheProgramsEndWaitsForTheFreeing) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not follow a child made by fork()";
#else
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    struct Signals {
        int fd;
        ~Signals() {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const char byte = 'f';
            (void)!write(fd, &byte, 1);
        }
    };
    const int status = in_child([&] {
        close(done[0]);
        release_later(std::make_shared<Signals>(done[1]));
        std::exit(0);  // at once: the freeing is still going
    });
    close(done[1]);
    char byte = 0;
    EXPECT_EQ(read(done[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'f');
    close(done[0]);
    EXPECT_EQ(status, 0);
#endif
}

}  // namespace
}  // namespace morvane
