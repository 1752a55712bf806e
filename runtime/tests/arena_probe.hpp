#pragma once

// The tests' view of an arena's chunks (nothing that ships reads it).

#include <cstddef>
#include <mutex>

#include "runtime/arena.hpp"

namespace runtime {

struct ArenaProbe {
    // Bytes of the chunks the arena holds (blocks of the pool and chunks mapped alone).
    static std::size_t chunk_bytes(const Arena& arena) { return arena.chunk_bytes(); }
};

}  // namespace runtime
