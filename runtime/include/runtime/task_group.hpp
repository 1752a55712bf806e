#pragma once

// A group of tasks on the executor that one thread waits for: the way a job that hands out its
// own pieces of work (the parts of a large text, the files of a set, the documents of a write)
// waits for them, without a queue, threads or a poll of its own.
//
// - spawn queues a task (a runtime::Task: under the spawning thread's call, run by a worker or
//   by whoever waits for it first); tasks may spawn more.
// - wait_until waits, with the lock of the job's own state held, until a condition on that state
//   holds: woken by notify() and, on the call's own thread, every kPollInterval to run the call's
//   poll; a stop request of the call ends it with runtime::Stopped.
// - wait runs the tasks no worker has begun on the waiting thread and waits for the others;
//   stop (and the group's end) lets no further task begin and waits for those begun.
// No wait ever waits for a task that has not begun, so a group whose tasks find every worker
// busy, or a process that has no worker at all, still completes on the waiting thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace runtime {

class TaskGroup {
public:
    TaskGroup() = default;
    // Stops the group (stop()).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues work as a task of the group; false when the group is stopped (nothing queued). Safe
    // from any thread, the group's tasks included. An exception of the work goes to wait().
    bool spawn(std::function<void()> work);

    // Waits, with lock held (the mutex of the state ready() reads, which whoever changes that
    // state holds, and then calls notify()), until ready() is true. Throws runtime::Stopped when
    // the current call is asked to stop; what the call's poll throws passes on. The lock is held
    // again whenever ready() is called and on return.
    template <class Ready>
    void wait_until(std::unique_lock<std::mutex>& lock, Ready&& ready) {
        while (!ready()) sleep(lock);
    }
    // Wakes the thread in wait_until to look at its condition again.
    void notify() noexcept { changed_.notify_all(); }

    // Until every task spawned (before or meanwhile) has ended: those no worker has begun run
    // here. Rethrows the first exception of a task, once none is running.
    void wait();

    // No further task begins: those not begun are dropped, those begun are waited for. Their
    // exceptions are dropped. Later spawns queue nothing.
    void stop() noexcept;

private:
    // One wait of wait_until: until notified or the poll is due; then the poll, and the stop.
    void sleep(std::unique_lock<std::mutex>& lock);
    // Takes the tasks spawned so far out of the group (under mutex_).
    std::vector<Task> take_tasks();

    std::mutex mutex_;  // tasks_, stopped_ and failure_; never held while work runs
    std::vector<Task> tasks_;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::condition_variable changed_;
};

}  // namespace runtime
