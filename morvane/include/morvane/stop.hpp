#pragma once

#include <atomic>

namespace morvane {

// Requests to stop long work early (a caller pressed Ctrl-C, or the process is ending). While
// one is outstanding, decoding and validation loops give up at their next check with an error;
// a caller that did not ask for it sees `stop_epoch` moved and runs its work again.
inline std::atomic<unsigned> stop_requests{0};
inline std::atomic<unsigned> stop_epoch{0};

inline bool stop_requested() noexcept { return stop_requests.load(std::memory_order_relaxed) != 0; }

}  // namespace morvane
