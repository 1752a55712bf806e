#pragma once

// Freeing large data off the calling thread. A decoded model set is millions of small
// allocations: walking them takes a second or more, which a caller that only wants to go on
// (a call stopped by Ctrl-C, a dataset the program dropped) should not wait for. Such data is
// handed over to one freeing thread of the process instead.
//
// One freeing at a time: a hand-over waits for the one before it to end, so that what is handed
// over never piles up faster than it is freed. Only while a stop is requested (stop.hpp) does a
// hand-over not wait: what it hands over is freed after what is being freed. A fork waits for the
// freeing to end (the child has no copy of the thread), and so does the program's end.

#include <exception>
#include <memory>
#include <utility>

#include "morvane/stop.hpp"

namespace morvane {

// Frees leftovers (the last reference to what they hold) on the freeing thread; here when no
// thread can be started. What they hold must not need the caller's locks (nor the interpreter's).
void release_later(std::shared_ptr<void> leftovers);

// Waits until everything handed over is freed.
void wait_for_releases();

// The same, except that a stop request ends the wait (false then); the freeing goes on.
bool wait_for_releases_unless_stopped();

// Whether something handed over is still being freed.
bool releasing();

// Hands what `held` holds to the freeing thread when the scope it guards is left by an
// exception while a stop is requested: a stopped call's half-built result, which its caller
// does not want, is not taken apart on the caller's thread. Otherwise it does nothing.
template <class T>
class ReleaseIfStopped {
public:
    explicit ReleaseIfStopped(T& held) : held_(held), exceptions_(std::uncaught_exceptions()) {}
    ~ReleaseIfStopped() {
        if (std::uncaught_exceptions() <= exceptions_ || !stop_requested()) return;
        try {
            release_later(std::make_shared<T>(std::move(held_)));
        } catch (...) {
            // No room for the hand-over: freed where it is.
        }
    }
    ReleaseIfStopped(const ReleaseIfStopped&) = delete;
    ReleaseIfStopped& operator=(const ReleaseIfStopped&) = delete;

private:
    T& held_;
    int exceptions_;
};

}  // namespace morvane
