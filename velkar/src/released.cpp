#include "released.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "morvane/release.hpp"
#include "morvane/stop.hpp"
#include "sparql/stop.hpp"

namespace velkar {
namespace {

// What the exit hook and the threads working without the interpreter lock share. Never
// destroyed: threads parked at exit still refer to it while the process ends.
struct ExitState {
    std::mutex mutex;
    std::condition_variable changed;
    bool exiting = false;
    long working = 0;      // threads working without the interpreter lock
    long reacquiring = 0;  // threads taking the interpreter lock back
    StopRequest* requests = nullptr;
};

ExitState& exit_state() {
    static ExitState& state = *new ExitState;
    return state;
}

// The thread that runs the main thread's long work, kept between calls. Never destroyed; in a
// fork child (where the thread does not exist) it is made anew on next use.
struct Helper {
    std::mutex mutex;
    std::condition_variable changed;
    void (*job)(void*) = nullptr;
    void* context = nullptr;
    bool running = false;  // the thread exists
    bool taken = false;    // a call is using it
    bool done = false;     // the job handed over has ended
    // Mirrors of `job != nullptr` and `done` that the two sides poll for a moment before
    // sleeping: most calls are short, and waking a sleeping thread costs more than they do.
    std::atomic<bool> job_waiting{false};
    std::atomic<bool> job_done{false};
};

// Polls flag for up to about 200 microseconds; true when it became set.
bool poll_briefly(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    do {
        for (int i = 0; i < 64; ++i) {
            if (flag.load(std::memory_order_acquire)) return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

Helper& helper_state() {
    static Helper& helper = *new Helper;
    return helper;
}

// The main thread's identifier, read once from the threading module.
std::atomic<unsigned long> main_thread_ident{0};

PyObject* exit_hook(PyObject*, PyObject*) {
    ExitState& state = exit_state();
    {
        std::lock_guard lock(state.mutex);
        if (state.exiting) Py_RETURN_NONE;
        state.exiting = true;
    }
    stop_all_work();
    // Wait, without the interpreter lock, for every thread to end its work (and park) or to take
    // the lock back and return to Python; none starts again from here on.
    PyThreadState* thread = PyEval_SaveThread();
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.working == 0 && state.reacquiring == 0; });
    }
    // What was handed to the freeing thread (a validation's leftovers, dropped datasets) is freed
    // before the interpreter goes; datasets dropped from here on are freed in place.
    morvane::wait_for_releases();
    PyEval_RestoreThread(thread);
    Py_RETURN_NONE;
}

PyMethodDef exit_hook_def = {"_velkar_exit", &exit_hook, METH_NOARGS, nullptr};

}  // namespace

bool interpreter_exiting() {
    ExitState& state = exit_state();
    std::lock_guard lock(state.mutex);
    return state.exiting;
}

void stop_all_work() {
    ExitState& state = exit_state();
    std::lock_guard lock(state.mutex);
    for (StopRequest* r = state.requests; r != nullptr; r = r->next_) r->request();
}

namespace {

// In a child made by fork() only the forking thread lives on: the threads counted as working in
// the parent, and their stop requests, do not exist there. Without this the child's exit hook
// would wait for them forever. The lock is made anew: a parent thread may have held it.
void child_after_fork() noexcept {
    ExitState& state = exit_state();
    new (&state.mutex) std::mutex;
    new (&state.changed) std::condition_variable;
    state.working = 0;
    state.reacquiring = 0;
    morvane::stop_requests.store(0, std::memory_order_relaxed);
    // The forking thread is the child's main thread, whichever it was in the parent.
    main_thread_ident.store(0, std::memory_order_relaxed);
    Helper& helper = helper_state();
    new (&helper.mutex) std::mutex;
    new (&helper.changed) std::condition_variable;
    helper.job = nullptr;
    helper.job_waiting.store(false, std::memory_order_relaxed);
    helper.job_done.store(false, std::memory_order_relaxed);
    helper.running = false;
    helper.taken = false;
    helper.done = false;
}

}  // namespace

int register_exit_hook() {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return 0;
    exit_state();  // made before any fork, so that the fork handler only resets them
    helper_state();
    if (pthread_atfork(nullptr, nullptr, &child_after_fork) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "cannot register the fork handler");
        return -1;
    }
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    PyRef hook = PyRef::steal(PyCFunction_NewEx(&exit_hook_def, nullptr, nullptr));
    if (!hook) return -1;
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return done ? 0 : -1;
}

StopRequest::StopRequest() {
    ExitState& state = exit_state();
    std::lock_guard lock(state.mutex);
    if (state.exiting) flag_.store(true, std::memory_order_release);
    next_ = state.requests;
    if (next_ != nullptr) next_->prev_ = this;
    state.requests = this;
}

StopRequest::~StopRequest() {
    ExitState& state = exit_state();
    std::lock_guard lock(state.mutex);
    if (prev_ != nullptr) {
        prev_->next_ = next_;
    } else {
        state.requests = next_;
    }
    if (next_ != nullptr) next_->prev_ = prev_;
    if (counted_) morvane::stop_requests.fetch_sub(1, std::memory_order_acq_rel);
}

void StopRequest::request() {
    flag_.store(true, std::memory_order_release);
    if (!counted_) {
        counted_ = true;
        morvane::stop_epoch.fetch_add(1, std::memory_order_acq_rel);
        morvane::stop_requests.fetch_add(1, std::memory_order_acq_rel);
    }
}

StopRequest::Watch::Watch(const StopRequest& request) : previous_(sparql::stop_flag) {
    sparql::stop_flag = &request.flag_;
}

StopRequest::Watch::~Watch() { sparql::stop_flag = previous_; }

unsigned shared_stop_epoch() { return morvane::stop_epoch.load(std::memory_order_acquire); }

bool begin_work() {
    ExitState& state = exit_state();
    std::lock_guard lock(state.mutex);
    if (state.exiting) return false;
    ++state.working;
    return true;
}

void end_work() noexcept {
    ExitState& state = exit_state();
    {
        std::lock_guard lock(state.mutex);
        --state.working;
    }
    state.changed.notify_all();
}

void park_forever() noexcept {
    for (;;) pause();
}

GilRelease::GilRelease(Kind kind) : kind_(kind) {
    if (kind_ == Kind::work && !begin_work()) {
        PyEval_SaveThread();
        park_forever();
    }
    state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    ExitState& state = exit_state();
    {
        std::unique_lock lock(state.mutex);
        if (kind_ == Kind::work) --state.working;
        if (state.exiting) {
            lock.unlock();
            state.changed.notify_all();
            park_forever();
        }
        ++state.reacquiring;
    }
    PyEval_RestoreThread(state_);
    {
        std::lock_guard lock(state.mutex);
        --state.reacquiring;
    }
    state.changed.notify_all();
}

bool on_main_thread() {
    unsigned long main = main_thread_ident.load(std::memory_order_acquire);
    if (main == 0) {
        PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
        PyRef thread = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
        PyRef ident = thread ? PyRef::steal(PyObject_GetAttrString(thread.get(), "ident")) : PyRef();
        main = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
        if (main == 0 || PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        main_thread_ident.store(main, std::memory_order_release);
    }
    return PyThread_get_thread_ident() == main;
}

namespace detail {
namespace {

// Waits for `done` in slices without the interpreter lock, running signal handlers in between;
// on the first that raises, asks the work to stop and waits for its end. False when interrupted.
// The slices are short, so that the work hears of Ctrl-C within a few hundredths of a second.
template <class WaitSlice>
bool wait_interruptible(WaitSlice&& wait_slice, StopRequest& stop) {
    while (!wait_slice(std::chrono::milliseconds(20))) {
        if (PyErr_CheckSignals() != 0) {
            stop.request();
            while (!wait_slice(std::chrono::milliseconds(100))) {
            }
            return false;
        }
    }
    return true;
}

// Runs job on a thread of its own (when the kept helper is in use by an outer call).
bool run_on_new_thread(void (*job)(void*), void* context, StopRequest& stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    } shared;
    if (!begin_work()) {
        PyEval_SaveThread();
        park_forever();
    }
    std::thread helper;
    try {
        helper = std::thread([&] {
            job(context);
            {
                std::lock_guard lock(shared.mutex);
                shared.done = true;
            }
            shared.changed.notify_all();
            end_work();
        });
    } catch (...) {
        end_work();
        throw;
    }
    const bool finished = wait_interruptible(
        [&](std::chrono::milliseconds slice) {
            GilRelease release;
            std::unique_lock lock(shared.mutex);
            return shared.changed.wait_for(lock, slice, [&] { return shared.done; });
        },
        stop);
    helper.join();
    return finished;
}

void helper_loop(Helper& h) {
    std::unique_lock lock(h.mutex);
    for (;;) {
        if (h.job == nullptr) {
            lock.unlock();
            poll_briefly(h.job_waiting);
            lock.lock();
        }
        h.changed.wait(lock, [&] { return h.job != nullptr; });
        void (*job)(void*) = std::exchange(h.job, nullptr);
        h.job_waiting.store(false, std::memory_order_relaxed);
        void* context = h.context;
        lock.unlock();
        job(context);
        end_work();
        lock.lock();
        h.done = true;
        h.job_done.store(true, std::memory_order_release);
        h.changed.notify_all();
    }
}

}  // namespace

bool run_on_helper(void (*job)(void*), void* context, StopRequest& stop) {
    Helper& h = helper_state();
    std::unique_lock lock(h.mutex);
    if (h.taken) {
        lock.unlock();
        return run_on_new_thread(job, context, stop);
    }
    if (!h.running) {
        // Started once and kept: a thread per call would cost more than a small query.
        std::thread(helper_loop, std::ref(h)).detach();
        h.running = true;
    }
    h.taken = true;
    lock.unlock();
    if (!begin_work()) {
        PyEval_SaveThread();
        park_forever();
    }
    lock.lock();
    h.job = job;
    h.context = context;
    h.done = false;
    h.job_done.store(false, std::memory_order_relaxed);
    h.job_waiting.store(true, std::memory_order_release);
    lock.unlock();
    h.changed.notify_all();
    bool first_slice = true;
    const bool finished = wait_interruptible(
        [&](std::chrono::milliseconds slice) {
            GilRelease release;
            if (std::exchange(first_slice, false)) poll_briefly(h.job_done);
            std::unique_lock wait_lock(h.mutex);
            return h.changed.wait_for(wait_lock, slice, [&] { return h.done; });
        },
        stop);
    lock.lock();
    h.taken = false;
    return finished;
}

}  // namespace detail

}  // namespace velkar
