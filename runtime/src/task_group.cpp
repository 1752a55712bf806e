#include "runtime/task_group.hpp"

#include <utility>

namespace runtime {

TaskGroup::~TaskGroup() { stop(); }

bool TaskGroup::spawn(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Tasks that have ended leave the list (their exception kept for wait()), so that a group that
    // spawns a task per piece of a long job holds only those still queued or running.
    std::erase_if(tasks_, [&](Task& task) {
        if (!task.done()) return false;
        try {
            task.wait();
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
        }
        return true;
    });
    tasks_.emplace_back(std::move(work));
    return true;
}

std::vector<Task> TaskGroup::take_tasks() {
    const std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
}

void TaskGroup::wait() {
    // Tasks may spawn more while they run: until a round finds none.
    for (std::vector<Task> tasks = take_tasks(); !tasks.empty(); tasks = take_tasks()) {
        for (Task& task : tasks) {
            try {
                task.wait();
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void TaskGroup::stop() noexcept {
    std::vector<Task> tasks;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        tasks.swap(tasks_);
    }
    tasks.clear();  // those not begun are dropped, those begun waited for
}

void TaskGroup::sleep(std::unique_lock<std::mutex>& lock) {
    // Each waiting thread sleeps until its own time: the call's own thread until its poll is due
    // (the call keeps that time, so a wait never delays the poll and no other thread's wait uses
    // it up), any other thread a poll interval, to look at the stop request again.
    Call* call = current_call();
    const bool polls = call != nullptr && call->polls_here();
    changed_.wait_until(lock, polls ? call->poll_due() : std::chrono::steady_clock::now() + kPollInterval);
    if (polls && std::chrono::steady_clock::now() >= call->poll_due()) {
        lock.unlock();
        try {
            call->poll_now();
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
    }
    if (stop_requested()) throw Stopped();
}

}  // namespace runtime
