/*
 * The slow path of a futex lock whose word is 0 when free, else the holder's generation shifted
 * left by one, with the lowest bit set when threads may be sleeping. For generation 3 that is 6,
 * or 7 with waiters.
 */
#include "velkar/dataset_mutex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/process_hooks.hpp"

namespace velkar {
namespace {

constexpr std::uint32_t kWaiters = 1;

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void PoisonMutex::take_waiting(std::uint32_t generation_now) {
    const std::uint32_t mine = generation_now << 1;
    for (;;) {
        std::uint32_t word = word_.load(std::memory_order_relaxed);
        if (word == 0) {
            // Taken with the waiters bit set: others may still sleep on the word.
            if (word_.compare_exchange_weak(word, mine | kWaiters, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        // The holder belongs to another generation, so the call fails instead of sleeping.
        if ((word >> 1) != generation_now) throw LockUnusable(std::string(kForkedLockText));
        // The bit must be set before sleeping, or give_back would wake nobody.
        if ((word & kWaiters) == 0 &&
            !word_.compare_exchange_weak(word, word | kWaiters, std::memory_order_relaxed, std::memory_order_relaxed)) {
            continue;
        }
        // Sleeps only while the word still has this value, so a release in between is not missed;
        // each return rechecks.
        futex_wait(word_, word | kWaiters);
    }
}

void PoisonMutex::give_back() noexcept {
    if ((word_.exchange(0, std::memory_order_release) & kWaiters) != 0) futex_wake_one(word_);
}

}  // namespace velkar
