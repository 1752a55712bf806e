#pragma once

// For the tests that need the executor full: a gate that holds tasks until it opens.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "runtime/executor.hpp"

namespace runtime_testing {

// Holds `count` workers inside a part until released, so that a test can fill the executor.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_for_waiters(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    bool open_ = false;
};

// Occupies every worker with a task that waits at the gate; the tasks end when it opens.
inline std::vector<runtime::Task> occupy_every_worker(Gate& gate) {
    const std::size_t workers = runtime::available_workers();
    std::vector<runtime::Task> tasks;
    for (std::size_t i = 0; i < workers; ++i) tasks.emplace_back([&gate] { gate.wait(); });
    gate.wait_for_waiters(workers);
    return tasks;
}

// Every worker held at a gate for the object's life (or until open()).
class BusyWorkers {
public:
    BusyWorkers() : tasks_(occupy_every_worker(gate_)) {}
    ~BusyWorkers() { open(); }
    void open() {
        gate_.open();
        tasks_.clear();
    }

private:
    Gate gate_;
    std::vector<runtime::Task> tasks_;
};

}  // namespace runtime_testing
