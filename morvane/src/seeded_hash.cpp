#include "morvane/seeded_hash.hpp"

#include <cstring>
#include <random>

namespace morvane {
namespace {

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t read64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t read32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t byte(const char* p) { return static_cast<unsigned char>(*p); }

constexpr std::uint64_t kP0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kP1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t kP2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

std::uint64_t process_hash_seed() {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

// A multiply-mix hash keyed by the seed. Sixteen bytes go into each multiplication, and the
// last (up to) sixteen are read as two words that may overlap what came before, so a key of a
// few dozen bytes (an mRID) costs three or four multiplications and no call: no loop over a
// tail of single bytes, no copy of a variable length.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    // Both factors of every multiplication depend on the seed, so no chosen word can zero one out
    // and leave the hash with nothing of the seed or of the bytes before.
    const std::uint64_t keyed = seed ^ kP1;
    std::uint64_t h = seed ^ mix(seed ^ kP0, kP1);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n <= 16) {
        if (n >= 4) {
            const std::size_t step = (n >> 3) << 2;  // 0 below 8 bytes, 4 from 8 on
            a = (read32(p) << 32) | read32(p + step);
            b = (read32(p + n - 4) << 32) | read32(p + n - 4 - step);
        } else if (n > 0) {
            a = (byte(p) << 16) | (byte(p + (n >> 1)) << 8) | byte(p + n - 1);
        }
    } else {
        std::size_t left = n;
        while (left > 16) {
            h = mix(read64(p) ^ keyed, read64(p + 8) ^ h);
            p += 16;
            left -= 16;
        }
        a = read64(p + left - 16);
        b = read64(p + left - 8);
    }
    const __uint128_t r = static_cast<__uint128_t>(a ^ keyed) * (b ^ h);
    return mix(static_cast<std::uint64_t>(r) ^ kP0 ^ n, static_cast<std::uint64_t>(r >> 64) ^ kP2);
}
}  // namespace morvane
