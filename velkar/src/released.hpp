#pragma once

// Work without the interpreter lock: giving the lock up and taking it back safely while the
// interpreter may be shutting down, and long work that Ctrl-C can end.
//
// Interpreter exit. A daemon thread may be inside the module, working without the interpreter
// lock, when the interpreter shuts down. Taking the lock back during finalisation ends the
// thread by unwinding it (through frames that must not unwind), and the process's static data
// is destroyed while the work may still read it. So the module registers an exit hook that runs
// before finalisation: it asks all running work to stop, waits until no thread works without the
// lock or is about to take it back, and from then on a thread that would take the lock back
// (or start new work) is parked for good instead; the process ends around it.
//
// Ctrl-C. Signal handlers run only on the main thread and only with the interpreter lock. A long
// call made there runs its work on a helper thread and waits for it in short slices without the
// lock, taking the lock between slices to run the handlers; when one raises (KeyboardInterrupt),
// the work is asked to stop, joined, and the handler's exception is the call's result.

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "morvane/release.hpp"
#include "py_ref.hpp"

namespace velkar {

// Registers the exit hook (once per process). Called while the module is made.
int register_exit_hook();

// Whether the exit hook has run: the interpreter is shutting down.
bool interpreter_exiting();

// Asks every running long call's work to stop.
void stop_all_work();

// The flag a long call's work checks to stop early; set on Ctrl-C or at interpreter exit.
class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Asks the work to stop: the SPARQL evaluator and the decoding and validation loops see it.
    void request();
    bool requested() const { return flag_.load(std::memory_order_acquire); }
    // Makes the current thread's SPARQL evaluation watch this request (until the scope ends).
    class Watch {
    public:
        explicit Watch(const StopRequest& request);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        const std::atomic<bool>* previous_;
    };

private:
    friend void stop_all_work();
    std::atomic<bool> flag_{false};
    bool counted_ = false;  // this request is one of the shared stop requests of decode/validate
    StopRequest* next_ = nullptr;
    StopRequest* prev_ = nullptr;
};

// Counts a thread working without the interpreter lock, for the exit hook to wait on. Returns
// false (counting nothing) when the interpreter is shutting down: the work must not start.
bool begin_work();
void end_work() noexcept;

// Parks the calling thread for good (the interpreter is shutting down); never returns.
[[noreturn]] void park_forever() noexcept;

// Whether the calling thread is the interpreter's main thread (the one signal handlers run on).
bool on_main_thread();

// Whether a decode or validation may have been stopped by someone else's stop request between
// two readings of this counter: the caller then runs its work again.
unsigned shared_stop_epoch();

// Runs work() without the interpreter lock and returns its result; exceptions of the work pass
// on. On the main thread the work runs on a helper thread so that Ctrl-C can end the wait: then
// the work is asked to stop, joined, and PyErrorSet is thrown with the handler's exception set.
// `rerun_if_disturbed`: the work only reads its inputs, so it is run again when a stop request of
// another call may have cut it short.
template <class F>
auto run_without_gil(F&& work, bool rerun_if_disturbed = true) -> std::invoke_result_t<F&>;

namespace detail {
// Runs job on a new thread and waits for it in slices, running signal handlers between them.
// Returns false when a handler raised (the job was asked to stop through `stop` and has ended);
// throws std::system_error when no thread could be started.
bool run_on_helper(void (*job)(void*), void* context, StopRequest& stop);
}  // namespace detail

template <class F>
auto run_without_gil(F&& work, bool rerun_if_disturbed) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    for (;;) {
        StopRequest stop;
        const unsigned epoch = shared_stop_epoch();
        std::optional<R> result;
        std::exception_ptr error;
        struct Context {
            F& work;
            StopRequest& stop;
            std::optional<R>& result;
            std::exception_ptr& error;
        } context{work, stop, result, error};
        auto job = [](void* raw) {
            auto& c = *static_cast<Context*>(raw);
            StopRequest::Watch watch(c.stop);
            try {
                c.result.emplace(c.work());
            } catch (...) {
                c.error = std::current_exception();
            }
        };
        bool on_helper = false;
        if (on_main_thread()) {
            try {
                if (!detail::run_on_helper(job, &context, stop)) {
                    // Work that ended anyway (it was past its last stop check) leaves a result the
                    // caller does not want: freed off this thread, so that Ctrl-C goes through now.
                    if (result) {
                        try {
                            morvane::release_later(std::make_shared<R>(std::move(*result)));
                        } catch (const std::bad_alloc&) {
                            // No room for the hand-over: freed here.
                        }
                    }
                    throw PyErrorSet{};
                }
                on_helper = true;
            } catch (const std::system_error&) {
                // No thread to wait on: the work runs here, and Ctrl-C waits for its end.
            }
        }
        if (!on_helper) {
            GilRelease release;
            job(&context);
        }
        if (rerun_if_disturbed && shared_stop_epoch() != epoch) continue;
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace velkar
