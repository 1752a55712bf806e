#pragma once

// The calling thread's waits for parts that run on the executor's workers. A call's own thread
// runs the call's poll (runtime/call.hpp) about every 20 ms while it waits, as the executor's
// own waits do, so that Ctrl-C is heard; a stop request ends the wait with runtime::Stopped.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/call.hpp"

namespace pelmost {

class CallWait {
public:
    // Waits on changed (lock held) until notified or a slice has passed, running the call's poll
    // once a slice is over; throws runtime::Stopped when the current call is asked to stop. The
    // lock is held again on return.
    void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) {
        changed.wait_until(lock, next_poll_);
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_poll_) {
            next_poll_ = now + kSlice;
            if (runtime::Call* call = runtime::current_call()) {
                lock.unlock();
                call->poll_now();
                lock.lock();
            }
        }
        if (runtime::stop_requested()) throw runtime::Stopped();
    }

private:
    static constexpr auto kSlice = std::chrono::milliseconds(20);
    std::chrono::steady_clock::time_point next_poll_ = std::chrono::steady_clock::now() + kSlice;
};

}  // namespace pelmost
