// The worker rules of phase 1: one thread per dataset, results in input order whatever the
// finishing order, every worker joined, and the two failures with their exact texts.

#include <atomic>
#include <chrono>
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

// The number in the mRID of the dataset's one terminal.
int number_of(const pelmost::CimDataset& ds) { return std::stoi(std::string(ds.mrids_of("Terminal")[0]).substr(1)); }

const detail::SpawnThread kSpawn = [](std::function<void()> work) { return std::thread(std::move(work)); };

Config phase_one_only() {
    Config c;
    c.profiles = {"none"};  // admits no cross-profile module; the dependency rule finds no header
    return c;
}

TEST(PipelineThreads, OneWorkerPerDatasetResultsInInputOrder) {
    std::mutex m;
    std::set<std::thread::id> ids;
    auto local = [&](const pelmost::CimDataset& ds, const Config&) {
        int n = number_of(ds);
        // Earlier files finish later.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - n)));
        {
            std::lock_guard lock(m);
            ids.insert(std::this_thread::get_id());
        }
        return Violations{Violation{std::to_string(n), "r", "", "", "", "", "", ""}};
    };
    Violations out = detail::validate_files(numbered(8), phase_one_only(), local, kSpawn);
    ASSERT_EQ(out.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i].object_id, std::to_string(i));
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_FALSE(ids.contains(std::this_thread::get_id()));

    // A single dataset still runs on a worker of its own.
    std::set<std::thread::id> single;
    auto record = [&](const pelmost::CimDataset&, const Config&) {
        single.insert(std::this_thread::get_id());
        return Violations();
    };
    detail::validate_files(numbered(1), phase_one_only(), record, kSpawn);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NE(*single.begin(), std::this_thread::get_id());
}

TEST(PipelineThreads, AFailingWorkerEndsTheCallAfterAllFinished) {
    std::atomic<int> finished = 0;
    auto local = [&](const pelmost::CimDataset& ds, const Config&) -> Violations {
        int n = number_of(ds);
        if (n == 1) throw std::runtime_error("boom");
        if (n == 2) throw 42;  // not even an exception type
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
        return {};
    };
    try {
        detail::validate_files(numbered(5), phase_one_only(), local, kSpawn);
        FAIL() << "no failure";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "validation thread panicked");
    }
    EXPECT_EQ(finished.load(), 3);
}

TEST(PipelineThreads, ARefusedThreadEndsTheCallAfterStartedWorkersFinished) {
    std::atomic<int> started = 0, finished = 0;
    int calls = 0;
    detail::SpawnThread spawn = [&](std::function<void()> work) {
        if (++calls == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(work));
    };
    auto local = [&](const pelmost::CimDataset&, const Config&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
        return Violations();
    };
    try {
        detail::validate_files(numbered(5), phase_one_only(), local, spawn);
        FAIL() << "no failure";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "failed to spawn thread");
    }
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace dravelin
