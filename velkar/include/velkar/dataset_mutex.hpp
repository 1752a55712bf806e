#pragma once

#include <atomic>
#include <climits>
#include <exception>
#include <new>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/process_hooks.hpp"

namespace velkar {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kReentrantLockText =
    "dataset is already in use by this thread (re-entrant call from inside one of its own methods)";
inline constexpr std::string_view kForkedLockText =
    "dataset was in use by another thread when the process forked; it cannot be used in this process";

// Marks the current work as one that leaves the data unchanged whatever happens: no exception
// from it poisons the mutex (see PoisonMutex::with_lock).
struct NothingChanges {};

// Raised when a dataset's mutex can no longer be used: poisoned by an earlier fault, or asked
// for again by the thread that holds it (which would otherwise wait for itself forever).
class LockUnusable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether an exception that is not the caller's ordinary error poisons the mutex: running out of
// memory does not (every change behind the mutex fails before it changes anything, or puts
// everything back), nor does a second mutex taken inside (a merge) that was unusable, since
// nothing ran behind it.
inline bool poisons(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const LockUnusable&) {
        return false;
    } catch (...) {
        return true;
    }
}

// A mutex with a poisoned mark. Work that ends by an unexpected exception (anything but the
// caller's ordinary error type or std::bad_alloc) sets the mark; from then on every attempt to
// take the mutex fails, and the data behind it is left exactly as the failed work left it.
// Running out of memory never sets it: every change made behind the mutex either fails before
// it changes anything or puts everything back (see CimDataset::set, remove, merge_or_nothing).
//
// The lock word is a futex holding 0 when free, otherwise the process generation of the holder
// (shifted left by one) and a bit telling that others wait. After fork() a mutex that a thread
// of the parent held stays marked with the parent's generation: the child refuses it with
// LockUnusable instead of waiting for a thread that does not exist there.
class PoisonMutex {
public:
    PoisonMutex() = default;
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Takes the mutex and runs f. `wait` is called with a callable that blocks until the mutex
    // is taken, only when the mutex is held by another thread; the Python layer uses it to give
    // up the interpreter lock while blocking. Exceptions of type Ordinary, std::bad_alloc and
    // LockUnusable (from a second mutex taken inside) leave the mark clear; any other exception sets it, unless
    // Ordinary is NothingChanges (work that changes nothing cannot leave the data half-changed). Either way the mutex
    // is released and the exception passes on.
    template <class Ordinary, class Wait, class F>
    decltype(auto) with_lock(Wait&& wait, F&& f);

    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

    // Whether a thread that did not survive fork() held the mutex when this process was made.
    bool abandoned_by_fork() const noexcept {
        const std::uint32_t word = word_.load(std::memory_order_acquire);
        return word != 0 && (word >> 1) != runtime::process_generation();
    }

private:
    // Takes the lock word without waiting; true when taken.
    bool try_take(std::uint32_t generation) noexcept {
        std::uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, generation << 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    // Waits until the lock word is taken; throws LockUnusable when its holder died in a fork.
    void take_waiting(std::uint32_t generation);
    void give_back() noexcept;

    std::atomic<std::uint32_t> word_{0};
    std::atomic<bool> poisoned_{false};
    std::atomic<std::thread::id> owner_{};
};

template <class Ordinary, class Wait, class F>
decltype(auto) PoisonMutex::with_lock(Wait&& wait, F&& f) {
    const std::uint32_t generation = runtime::process_generation();
    if (abandoned_by_fork()) throw LockUnusable(std::string(kForkedLockText));
    if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        throw LockUnusable(std::string(kReentrantLockText));
    }
    if (!try_take(generation)) {
        wait([this, generation] { take_waiting(generation); });
    }
    struct Release {
        PoisonMutex& mutex;
        ~Release() {
            mutex.owner_.store(std::thread::id{}, std::memory_order_release);
            mutex.give_back();
        }
    } release{*this};
    if (poisoned()) throw LockUnusable(std::string(kPoisonedLockText));
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    if constexpr (std::is_same_v<Ordinary, NothingChanges>) {
        return std::forward<F>(f)();
    } else {
        try {
            return std::forward<F>(f)();
        } catch (const Ordinary&) {
            throw;
        } catch (...) {
            if (poisons(std::current_exception())) poisoned_.store(true, std::memory_order_release);
            throw;
        }
    }
}

}  // namespace velkar
