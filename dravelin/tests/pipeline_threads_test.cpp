// The worker rules of phase 1: a bounded pool of workers, results in input order whatever the
// finishing order, every worker joined, and the two failures with their exact texts.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/pipeline.hpp"
#include "src/pipeline_impl.hpp"
#include "tests/fixture.hpp"

namespace dravelin {
namespace {

std::vector<pelmost::CimDataset> numbered(int n) {
    std::vector<pelmost::CimDataset> out;
    for (int i = 0; i < n; ++i) {
        pelmost::CimDataset ds;
        testing::add(ds, testing::make_object("Terminal", "t" + std::to_string(i)));
        out.push_back(std::move(ds));
    }
    return out;
}

// The number in the mRID of the file's one terminal.
int number_of(const detail::FileOwn& file) { return std::stoi(file.own.at("Terminal").at(0)->first.substr(1)); }

const detail::SpawnThread kSpawn = [](std::function<void()> work) { return std::thread(std::move(work)); };

Config phase_one_only() {
    Config c;
    c.profiles = {"none"};  // admits no cross-profile module; the dependency rule finds no header
    return c;
}

TEST(PipelineThreads, BoundedPoolResultsInInputOrder) {
    for (std::size_t workers : {std::size_t{8}, std::size_t{3}, std::size_t{1}}) {
        std::mutex m;
        std::set<std::thread::id> ids;
        auto local = [&](const pelmost::CimDataset&, const detail::FileOwn& file, const Config&) {
            int n = number_of(file);
            // Earlier files finish later.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (8 - n)));
            {
                std::lock_guard lock(m);
                ids.insert(std::this_thread::get_id());
            }
            return Violations{Violation{std::to_string(n), "r", "", "", "", "", "", ""}};
        };
        Violations out = detail::validate_files(numbered(8), phase_one_only(), local, kSpawn, workers);
        ASSERT_EQ(out.size(), 8u) << workers;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i].object_id, std::to_string(i)) << workers;
        EXPECT_GE(ids.size(), 1u);
        EXPECT_LE(ids.size(), workers);
        EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
    }

    // A single dataset still runs on a worker of its own.
    std::set<std::thread::id> single;
    auto record = [&](const pelmost::CimDataset&, const detail::FileOwn&, const Config&) {
        single.insert(std::this_thread::get_id());
        return Violations();
    };
    detail::validate_files(numbered(1), phase_one_only(), record, kSpawn, 4);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NE(*single.begin(), std::this_thread::get_id());
}

TEST(PipelineThreads, PoolRunsEachTaskOnceWithinItsBound) {
    // Many more tasks than workers: each index exactly once, never more than `workers` at once,
    // and no more threads started than workers.
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        std::vector<std::atomic<int>> runs(64);
        std::atomic<int> running = 0, peak = 0, spawned = 0;
        detail::SpawnThread spawn = [&](std::function<void()> work) {
            ++spawned;
            return std::thread(std::move(work));
        };
        bool ok = detail::run_pool(
            runs.size(),
            [&](std::size_t i) {
                int now = ++running;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[i];
                --running;
            },
            spawn, workers);
        EXPECT_TRUE(ok);
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LE(peak.load(), static_cast<int>(workers));
        EXPECT_EQ(spawned.load(), static_cast<int>(std::min<std::size_t>(workers, runs.size())));
    }
    // No task: no thread.
    int spawned = 0;
    detail::SpawnThread count_spawns = [&](std::function<void()> work) {
        ++spawned;
        return std::thread(std::move(work));
    };
    EXPECT_TRUE(detail::run_pool(
        0, [](std::size_t) {}, count_spawns, 4));
    EXPECT_EQ(spawned, 0);
    // The default bound is the number of cores.
    EXPECT_EQ(detail::default_workers(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PipelineThreads, TheCallingThreadWorksMeanwhile) {
    // `meanwhile` runs on the calling thread while the workers run; its failure reaches the
    // caller once every worker has finished, and a failed task is reported first.
    std::atomic<int> finished = 0;
    auto slow = [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++finished;
    };
    std::thread::id meanwhile_thread;
    EXPECT_TRUE(detail::run_pool(4, slow, kSpawn, 2, [&] { meanwhile_thread = std::this_thread::get_id(); }));
    EXPECT_EQ(meanwhile_thread, std::this_thread::get_id());
    EXPECT_EQ(finished.load(), 4);

    finished = 0;
    try {
        detail::run_pool(4, slow, kSpawn, 2, [] { throw std::runtime_error("phase two"); });
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "phase two");
    }
    EXPECT_EQ(finished.load(), 4);

    auto failing = [&](std::size_t i) {
        if (i == 2) throw std::runtime_error("task");
    };
    EXPECT_FALSE(detail::run_pool(4, failing, kSpawn, 2, [] { throw std::runtime_error("phase two"); }));
}

TEST(PipelineThreads, AFailingWorkerEndsTheCallAfterAllFinished) {
    std::atomic<int> finished = 0;
    auto local = [&](const pelmost::CimDataset&, const detail::FileOwn& file, const Config&) -> Violations {
        int n = number_of(file);
        if (n == 1) throw std::runtime_error("boom");
        if (n == 2) throw 42;  // not even an exception type
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
        return {};
    };
    try {
        detail::validate_files(numbered(5), phase_one_only(), local, kSpawn, 8);
        FAIL() << "no failure";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "validation thread panicked");
    }
    EXPECT_EQ(finished.load(), 3);
}

TEST(PipelineThreads, ARefusedThreadEndsTheCallAfterStartedWorkersFinished) {
    // The refusal comes at the first step (the files' own checks) or at the second (the rules
    // on the merged dataset); either way the call fails with the spawn text once every started
    // worker has finished the task it had begun, and no task begins after the refusal.
    for (int refused : {1, 3, 5 + 2}) {  // five files: five workers per step
        std::atomic<int> started = 0, begun = 0, finished = 0;
        int calls = 0;
        detail::SpawnThread spawn = [&](std::function<void()> work) {
            if (++calls == refused)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        auto local = [&](const pelmost::CimDataset&, const detail::FileOwn&, const Config&) {
            ++begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
            return Violations();
        };
        try {
            detail::validate_files(numbered(5), phase_one_only(), local, spawn, 8);
            FAIL() << "no failure";
        } catch (const ValidationError& e) {
            EXPECT_STREQ(e.what(), "failed to spawn thread");
        }
        EXPECT_EQ(started.load(), refused - 1) << refused;
        EXPECT_EQ(begun.load(), finished.load()) << refused;
        if (refused <= 5) {
            EXPECT_EQ(begun.load(), 0) << refused;  // only the second step runs `local`
        }
    }
}

// Records, when destroyed, on which thread and whether another such object was being destroyed
// at the same time.
struct Tracked {
    std::atomic<int>& alive_freeing;
    std::atomic<int>& overlaps;
    std::atomic<int>& freed;
    std::thread::id& freed_on;
    std::mutex& m;
    ~Tracked() {
        if (++alive_freeing > 1) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard lock(m);
            freed_on = std::this_thread::get_id();
        }
        --alive_freeing;
        ++freed;
    }
};

TEST(PipelineThreads, LeftoversAreFreedOffTheCallingThreadOneCallAtATime) {
    std::atomic<int> alive_freeing = 0, overlaps = 0, freed = 0;
    std::thread::id freed_on;
    std::mutex m;
    for (int i = 0; i < 3; ++i) {
        detail::release_later(std::make_shared<Tracked>(alive_freeing, overlaps, freed, freed_on, m));
    }
    wait_for_release();
    EXPECT_EQ(freed.load(), 3);
    EXPECT_EQ(overlaps.load(), 0);
    {
        std::lock_guard lock(m);
        EXPECT_NE(freed_on, std::this_thread::get_id());
    }

    // A call waits for what the previous one left before it starts, and leaves nothing behind
    // that the next wait does not cover.
    detail::release_later(std::make_shared<Tracked>(alive_freeing, overlaps, freed, freed_on, m));
    EXPECT_TRUE(detail::validate_files(numbered(3), phase_one_only(), {}, kSpawn, 2).empty());
    EXPECT_EQ(freed.load(), 4);
    wait_for_release();
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace dravelin
