#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// A per-process random seed, so that tables keyed by outside text (mRIDs, class names from
// a file) cannot be attacked with chosen collisions and no caller comes to rely on an order.
std::uint64_t process_hash_seed();

// Seeded hash of bytes.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed);

struct SeededHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return hash_bytes(s, process_hash_seed()); }
    std::size_t operator()(const std::string& s) const { return hash_bytes(s, process_hash_seed()); }
    std::size_t operator()(const char* s) const { return hash_bytes(s, process_hash_seed()); }
};

}  // namespace morvane
