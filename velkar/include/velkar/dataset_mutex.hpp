#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace velkar {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kReentrantLockText =
    "dataset is already in use by this thread (re-entrant call from inside one of its own methods)";

// Raised when a dataset's mutex can no longer be used: poisoned by an earlier fault, or asked
// for again by the thread that holds it (which would otherwise wait for itself forever).
class LockUnusable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mutex with a poisoned mark. Work that ends by an unexpected exception (anything but the
// caller's ordinary error type) sets the mark; from then on every attempt to take the mutex
// fails, and the data behind it is left exactly as the failed work left it.
class PoisonMutex {
public:
    // Takes the mutex and runs f. `wait` is called with a callable that blocks until the mutex
    // is taken, only when the mutex is held by another thread; the Python layer uses it to give
    // up the interpreter lock while blocking. Exceptions of type Ordinary leave the mark clear;
    // any other exception sets it. Either way the mutex is released and the exception passes on.
    template <class Ordinary, class Wait, class F>
    decltype(auto) with_lock(Wait&& wait, F&& f);

    // Whether the mutex could be taken now (not poisoned, not held by this thread). Waits like
    // with_lock but runs nothing.
    template <class Wait>
    void check_usable(Wait&& wait) {
        with_lock<LockUnusable>(std::forward<Wait>(wait), [] {});
    }

    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:

    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::atomic<std::thread::id> owner_{};
};

template <class Ordinary, class Wait, class F>
decltype(auto) PoisonMutex::with_lock(Wait&& wait, F&& f) {
    if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        throw LockUnusable(std::string(kReentrantLockText));
    }
    if (!mutex_.try_lock()) {
        wait([this] { mutex_.lock(); });
    }
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    if (poisoned()) throw LockUnusable(std::string(kPoisonedLockText));
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    struct ClearOwner {
        std::atomic<std::thread::id>& owner;
        ~ClearOwner() { owner.store(std::thread::id{}, std::memory_order_release); }
    } clear_owner{owner_};
    try {
        return std::forward<F>(f)();
    } catch (const Ordinary&) {
        throw;
    } catch (...) {
        poisoned_.store(true, std::memory_order_release);
        throw;
    }
}

}  // namespace velkar
