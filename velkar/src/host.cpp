#include "host.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "runtime/process_hooks.hpp"

namespace velkar {

class Host {
public:
    explicit Host(std::int64_t interpreter) : interpreter_(interpreter) {}

    std::int64_t interpreter() const { return interpreter_; }

    // Counts a thread working without the lock; false when the interpreter is ending and this is
    // not the finalising thread (the work must not start).
    bool begin_work() {
        const std::lock_guard lock(mutex_);
        if (ending_for_this_thread()) return false;
        ++working_;
        return true;
    }

    // Before taking the lock back: false when the thread must park instead.
    bool before_reacquire(bool working) {
        std::unique_lock lock(mutex_);
        if (working) --working_;
        if (ending_for_this_thread()) {
            lock.unlock();
            changed_.notify_all();
            return false;
        }
        ++reacquiring_;
        return true;
    }

    void after_reacquire() {
        {
            const std::lock_guard lock(mutex_);
            --reacquiring_;
        }
        changed_.notify_all();
    }

    bool ending_for_calling_thread() {
        const std::lock_guard lock(mutex_);
        return ending_for_this_thread();
    }

    // Whether the exit hook ran, whichever thread asks.
    bool ending() {
        const std::lock_guard lock(mutex_);
        return exiting_;
    }

    void add(runtime::Call* call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (ending_for_this_thread()) call->request_stop();
    }

    void remove(runtime::Call* call) noexcept {
        const std::lock_guard lock(mutex_);
        calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
    }

#if defined(VELKAR_TEST_HOOKS)
    void count_stopped() noexcept {
        const std::lock_guard lock(mutex_);
        ++stopped_;
    }

    // The calls running now, and the calls whose work ended at a stop point so far.
    std::pair<std::size_t, std::size_t> call_counts() {
        const std::lock_guard lock(mutex_);
        return {calls_.size(), stopped_};
    }
#endif

    // The exit hook's work: stops the running calls and waits for the threads working without
    // the lock to park or return to Python. False when it ran before.
    bool end(unsigned long finalising_thread) {
        std::unique_lock lock(mutex_);
        if (exiting_) return false;
        exiting_ = true;
        finaliser_ = finalising_thread;
        for (runtime::Call* call : calls_) call->request_stop();
        changed_.wait(lock, [&] { return working_ == 0 && reacquiring_ == 0; });
        return true;
    }

    // The main thread of the interpreter (the one its signal handlers run on); 0 until known.
    unsigned long main_thread = 0;

    // In a child made by fork() only the forking thread lives: none works or waits, no call runs.
    void reset_in_child() noexcept {
        new (&mutex_) std::mutex;
        new (&changed_) std::condition_variable;
        working_ = 0;
        reacquiring_ = 0;
        new (&calls_) std::vector<runtime::Call*>;  // the parent's list is left behind
        main_thread = 0;
    }

private:
    bool ending_for_this_thread() const { return exiting_ && PyThread_get_thread_ident() != finaliser_; }

    const std::int64_t interpreter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool exiting_ = false;
    unsigned long finaliser_ = 0;
    long working_ = 0;
    long reacquiring_ = 0;
    std::vector<runtime::Call*> calls_;
#if defined(VELKAR_TEST_HOOKS)
    std::size_t stopped_ = 0;
#endif
};

namespace {

// Every interpreter's Host, found by the interpreter's identifier (never reused). Hosts are never
// destroyed: threads parked at an interpreter's end still refer to theirs.
struct Hosts {
    std::mutex mutex;
    std::vector<Host*> all;
};

void reset_hosts_in_child() noexcept;

Hosts& hosts() { return runtime::process_wide<Hosts>(&reset_hosts_in_child); }

void reset_hosts_in_child() noexcept {
    Hosts& h = hosts();
    new (&h.mutex) std::mutex;
    for (Host* host : h.all) host->reset_in_child();
}

std::int64_t current_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()); }

Host* find_host(std::int64_t interpreter) {
    Hosts& h = hosts();
    const std::lock_guard lock(h.mutex);
    for (Host* host : h.all) {
        if (host->interpreter() == interpreter) return host;
    }
    return nullptr;
}

// The current interpreter's Host (with the interpreter lock held). Every call into the module
// comes through an interpreter that executed it, which made its Host.
Host* current_host() {
    const std::int64_t interpreter = current_interpreter();
    if (Host* host = find_host(interpreter)) return host;
    Hosts& h = hosts();
    const std::lock_guard lock(h.mutex);
    h.all.push_back(new Host(interpreter));
    return h.all.back();
}

PyObject* exit_hook(PyObject*, PyObject*) {
    Host* host = current_host();
    const unsigned long me = PyThread_get_thread_ident();
    // Waited for without the lock: the threads that finish their work may need it to return.
    PyThreadState* thread = PyEval_SaveThread();
    host->end(me);
    PyEval_RestoreThread(thread);
    Py_RETURN_NONE;
}

PyMethodDef exit_hook_def = {"_velkar_exit", &exit_hook, METH_NOARGS, nullptr};

// The identifier of the interpreter the process starts with.
constexpr std::int64_t kMainInterpreter = 0;

[[noreturn]] void park_forever() noexcept {
    for (;;) pause();
}

// Whether the calling thread may be the one that runs the interpreter's signal handlers: only the
// main thread of the main interpreter does. The module never imports threading for this (the
// thread that first imports it becomes the "main thread" of that interpreter, and a subinterpreter
// whose "main thread" is one of the host's threads cannot end): it reads the main thread from
// threading when the host imported it, and otherwise answers yes, which only costs the call a
// look at the signals now and then (they run on the main thread alone whoever asks).
bool on_main_thread(Host& host) {
    if (host.interpreter() != kMainInterpreter) return false;
    if (host.main_thread == 0) {
        PyRef name = PyRef::steal(PyUnicode_FromString("threading"));
        PyRef threading = name ? PyRef::steal(PyImport_GetModule(name.get())) : PyRef();
        PyRef thread = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
        PyRef ident = thread ? PyRef::steal(PyObject_GetAttrString(thread.get(), "ident")) : PyRef();
        const unsigned long main = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
        if (main == 0 || PyErr_Occurred()) {
            PyErr_Clear();
            return true;
        }
        host.main_thread = main;
    }
    return PyThread_get_thread_ident() == host.main_thread;
}

void raise_interpreter_ending() {
    PyErr_SetString(PyExc_RuntimeError, "the interpreter is shutting down");
    throw PyErrorSet{};
}

}  // namespace

#if defined(VELKAR_TEST_HOOKS)
std::pair<std::size_t, std::size_t> call_counts() { return current_host()->call_counts(); }
#endif

void refuse_waiting_once_ending() {
    if (current_host()->ending()) {
        PyErr_SetString(PyExc_RuntimeError, kInUseAtExitText);
        throw PyErrorSet{};
    }
}

int attach_host() {
    // The registry's fork handler is registered as the registry is made; asked again here (which
    // registers nothing twice) because only this call can tell the host that it failed.
    if (!runtime::on_fork_child(&reset_hosts_in_child)) {
        PyErr_SetString(PyExc_ImportError, "cannot register the fork handler");
        return -1;
    }
    const std::int64_t interpreter = current_interpreter();
    if (find_host(interpreter) != nullptr) return 0;  // executed again in this interpreter
    try {
        (void)current_host();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    PyRef hook = PyRef::steal(PyCFunction_NewEx(&exit_hook_def, nullptr, nullptr));
    if (!hook) return -1;
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return done ? 0 : -1;
}

GilRelease::GilRelease(Kind kind) : kind_(kind), host_(current_host()) {
    if (kind_ == Kind::work && !host_->begin_work()) raise_interpreter_ending();
    state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    if (!host_->before_reacquire(kind_ == Kind::work)) park_forever();
    PyEval_RestoreThread(state_);
    host_->after_reacquire();
}

bool GilRelease::run_signal_handlers() {
    if (host_->ending_for_calling_thread()) return true;
    // Run from the call's poll, which runs under an empty context (runtime::Call): what the
    // handlers allocate or call never lands in the work's arena or call.
    PyEval_RestoreThread(state_);
    const bool clear = PyErr_CheckSignals() == 0;
    state_ = PyEval_SaveThread();
    return clear;
}

StoppableCall::StoppableCall() : host_(current_host()) {
    on_main_thread_ = on_main_thread(*host_);
    host_->add(&call_);
}

StoppableCall::~StoppableCall() { host_->remove(&call_); }

#if defined(VELKAR_TEST_HOOKS)
void StoppableCall::note_stopped() noexcept { host_->count_stopped(); }
#else
void StoppableCall::note_stopped() noexcept {}
#endif

void StoppableCall::watch_signals(GilRelease& release) {
    release_ = &release;
    if (on_main_thread_) call_.set_poll(&StoppableCall::poll, this);
}

void StoppableCall::poll(void* raw) {
    auto& self = *static_cast<StoppableCall*>(raw);
    if (self.interrupted_ || self.release_ == nullptr) return;
    if (!self.release_->run_signal_handlers()) {
        self.interrupted_ = true;
        self.call_.request_stop();
    }
}

}  // namespace velkar
