/*
 * Checks how the number of usable CPUs is found from two limits, the cgroup quota and the affinity
 * mask of the thread. The quota test writes a small cgroup tree into a temporary directory and
 * passes its paths in, so the machine's own cgroups play no part. The affinity test narrows the
 * real mask of the running thread and puts it back.
 */
#include "cpu_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A cgroup tree of our own: each entry a cgroup path and the text of its cpu.max (empty: none).
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cpu_max;
    std::string self;  // the /proc/self/cgroup text
    std::size_t cpus;  // what cpus_of_quota finds (0: no quota)
};

TEST(CpuLimits, TheQuotaIsTheLeastOfTheCgroupAndItsParentsRoundedUp) {
    // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2, and 5000 / 100000 gives
    // 1, not 0, which would mean no quota. With 8 CPUs on the parent and 3 on the child the result
    // is 3.
    const std::vector<Case> cases = {
        {"no quota", {{"/", "max 100000\n"}}, "0::/\n", 0},
        {"two CPUs at the root", {{"/", "200000 100000\n"}}, "0::/\n", 2},
        {"a CPU and a half", {{"/", "150000 100000\n"}}, "0::/\n", 2},
        {"less than one", {{"/", "5000 100000\n"}}, "0::/\n", 1},
        {"the parent's is less", {{"/a", "100000 100000\n"}, {"/a/b", "400000 100000\n"}}, "0::/a/b\n", 1},
        {"the child's is less", {{"/a", "800000 100000\n"}, {"/a/b", "300000 100000\n"}}, "0::/a/b\n", 3},
        {"v1 lines only", {{"/", "100000 100000\n"}}, "4:memory:/x\n1:cpu:/\n", 0},
        {"v2 among v1 lines", {{"/", "100000 100000\n"}}, "4:memory:/x\n0::/\n", 1},
        {"no cpu.max file", {}, "0::/\n", 0},
        {"text that is no quota", {{"/", "lots\n"}}, "0::/\n", 0},
    };
    // The process id keeps test processes running at the same time out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("cpu_limits_test_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        // Starts each case from an empty tree; otherwise the case without a cpu.max would find the
        // file an earlier case left at the root.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [path, text] : c.cpu_max) {
            // The leading slash is cut because joining an absolute path with `/` would discard
            // `root`.
            const fs::path dir = path == "/" ? root : root / path.substr(1);
            fs::create_directories(dir);
            // The temporary stream closes at the end of the statement, so the text is in the file
            // before it is read.
            std::ofstream(dir / "cpu.max") << text;
        }
        std::ofstream(root / "self_cgroup") << c.self;
        EXPECT_EQ(runtime::detail::cpus_of_quota(root.string(), (root / "self_cgroup").string()), c.cpus) << c.name;
    }
    EXPECT_EQ(runtime::detail::cpus_of_quota(root.string(), (root / "missing").string()), 0u);
    fs::remove_all(root);
}

// The affinity mask bounds what the process may use (this thread's is what a process started
// under taskset has).
TEST(CpuLimits, TheAffinityMaskCountsOnlyTheCpusAllowed) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    const std::size_t all = runtime::detail::cpus_in_affinity();
    EXPECT_EQ(all, static_cast<std::size_t>(CPU_COUNT(&before)));
    // Takes the first CPU that is allowed, since CPU 0 may not be in the mask.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(runtime::detail::cpus_in_affinity(), 1u);
    EXPECT_EQ(runtime::detail::usable_cpus(), 1u);
    // Restores the mask so that later tests on this thread are not held to one CPU; the checks
    // above are EXPECTs, so a failure there still reaches this line.
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(runtime::detail::cpus_in_affinity(), all);
}

}  // namespace
