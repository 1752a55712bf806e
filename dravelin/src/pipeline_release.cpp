// Freeing what a validation call built (the merged dataset, the files' class lists) on a thread
// of its own, so that the call returns without walking millions of small allocations first.
// One such thread at a time: the next hand-over, the next call, a fork and the end of the
// program wait for it, so that no call's leftovers pile up and no thread outlives the program.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "dravelin/stop.hpp"
#include "src/pipeline_impl.hpp"

namespace dravelin {

namespace {

class Releaser {
public:
    Releaser() {
        // A child made by fork() has no copy of the freeing thread: the parent waits for it
        // before forking and keeps hand-overs out until the fork is done.
        pthread_atfork(&Releaser::before_fork, &Releaser::after_fork, &Releaser::after_fork);
    }
    ~Releaser() = delete;  // never destroyed: a fork or a wait at exit may still come late
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    void hand_over(std::shared_ptr<void> leftovers) {
        const std::lock_guard lock(mutex_);
        join_locked();
        finished_ = false;
        try {
            thread_ = std::thread([this, data = std::move(leftovers)]() mutable {
                data.reset();
                finished_ = true;
            });
        } catch (const std::system_error&) {
            // No thread to be had: the leftovers went with the refused thread's state, freed here.
        }
    }

    void wait() {
        const std::lock_guard lock(mutex_);
        join_locked();
    }

    // The same, except that a stop request ends the wait (by stop_if_requested's exception),
    // leaving the thread to finish: the freeing of a large dataset cannot be cut short.
    void wait_unless_stopped() {
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (!thread_.joinable() || finished_) {
                    join_locked();
                    return;
                }
            }
            stop_if_requested();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    void join_locked() {
        if (!thread_.joinable()) return;
        try {
            thread_.join();
        } catch (const std::system_error&) {
            // Only a thread that cannot be joined fails to join: nothing is left to wait for.
        }
    }

    static void before_fork();
    static void after_fork();

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> finished_ = false;  // the thread has freed what it was handed
};

Releaser& releaser() {
    static Releaser& instance = []() -> Releaser& {
        Releaser* made = new Releaser;
        // The program's end waits for the last call's leftovers to be freed.
        std::atexit([] { releaser().wait(); });
        return *made;
    }();
    return instance;
}

void Releaser::before_fork() {
    Releaser& r = releaser();
    r.mutex_.lock();
    r.join_locked();
}

void Releaser::after_fork() { releaser().mutex_.unlock(); }

}  // namespace

void wait_for_release() { releaser().wait(); }

namespace detail {

void wait_for_release_unless_stopped() { releaser().wait_unless_stopped(); }

void release_later(std::shared_ptr<void> leftovers) { releaser().hand_over(std::move(leftovers)); }

}  // namespace detail

}  // namespace dravelin
