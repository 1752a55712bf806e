#pragma once

// The tests' view of an arena's chunks (nothing that ships reads it).

#include <cstddef>
#include <mutex>

#include "runtime/arena.hpp"

namespace runtime {

struct ArenaProbe {
    // Bytes of the chunks the arena holds (blocks of the pool and chunks mapped alone).
    static std::size_t chunk_bytes(const Arena& arena) { return arena.chunk_bytes(); }
    // The number of chunks it holds.
    static std::size_t chunks(const Arena& arena) {
        const std::lock_guard lock(arena.mutex_);
        return arena.chunks_.size();
    }
};

}  // namespace runtime
