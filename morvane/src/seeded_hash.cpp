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

inline std::uint64_t read_tail(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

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

// A multiply-mix hash over 8-byte words, keyed by the seed.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t h = seed ^ mix(n ^ kP0, kP1);
    while (n >= 8) {
        h = mix(h ^ read64(p) ^ kP1, kP2 ^ seed);
        p += 8;
        n -= 8;
    }
    if (n > 0) h = mix(h ^ read_tail(p, n) ^ kP2, kP0 ^ seed);
    return mix(h, kP1);
}

}  // namespace morvane
