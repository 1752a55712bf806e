#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pelmost/text_order.hpp"

namespace {

// Sorting in slices on threads gives the stable byte order whatever the number of threads:
// keys that share their first sixteen bytes, keys that are prefixes of others, repeats, and
// sizes that do not divide evenly.
TEST(TextOrder, SlicesOnThreadsGiveTheStableByteOrder) {
    std::mt19937 random(7);
    const std::vector<std::string> stems = {"", "_", "urn:uuid:0a1b2c3d-4e5f-", "_0123456789abcdef", "\xC3\xA9"};
    for (std::size_t count : {std::size_t{5}, std::size_t{140001}, std::size_t{300000}}) {
        std::vector<std::pair<std::string, std::size_t>> items;
        for (std::size_t i = 0; i < count; ++i) {
            std::string key = stems[random() % stems.size()];
            const std::size_t tail = random() % 4;
            for (std::size_t j = 0; j < tail; ++j) key.push_back(static_cast<char>('0' + random() % 3));
            items.emplace_back(std::move(key), i);
        }
        std::vector<std::pair<std::string, std::size_t>> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{16}}) {
            std::vector<std::pair<std::string, std::size_t>> sorted = items;
            pelmost::sort_by_text(
                sorted, [](const auto& item) { return std::string_view(item.first); }, threads);
            EXPECT_EQ(sorted, expected) << count << " items on " << threads << " threads";
        }
        // One thread: the same keys in the same order (equal keys in any order).
        std::vector<std::pair<std::string, std::size_t>> serial = items;
        pelmost::sort_by_text(
            serial, [](const auto& item) { return std::string_view(item.first); }, 1);
        ASSERT_EQ(serial.size(), expected.size());
        for (std::size_t i = 0; i < serial.size(); ++i) ASSERT_EQ(serial[i].first, expected[i].first);
    }
}

}  // namespace
