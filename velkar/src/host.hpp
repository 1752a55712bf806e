#pragma once

// velkar in its host interpreter: giving the interpreter lock up and taking it back safely, and
// long work that Ctrl-C stops.
//
// Each interpreter that imports the module has a Host: whether the interpreter is ending, the
// threads working without its lock, and the calls running in it. An interpreter's end affects
// its own threads only.
//
// The interpreter's end. A daemon thread may be inside the module, working without the lock,
// when its interpreter finalises; taking the lock back then would end the thread by unwinding
// it through frames that must not unwind. So the module registers an exit hook with each
// interpreter's atexit: it asks that interpreter's running calls to stop, waits until none of
// its threads works without the lock or is taking it back, and from then on a thread of it that
// would take the lock back is parked for good instead; a daemon thread that starts a call after
// the hook gets RuntimeError. The thread that runs the hook (the one finalising) goes on as
// usual: a call from a later atexit handler works, except on a dataset that another thread
// holds, which raises RuntimeError instead of waiting for a thread that may be parked for good.
//
// Ctrl-C. Signal handlers run only on the main thread, with the lock. A long call made there
// runs its work right on that thread, and the work's stop points take the lock back about every
// 20 ms to run the handlers; when one raises (KeyboardInterrupt), the call is asked to stop, its
// work ends at the next stop point, and the handler's exception is the call's result. Other
// calls, on other threads, go on.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "py_ref.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace velkar {

class Host;

// Makes the current interpreter's Host and registers its exit hook (when the module is
// executed). -1 with an exception set on failure.
int attach_host();

#if defined(VELKAR_TEST_HOOKS)
// The calls of the current interpreter (the test module's _call_counts()): (running, stopped),
// those running now (from the StoppableCall's making to its end) and those whose work ended
// with runtime::Stopped rather than by completing. A thread that sees a call running while it
// runs itself knows that the call gave the interpreter lock up; a stopped count that grew tells
// a call cut short from one that completed anyway. Only the test module counts them.
std::pair<std::size_t, std::size_t> call_counts();
#endif

// The error of a call that would wait for a dataset another thread holds once the interpreter
// is ending.
inline constexpr const char* kInUseAtExitText =
    "the interpreter is shutting down and another thread holds this dataset";

// Raises RuntimeError (PyErrorSet) when the current interpreter is ending, for a caller about to
// wait for a dataset that another thread holds. Once the exit hook ran, that thread is parked
// for good (or soon will be) with the dataset held: waiting for it would never end.
void refuse_waiting_once_ending();

// Gives up the interpreter lock for the lifetime of the object. Nothing that touches a Python
// object may run meanwhile; the destructor takes the lock back, also during unwinding. Once the
// interpreter is ending, a thread other than the finalising one never takes it back: it is
// parked for good instead. `work` counts the thread as working for the exit hook, which waits
// for it, and raises RuntimeError (PyErrorSet) when the interpreter is already ending; `wait`
// is for blocking on a dataset's mutex, which the exit hook does not wait for.
class GilRelease {
public:
    enum class Kind { work, wait };
    explicit GilRelease(Kind kind = Kind::work);
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

    // Takes the lock for a moment to run the pending signal handlers; false when one raised (its
    // exception is then set on the thread). Nothing when the interpreter is ending.
    bool run_signal_handlers();

private:
    Kind kind_;
    Host* host_;
    PyThreadState* state_ = nullptr;
};

// One stoppable call of the current interpreter: a runtime::Call that the interpreter's end
// stops, and that Ctrl-C stops when it is made on the main thread.
class StoppableCall {
public:
    StoppableCall();
    ~StoppableCall();
    StoppableCall(const StoppableCall&) = delete;
    StoppableCall& operator=(const StoppableCall&) = delete;

    runtime::Call& call() { return call_; }
    // From now on the call's poll runs the signal handlers through `release` (on the main thread).
    void watch_signals(GilRelease& release);
    // Whether a signal handler raised: its exception is set, and the call was asked to stop.
    bool interrupted() const { return interrupted_; }
    // Counts the call's work as ended at a stop point (runtime::Stopped) for _call_counts() (in the
    // test module; nothing in the module users import).
    void note_stopped() noexcept;

private:
    static void poll(void* raw);
    runtime::Call call_;
    Host* host_;
    GilRelease* release_ = nullptr;
    bool on_main_thread_ = false;
    bool interrupted_ = false;
};

// Runs work() without the interpreter lock, on this thread, as one stoppable call, and returns
// its result; exceptions of the work pass on. When a signal handler raised meanwhile, the work's
// result (if it ended anyway) is dropped off this thread and PyErrorSet is thrown with the
// handler's exception set. A call stopped by the interpreter's end raises RuntimeError.
template <class F>
auto run_without_gil(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    StoppableCall stoppable;
    std::optional<R> result;
    std::exception_ptr error;
    {
        GilRelease release;
        stoppable.watch_signals(release);
        const runtime::CallScope scope(&stoppable.call());
        try {
            result.emplace(work());
        } catch (const runtime::Stopped&) {
            stoppable.note_stopped();
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (stoppable.interrupted()) {
        if (result) {
            try {
                runtime::release_later(std::make_shared<R>(std::move(*result)));
            } catch (const std::bad_alloc&) {
                // No room for the hand-over: freed here.
            }
        }
        throw PyErrorSet{};
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const runtime::Stopped&) {
            PyErr_SetString(PyExc_RuntimeError, "the interpreter is shutting down");
            throw PyErrorSet{};
        }
    }
    return std::move(*result);
}

}  // namespace velkar
