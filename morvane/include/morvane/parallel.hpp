#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

// Calls work(chunk) once for every chunk in [0, chunks), on up to `threads` threads (the
// calling one included). Chunks are handed out in increasing order; which thread runs which is
// unspecified, so work must only touch what belongs to its chunk. A thread the system refuses
// leaves its share to the others. The first exception a chunk throws stops the handing out and
// is rethrown here once every thread has finished.
template <class F>
void run_chunks(std::size_t chunks, std::size_t threads, F&& work) {
    if (chunks == 0) return;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto drain = [&]() noexcept {
        for (;;) {
            const std::size_t chunk = next.fetch_add(1);
            if (chunk >= chunks || failed) return;
            try {
                work(chunk);
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), chunks) - 1;
    try {
        helpers.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i) helpers.emplace_back(drain);
    } catch (...) {
        // Fewer helpers: the ones started and this thread share the work.
    }
    drain();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// The number of threads worth using on this machine (at least one).
inline std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace morvane
