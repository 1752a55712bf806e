// The pipeline on the executor: the findings of the files in turn on any number of threads,
// never more parts at once than the call's threads, every part begun ended before a failure is
// thrown, the two failures with their exact texts, a stop request that lets no further part
// begin, and a call that finishes when every worker is busy.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravelin/pipeline.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "src/pipeline_impl.hpp"
#include "tests/files_in_turn.hpp"
#include "tests/fixture.hpp"
#include "velkar_testing/child_exit.hpp"

namespace dravelin {
namespace {

// n equipment files, each with an incomplete header and a line missing everything: every file
// has findings of its own, and the files' findings differ.
std::vector<pelmost::CimDataset> equipment_files(int n) {
    std::vector<pelmost::CimDataset> out;
    for (int i = 0; i < n; ++i) {
        pelmost::CimDataset ds;
        auto header = testing::make_object("FullModel", "h" + std::to_string(i));
        header.set("Model.profile", "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0");
        testing::add(ds, std::move(header));
        testing::add(ds, testing::make_object("ACLineSegment", "line" + std::to_string(i)));
        out.push_back(std::move(ds));
    }
    return out;
}

[[maybe_unused]] Config phase_one_only() {
    Config c;
    c.profiles = {"none"};  // admits no profile module; the dependency rule finds no header
    return c;
}

// The most parts seen running at once.
class Concurrency {
public:
    void enter() {
        const int now = ++running_;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --running_; }
    int peak() const { return peak_.load(); }

private:
    std::atomic<int> running_ = 0, peak_ = 0;
};

TEST(PipelineThreads, AnyNumberOfThreadsGivesTheFindingsOfTheFilesInTurn) {
    const Violations in_turn = testing::validate_files_in_turn(equipment_files(8), Config{});
    // Every file's line is reported, file after file.
    std::vector<std::string> lines;
    for (const Violation& v : in_turn) {
        if (v.object_id.starts_with("line") && (lines.empty() || lines.back() != v.object_id)) {
            lines.push_back(v.object_id);
        }
    }
    ASSERT_EQ(lines.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[i], "line" + std::to_string(i));
    // workers 0 is the call's budget.
    for (std::size_t workers : {std::size_t{8}, std::size_t{3}, std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(workers);
        runtime::Call call(2);
        const runtime::CallScope scope(&call);
        EXPECT_EQ(detail::validate_files(equipment_files(8), Config{}, workers), in_turn);
    }
}

TEST(PipelineThreads, EachPartRunsOnceWithinItsBound) {
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        std::vector<std::atomic<int>> runs(64);
        Concurrency concurrency;
        detail::run_on_threads(runs.size(), workers, [&](std::size_t i) {
            concurrency.enter();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++runs[i];
            concurrency.leave();
        });
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LE(concurrency.peak(), static_cast<int>(workers));
    }
    // No part: nothing runs.
    bool ran = false;
    detail::run_on_threads(0, 4, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(PipelineThreads, AFailingPartEndsTheCallOnceEveryBegunPartEnded) {
    // Any failure but running out of memory, a stop and the pipeline's own errors is reported as
    // a panicked part; those pass unchanged. No part begins after the failure, and every part
    // begun has ended when the call throws.
    std::atomic<int> begun = 0, finished = 0, failed = 0;
    try {
        detail::run_on_threads(5, 8, [&](std::size_t n) {
            ++begun;
            if (n == 1 || n == 2) ++failed;
            if (n == 1) throw std::runtime_error("boom");
            if (n == 2) throw 42;  // not even an exception type
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
        FAIL() << "no failure";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "validation thread panicked");
    }
    EXPECT_GE(failed.load(), 1);
    EXPECT_EQ(begun.load(), finished.load() + failed.load());

    EXPECT_THROW(detail::run_on_threads(8, 4,
                                        [](std::size_t i) {
                                            if (i == 3) throw std::bad_alloc();
                                        }),
                 std::bad_alloc);
    EXPECT_THROW(detail::run_on_threads(8, 4,
                                        [](std::size_t i) {
                                            if (i == 3) throw runtime::Stopped();
                                        }),
                 runtime::Stopped);
    try {
        detail::run_on_threads(8, 4, [](std::size_t i) {
            if (i == 3) throw ValidationError("own text");
        });
        FAIL() << "no failure";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "own text");
    }
}

TEST(PipelineThreads, AStopRequestOfTheCallLetsNoFurtherPartBegin) {
    // A part asks its call to stop: the parts begun meanwhile end, the parts not begun never
    // begin (a thread that was just past its check may still begin one), and the call throws
    // runtime::Stopped once every part begun has ended. The parts after the stopper wait for the
    // request, so that however the threads are scheduled each thread holds at most one of them
    // when it comes: at most one part after the stopper per other thread begins. (A part before
    // the stopper whose thread had not yet reached its check may never begin.)
    constexpr std::size_t kParts = 256;
    constexpr std::size_t kStopper = 5;
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(workers);
        runtime::Call call(workers);
        const runtime::CallScope scope(&call);
        std::vector<std::atomic<bool>> begun(kParts);
        std::atomic<std::size_t> begun_count = 0, ended = 0;
        EXPECT_THROW(detail::run_on_threads(kParts, workers,
                                            [&](std::size_t i) {
                                                begun[i] = true;
                                                ++begun_count;
                                                if (i == kStopper) call.request_stop();
                                                while (i > kStopper && !call.stop_requested()) {
                                                    std::this_thread::yield();
                                                }
                                                ++ended;
                                            }),
                     runtime::Stopped);
        EXPECT_EQ(begun_count.load(), ended.load());
        EXPECT_TRUE(begun[kStopper].load());
        std::size_t after_stopper = 0;
        for (std::size_t i = kStopper + 1; i < kParts; ++i) after_stopper += begun[i].load() ? 1 : 0;
        EXPECT_LE(after_stopper, workers - 1);
    }
}

TEST(PipelineThreads, ACallFinishesWhenEveryWorkerIsBusy) {
    // Every worker waits at a gate: the call's parts, and the merges among them, run on the
    // calling thread alone, with the findings of a call on free workers.
    const Violations free_workers = detail::validate_files(equipment_files(8), Config{}, 8);
    const std::size_t workers = runtime::available_workers();
    std::latch all_busy(static_cast<std::ptrdiff_t>(workers));
    std::promise<void> open;
    const std::shared_future<void> opened = open.get_future().share();
    std::vector<runtime::Task> busy;
    for (std::size_t i = 0; i < workers; ++i) {
        busy.emplace_back([&] {
            all_busy.count_down();
            opened.wait();
        });
    }
    all_busy.wait();
    const Violations alone = detail::validate_files(equipment_files(8), Config{}, 8);
    open.set_value();
    for (runtime::Task& task : busy) task.wait();
    EXPECT_EQ(alone, free_workers);
}

// When the parts of a call would use workers and the system refuses every one, the calling
// thread runs them all, with the findings it has with workers. Runs in a new process of this
// program, whose executor has started no thread, since the limit cannot be lifted again.
TEST(PipelineThreads, RefusedWorkersLeaveThePartsToTheCaller) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#else
    constexpr const char* kFreshRun = "DRAVELIN_TEST_FRESH_RUN";
    if (std::getenv(kFreshRun) != nullptr) {
        std::atomic<int> begun = 0;
        auto part = [&](std::size_t) { ++begun; };
        std::size_t vm_kb = 0;
        {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("VmSize:")) vm_kb = std::stoul(line.substr(7));
            }
        }
        // Less room than one default thread stack.
        const rlim_t limit = static_cast<rlim_t>(vm_kb + rlim_t{4} * 1024) * 1024;
        const rlimit as{limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(10);
        int code = 0;
        try {
            detail::run_on_threads(5, 8, part);
            if (begun.load() != 5) code = 2;
            const Violations expected = testing::validate_files_in_turn(equipment_files(5), phase_one_only());
            if (code == 0 && expected.empty()) code = 3;
            if (code == 0 && detail::validate_files(equipment_files(5), phase_one_only(), 8) != expected) code = 4;
            if (code == 0 && detail::validate_files(equipment_files(5), phase_one_only(), 1) != expected) code = 5;
            if (code == 0 && runtime::available_workers() != 0) code = 6;
        } catch (...) {
            code = 7;
        }
        ::_exit(code);
    }
    // This program again, running this test alone, told by its environment that it is the new run.
    std::string filter = "--gtest_filter=PipelineThreads.RefusedWorkersLeaveThePartsToTheCaller";
    char name[] = "dravelin_tests";
    char* const arguments[] = {name, filter.data(), nullptr};
    ::setenv(kFreshRun, "1", 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv("/proc/self/exe", arguments);
        ::_exit(127);
    }
    ::unsetenv(kFreshRun);
    ASSERT_GE(child, 0);
    velkar_testing::expect_clean_exit(child);
#endif
}

}  // namespace
}  // namespace dravelin
