#pragma once

// One call's stop state and thread budget.
//
// Every long job (a decode, a validation, a query, a write) runs under a Call: its own stop flag,
// which only that job's loops read, and the number of threads it may use at once. The call is
// made where the job enters the library and installed on the calling thread with a CallScope;
// the executor hands it on to every worker that runs a part of the job (a part runs with the
// call of the thread that submitted it). So Ctrl-C in one call stops that call and no other.
//
// Within a thread the call is the thread's current one: code deep in a loop reaches it through
// stop_point() without every signature carrying it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>

namespace runtime {

// The one exception that ends a stopped call's work. The caller that asked for the stop knows
// why (Ctrl-C, the interpreter's end) and turns it into its own result.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};

// How often a call's own thread runs its poll while its work goes on or while it waits for parts
// on other threads (every wait of the runtime wakes this often for it).
inline constexpr std::chrono::milliseconds kPollInterval{20};

class Call {
public:
    // budget: the threads the call may use at once, its own included (0: one per core).
    explicit Call(std::size_t budget = 0);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Asks the call's work to stop; safe from any thread.
    void request_stop() noexcept { stop_.store(true, std::memory_order_release); }
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
    std::size_t budget() const noexcept { return budget_; }

    // Something the call's own thread runs about every 20 ms while the work goes on or waits for
    // parts on other threads (velkar runs the interpreter's signal handlers there; a handler that
    // raises asks the call to stop). Only the thread that made the call runs it, and always with
    // an empty context (context.hpp): it is the host's code, not the call's.
    using Poll = void (*)(void* context);
    void set_poll(Poll poll, void* context) noexcept;
    // Runs the poll when one is due and this is the call's own thread.
    void poll_if_due();
    // Runs the poll now (on the call's own thread; nothing elsewhere).
    void poll_now();
    // Whether this thread is the one that runs the poll, and, there, when the poll is next due
    // (a wait on that thread wakes by then for it).
    bool polls_here() const noexcept;
    std::chrono::steady_clock::time_point poll_due() const noexcept { return next_poll_; }

private:
    void run_poll();

    std::atomic<bool> stop_{false};
    std::size_t budget_;
    Poll poll_ = nullptr;
    void* poll_context_ = nullptr;
    std::thread::id origin_;
    std::chrono::steady_clock::time_point next_poll_{};
    std::uint32_t countdown_ = 0;
};

// The calling thread's current call (nullptr outside any: then nothing stops the work and the
// budget is one thread per core).
Call* current_call() noexcept;

// Installs a call as the thread's current one for a scope (the call of the thread's context,
// context.hpp), and restores the one before.
class CallScope {
public:
    explicit CallScope(Call* call) noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Call* previous_;
};

// Throws Stopped when the current call was asked to stop; on the call's own thread, first runs
// its poll when one is due. Cheap: a flag read, and a clock read every few dozen calls there.
void stop_point();

// Whether the current call was asked to stop (no poll, no throw).
bool stop_requested() noexcept;

// The threads the current call may use at once (its budget, or one per core outside a call).
std::size_t call_budget() noexcept;

// How a step is told how many threads it may use: a `threads` argument (std::size_t) is the
// most threads the step uses at once, the calling one included, and 0 stands for the current
// call's budget. This is the count a step with `threads` given works with.
inline std::size_t threads_or_budget(std::size_t threads) noexcept { return threads == 0 ? call_budget() : threads; }

// stop_point() once every 4096 steps, for walks over every object of a class: a long loop stops
// within milliseconds at the cost of one increment per step.
class StopCounter {
public:
    void tick() {
        if ((++steps_ & 0xFFFu) == 0) stop_point();
    }

private:
    std::uint32_t steps_ = 0;
};

}  // namespace runtime
