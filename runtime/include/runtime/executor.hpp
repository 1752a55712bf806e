#pragma once

// The process's one executor: a fixed set of worker threads (one per usable CPU), started on first
// use and kept for the life of the process. Every parallel job of the libraries runs on it;
// nothing else starts threads. Each worker makes its exception storage and the libraries'
// thread-local blocks as it starts, so that running out of memory later is an ordinary std::bad_alloc there.
//
// Two shapes of work:
// - parallel_for: the calling thread and some workers share the indexes of a loop. The caller
//   takes part and never waits for a part that has not started, so nested loops on the same
//   workers cannot deadlock, even when every worker is busy.
// - Task: one piece of work queued for a worker; whoever waits for it first runs it when no
//   worker has taken it yet (again, no waiting on work that has not started).
// Both take the submitting thread's context (context.hpp: its call, arena and extras) when the
// work is submitted, and install it around each part they run, restoring what the running
// thread had before: a part sees what its submitter saw on whichever thread it runs, a stop
// request of that call ends them and no other, and nothing of a part's context stays behind on
// a worker. Work freed by release_later runs with no context at all.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/call.hpp"

namespace runtime {

// The CPUs the process may use at once (at least 1): those of its affinity mask, no more than
// its cgroup's CPU quota where one is set (read once). The executor's size and the default
// budget of a call.
std::size_t hardware_threads() noexcept;

// The workers running now (starting them when none is): at most hardware_threads(); 0 when the
// system refuses every thread (then the callers do all the work themselves).
std::size_t available_workers() noexcept;

// Makes the calling thread's exception storage and the thread-local blocks of every loaded
// library now (the workers do this as they start, the module's entry points before anything
// else): the C library ends the process when a thread first uses such a block, or first throws,
// and there is no memory for it. False when there is no room for them: the thread must then not
// throw (an entry point raises MemoryError without C++ exceptions).
bool prepare_thread() noexcept;

namespace detail {

// One entry of the executor's queue.
class Work {
public:
    virtual ~Work() = default;
    // Runs on a worker; never throws.
    virtual void run() noexcept = 0;
};

// Queues `copies` entries of work for the workers; false when no worker exists (nothing queued).
bool submit(const std::shared_ptr<Work>& work, std::size_t copies = 1);

void parallel_for(std::size_t count, std::size_t threads, void (*body)(void*, std::size_t), void* context);

}  // namespace detail

// Calls work(i) once for every i in [0, count), on the calling thread and up to threads - 1
// workers (threads 0: the current call's budget, runtime::threads_or_budget). Indexes are handed out in increasing
// order; which thread runs which is unspecified, so work(i) must touch only what belongs to i. The first exception of a
// part (Stopped when the call is asked to stop) ends the handing out and is rethrown here once every part begun has
// ended.
template <class F>
void parallel_for(std::size_t count, std::size_t threads, F&& work) {
    auto body = [](void* context, std::size_t i) { (*static_cast<std::remove_reference_t<F>*>(context))(i); };
    detail::parallel_for(count, threads, body, const_cast<void*>(static_cast<const void*>(std::addressof(work))));
}

// One piece of work for a worker, or for the first thread that waits for it.
class Task {
public:
    Task() = default;
    // Queues work under the current call.
    explicit Task(std::function<void()> work);
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept;
    // Work not yet begun is dropped; work begun is waited for (its exception is dropped).
    ~Task();

    // Runs the work here when no worker has begun it, else waits for its end; rethrows its
    // exception (the first wait only). On the call's own thread the wait runs the call's poll.
    void wait();
    // Whether the work has ended (or was never given).
    bool done() const noexcept;
    bool valid() const noexcept { return state_ != nullptr; }

    class State;

private:
    void drop() noexcept;
    std::shared_ptr<State> state_;
};

// Frees what `leftovers` holds (the last reference to a job's result the caller does not want,
// or to a dropped dataset) on a worker, off the caller's thread; here when no worker exists.
// Nothing waits for it: not the caller, not a fork, not the process's end.
void release_later(std::shared_ptr<void> leftovers) noexcept;

// Runs `on_unwind` when the scope it guards is left by an exception (what on_unwind throws is
// dropped); otherwise it does nothing. For handing a failed call's half-built result, which
// nobody wants, to release_later rather than taking it apart on the caller's thread.
template <class F>
class WhenUnwinding {
public:
    explicit WhenUnwinding(F on_unwind) : on_unwind_(std::move(on_unwind)), exceptions_(std::uncaught_exceptions()) {}
    ~WhenUnwinding() {
        if (std::uncaught_exceptions() <= exceptions_) return;
        try {
            on_unwind_();
        } catch (...) {
            // No room for the hand-over: freed where it is.
        }
    }
    WhenUnwinding(const WhenUnwinding&) = delete;
    WhenUnwinding& operator=(const WhenUnwinding&) = delete;

private:
    F on_unwind_;
    int exceptions_;
};

// WhenUnwinding only while the current call is asked to stop: `on_stop` runs when the scope is
// left by an exception of a stopped call; what another failure leaves is freed where it is.
template <class F>
class WhenStopped {
public:
    explicit WhenStopped(F on_stop) : guard_(IfStopped{std::move(on_stop)}) {}

private:
    struct IfStopped {
        F on_stop;
        void operator()() {
            if (stop_requested()) on_stop();
        }
    };
    WhenUnwinding<IfStopped> guard_;
};

namespace detail {

// Hands what `held` holds to release_later: a shared pointer as it is (when it holds anything),
// any other value moved into a new one.
template <class T>
void release_held(T& held) {
    release_later(std::make_shared<T>(std::move(held)));
}
template <class T>
void release_held(std::shared_ptr<T>& held) {
    if (held) release_later(std::move(held));
}

}  // namespace detail

// Hands what `held` holds to release_later when the scope is left by a stop (WhenStopped).
template <class T>
auto release_if_stopped(T& held) {
    return WhenStopped([&held] { detail::release_held(held); });
}

}  // namespace runtime
