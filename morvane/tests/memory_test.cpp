#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morvane/memory.hpp"

namespace {

[[maybe_unused]] std::size_t resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
}

// Blocks freed among blocks that stay (here one in 64 stays, the last ones included, so that no
// heap ends in free space) keep their pages resident until they are given back; then most of
// them go. Allocated on a thread of its own, as decoding threads allocate in heaps of their own.
TEST(GiveBackFreeMemory, ReturnsPagesFreedAmongLiveBlocks) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only the system allocator of glibc keeps such pages";
#else
    constexpr std::size_t blocks = 64 * 1024;
    constexpr std::size_t block_bytes = 1000;  // 64 MB in all
    std::vector<std::unique_ptr<char[]> > kept;
    std::thread([&] {
        std::vector<std::unique_ptr<char[]> > all(blocks);
        for (auto& block : all) {
            block = std::make_unique<char[]>(block_bytes);
            block[0] = 1;
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            if (i % 64 == 63) kept.push_back(std::move(all[i]));
        }
    }).join();
    const std::size_t before = resident_kb();
    morvane::give_back_free_memory();
    const std::size_t after = resident_kb();
    ASSERT_GT(before, 0u);
    // About 62 MB were freed; at least a third of that goes back.
    EXPECT_LT(after + 20 * 1024, before) << "before " << before << " kB, after " << after << " kB";
    // What stays is intact and the heaps serve again.
    for (const auto& block : kept) EXPECT_EQ(block[0], 1);
    std::vector<std::unique_ptr<char[]> > again(1000);
    for (auto& block : again) block = std::make_unique<char[]>(block_bytes);
#endif
}

}  // namespace
