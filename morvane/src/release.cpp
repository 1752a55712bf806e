#include "morvane/release.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "morvane/stop.hpp"

namespace morvane {
namespace {

class Releaser {
public:
    Releaser() {
        // A child made by fork() has no copy of the freeing thread: the parent waits for it
        // before forking and keeps hand-overs out until the fork is done.
        pthread_atfork(&Releaser::before_fork, &Releaser::after_fork_parent, &Releaser::after_fork_child);
    }
    ~Releaser() = delete;  // never destroyed: a fork or a wait at exit may still come late
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    void hand_over(std::shared_ptr<void> leftovers) {
        if (!leftovers) return;
        std::unique_lock lock(mutex_);
        if (busy_ && stop_requested()) {
            // A stopped call goes on at once; its leftovers wait their turn on the thread.
            try {
                queued_.push_back(std::move(leftovers));
                return;
            } catch (const std::bad_alloc&) {
                // No room to queue them: wait for the thread like any hand-over.
            }
        }
        idle_.wait(lock, [this] { return !busy_; });
        join_locked();
        busy_ = true;
        try {
            thread_ = std::thread([this, first = std::move(leftovers)]() mutable { drain(std::move(first)); });
        } catch (const std::system_error&) {
            // No thread to be had: the leftovers went with the refused thread's state, freed here.
            busy_ = false;
            idle_.notify_all();
        }
    }

    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
        join_locked();
    }

    bool wait_unless_stopped() {
        std::unique_lock lock(mutex_);
        while (busy_) {
            if (stop_requested()) return false;
            idle_.wait_for(lock, std::chrono::milliseconds(2));
        }
        join_locked();
        return true;
    }

    bool busy() {
        const std::lock_guard lock(mutex_);
        return busy_;
    }

private:
    // The freeing thread: what it was started with, then whatever was queued meanwhile.
    void drain(std::shared_ptr<void> first) {
        first.reset();
        std::unique_lock lock(mutex_);
        while (!queued_.empty()) {
            std::vector<std::shared_ptr<void>> batch;
            batch.swap(queued_);
            lock.unlock();
            batch.clear();
            lock.lock();
        }
        busy_ = false;
        idle_.notify_all();
    }

    // Under the lock, once the thread is idle: it has only its return left.
    void join_locked() {
        if (!thread_.joinable()) return;
        try {
            thread_.join();
        } catch (const std::system_error&) {
            // Only a thread that cannot be joined fails to join: nothing is left to wait for.
        }
    }

    static void before_fork();
    static void after_fork_parent();
    static void after_fork_child();

    std::mutex mutex_;
    std::condition_variable idle_;  // busy_ became false
    std::thread thread_;
    bool busy_ = false;  // the thread has something left to free
    std::vector<std::shared_ptr<void>> queued_;
};

Releaser& releaser() {
    static Releaser& instance = []() -> Releaser& {
        Releaser* made = new Releaser;
        // The program's end waits for the leftovers to be freed.
        std::atexit([] { releaser().wait(); });
        return *made;
    }();
    return instance;
}

void Releaser::before_fork() {
    Releaser& r = releaser();
    std::unique_lock lock(r.mutex_);
    r.idle_.wait(lock, [&r] { return !r.busy_; });
    r.join_locked();
    lock.release();  // held across the fork, released by the handlers after it
}

void Releaser::after_fork_parent() { releaser().mutex_.unlock(); }

void Releaser::after_fork_child() {
    // Only the forking thread lives on in the child: the parent's waiters on the condition and
    // the lock it held are made anew.
    Releaser& r = releaser();
    new (&r.mutex_) std::mutex;
    new (&r.idle_) std::condition_variable;
}

}  // namespace

void release_later(std::shared_ptr<void> leftovers) { releaser().hand_over(std::move(leftovers)); }

void wait_for_releases() { releaser().wait(); }

bool wait_for_releases_unless_stopped() { return releaser().wait_unless_stopped(); }

bool releasing() { return releaser().busy(); }

}  // namespace morvane
