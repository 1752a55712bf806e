#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/seeded_hash.hpp"

namespace morvane {
namespace {

// Every key of every length up to past the sixteen-byte steps, and each of its one-byte changes
// at every position: a byte the hash skips, or a tail it reads twice in place of once, gives two
// of them one hash.
TEST(SeededHash, EveryByteAndTheLengthCount) {
    constexpr std::uint64_t kSeed = 0x0123456789abcdefULL;
    std::set<std::uint64_t> hashes;
    std::size_t keys = 0;
    for (std::size_t length = 0; length <= 70; ++length) {
        const std::string base(length, 'a');
        hashes.insert(hash_bytes(base, kSeed));
        ++keys;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char c : {'b', '\0', '\xff'}) {
                std::string changed = base;
                changed[at] = c;
                hashes.insert(hash_bytes(changed, kSeed));
                ++keys;
            }
        }
    }
    EXPECT_EQ(hashes.size(), keys);
    // Keys that differ only in trailing zero bytes differ in length, and so in hash.
    EXPECT_NE(hash_bytes(std::string_view("ab", 2), kSeed), hash_bytes(std::string_view("ab\0", 3), kSeed));
    EXPECT_NE(hash_bytes({}, kSeed), hash_bytes(std::string_view("\0", 1), kSeed));
}

TEST(SeededHash, TheSameBytesHashAlikeWhereverTheyLieAndTheSeedChangesEveryHash) {
    const std::vector<std::string> keys = {"",
                                           "x",
                                           "_1d2f",
                                           "_0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d",
                                           "urn:uuid:0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d",
                                           std::string(100, 'q')};
    for (const std::string& key : keys) {
        // The same bytes at another address, at every alignment.
        for (std::size_t shift = 0; shift < 8; ++shift) {
            const std::string padded = std::string(shift, '#') + key;
            EXPECT_EQ(hash_bytes(std::string_view(padded).substr(shift), 7), hash_bytes(key, 7)) << key;
        }
        EXPECT_NE(hash_bytes(key, 7), hash_bytes(key, 8)) << key;
        EXPECT_EQ(SeededHash{}(key), hash_bytes(key, process_hash_seed()));
    }
}

// A word equal to one of the hash's constants (which anyone can read) must not wipe out what came
// before it: keys that differ only ahead of such a word still hash apart, whatever the seed.
TEST(SeededHash, NoWordCancelsTheBytesBeforeIt) {
    const std::uint64_t constants[] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL, 0};
    for (const std::uint64_t seed : {std::uint64_t{42}, std::uint64_t{0x9e3779b97f4a7c15ULL}}) {
        for (const std::uint64_t word : constants) {
            std::set<std::uint64_t> hashes;
            for (char first = 'a'; first <= 'z'; ++first) {
                std::string key(16, first);
                key.append(reinterpret_cast<const char*>(&word), 8);
                key.append(8, 'z');
                key.append("tail");
                hashes.insert(hash_bytes(key, seed));
            }
            EXPECT_EQ(hashes.size(), 26U);
        }
    }
}

}  // namespace
}  // namespace morvane
