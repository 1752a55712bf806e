#include "runtime/executor.hpp"

#include <link.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "cpu_limits.hpp"
#include "runtime/context.hpp"
#include "runtime/process_hooks.hpp"
#include "runtime/thread_state.hpp"

namespace runtime {
namespace {

// A waiting caller wakes this often to run its call's poll.
constexpr auto kWaitSlice = kPollInterval;

struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<detail::Work>> queue;
    std::size_t workers = 0;  // running in this process
};

void reset_in_child() noexcept;

// Never destroyed: workers wait on it until the process ends.
Pool& pool() { return process_wide<Pool>(&reset_in_child); }

// In a child made by fork() no worker exists. What was queued is left behind unrun (and its
// memory with it): a part of a job waits for no worker, a task is run by whoever waits for it,
// and leftovers to free are not worth the child's time.
void reset_in_child() noexcept {
    Pool& p = pool();
    new (&p.mutex) std::mutex;
    new (&p.ready) std::condition_variable;
    new (&p.queue) std::deque<std::shared_ptr<detail::Work>>;
    p.workers = 0;
}

// Threads make their thread-local blocks (prepare_thread) one at a time, and not while workers
// are being started: the room a thread hands back just before its block is made is then not
// taken by another of ours (when memory has run out, threads without an allocator cache of their
// own share its free pieces). A plain mutex (trivially destroyed: workers may prepare until the
// process ends), reset in a child made by fork(), where a thread that held it is not there.
constinit std::mutex preparing_mutex;

void reset_preparing_in_child() noexcept { new (&preparing_mutex) std::mutex; }

[[maybe_unused]] const bool preparing_reset_in_child = on_fork_child(&reset_preparing_in_child);

// What the workers started together tell the thread that starts them: how many could make their
// thread's state (and wait for work) and how many could not (and have ended).
struct Starting {
    std::mutex mutex;
    std::condition_variable told;
    std::size_t ready = 0;
    std::size_t failed = 0;
};

void worker_main(Starting* starting) noexcept {
    const bool ready = prepare_thread();
    {
        // Told under the lock: once the starter sees the count, it may leave, and starting with it.
        const std::lock_guard lock(starting->mutex);
        ++(ready ? starting->ready : starting->failed);
        starting->told.notify_one();
    }
    if (!ready) return;  // it has taken no work: the others, or the callers, do it
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        p.ready.wait(lock, [&] { return !p.queue.empty(); });
        std::shared_ptr<detail::Work> work = std::move(p.queue.front());
        p.queue.pop_front();
        lock.unlock();
        work->run();
        work.reset();  // the last reference to leftovers frees them here, off the lock
        lock.lock();
    }
}

// Starts the workers when none runs (again after a refusal, so that a process that once had no
// room for threads gets them when it has), and counts those that could make their thread's state
// (a thread that starts when memory has run out cannot, and ends at once). Called with the pool's
// mutex held.
void start_workers(Pool& p) {
    if (p.workers != 0) return;
    const std::size_t wanted = hardware_threads();
    // The starting state is made anew for each start (a fork's child starts workers of its own) in
    // storage of its own: on the starter's stack its mutex would share an address with mutexes of
    // later frames, which the thread sanitizer, never told that a std::mutex ended, takes for one.
    alignas(Starting) static unsigned char storage[sizeof(Starting)];
    Starting& starting = *new (storage) Starting();
    std::size_t started = 0;
    {
        // The workers make their thread-local blocks once every one is started: starting a
        // thread allocates, and must not take the room a worker has just handed back for its block.
        const std::lock_guard preparing(preparing_mutex);
        for (; started < wanted; ++started) {
            try {
                std::thread(&worker_main, &starting).detach();
            } catch (const std::system_error&) {
                break;  // the system refuses more threads: the ones started do the work
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }
    std::unique_lock lock(starting.mutex);
    starting.told.wait(lock, [&] { return starting.ready + starting.failed == started; });
    p.workers = starting.ready;
    lock.unlock();
    starting.~Starting();
}

// A loop shared by the caller and the workers that take one of its queue entries.
class ForJob final : public detail::Work {
public:
    ForJob(std::size_t count, void (*body)(void*, std::size_t), void* context, const Context& submitter)
        : count_(count), body_(body), context_(context), submitter_(submitter) {}

    // Runs indexes until none is left or a part failed.
    void drain() noexcept {
        for (;;) {
            if (failed_.load(std::memory_order_relaxed)) return;
            const std::size_t i = next_.fetch_add(1);
            if (i >= count_) return;
            try {
                if (submitter_.call != nullptr && submitter_.call->stop_requested()) throw Stopped();
                body_(context_, i);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
    }

    void run() noexcept override {
        // Counted before looking for an index: the caller returns only when no index is left and
        // no helper is counted, so a helper that finds an index finds the caller still waiting.
        active_.fetch_add(1);
        if (next_.load() < count_) {
            const ContextScope scope(submitter_);
            drain();
        }
        const std::lock_guard lock(mutex_);
        if (active_.fetch_sub(1) == 1) idle_.notify_all();
    }

    // The caller's side: waits for the helpers inside a part, running its call's poll meanwhile.
    void wait_for_helpers() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (idle_.wait_for(lock, kWaitSlice, [&] { return active_.load() == 0; })) return;
            }
            if (submitter_.call != nullptr) {
                try {
                    submitter_.call->poll_now();
                } catch (...) {
                    fail(std::current_exception());
                }
            }
        }
    }

    // Once every helper has left the job: the failure goes to the caller, which alone then holds
    // the exception (the job itself may be freed later on a worker).
    void rethrow_failure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void fail(std::exception_ptr error) noexcept {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(error);
        failed_.store(true, std::memory_order_relaxed);
    }

    const std::size_t count_;
    void (*const body_)(void*, std::size_t);
    void* const context_;
    const Context submitter_;  // installed around the parts a helper runs
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> active_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::exception_ptr failure_;
};

// Frees what it holds when a worker runs it (or when it is dropped unrun).
class Release final : public detail::Work {
public:
    explicit Release(std::shared_ptr<void> held) : held_(std::move(held)) {}
    void run() noexcept override { held_.reset(); }

private:
    std::shared_ptr<void> held_;
};

// The thread-local blocks the C library makes on a thread's first use of them: those of the
// libraries loaded with dlopen (the C++ runtime's exception storage, the regular expression
// library's), whereas the blocks of the program's own libraries and of this module (built to
// need none of that kind) come with the thread. Listed as the module is loaded, before any
// thread can be inside it (a fork child then finds the list made): every loaded object with
// thread-local data, by its module id, with what the C library asks malloc for when it makes
// the block (the block alone when malloc's alignment suffices, else with room to align it).
struct TlsModule {
    std::size_t id;
    std::size_t request;
};
struct TlsModules {
    std::array<TlsModule, 64> items{};
    std::size_t count = 0;
};

const TlsModules tls_modules = [] {
    TlsModules found;
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            auto& f = *static_cast<TlsModules*>(data);
            if (object->dlpi_tls_modid == 0 || f.count == f.items.size()) return 0;
            for (std::size_t i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = object->dlpi_phdr[i];
                if (header.p_type != PT_TLS) continue;
                const std::size_t bytes = header.p_align <= alignof(std::max_align_t) ? header.p_memsz
                                                                                      : header.p_memsz + header.p_align;
                f.items[f.count++] = {object->dlpi_tls_modid, std::max<std::size_t>(bytes, 1)};
            }
            return 0;
        },
        &found);
    return found;
}();

}  // namespace

}  // namespace runtime

// The C library's entry that finds (and on first use makes) the calling thread's block of a
// module: the argument is the module id and an offset in the block.
extern "C" void* __tls_get_addr(void* index);

namespace runtime {
namespace {

// Makes the calling thread's block of module `id` if it has none. The C library ends the
// process when it cannot, so room of the size it asks for is taken first; when there is none
// nothing is made and false is returned. Otherwise the room is handed back just before the
// block is made, and the allocator serves that request from it (it hands a thread back the
// piece of that size freed last).
bool make_tls_block(const TlsModule& module) noexcept {
    void* room = std::malloc(module.request);
    if (room == nullptr) return false;
    std::free(room);
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
    struct {
        unsigned long module;
        unsigned long offset;
    } index{module.id, 0};
    static_cast<void>(__tls_get_addr(&index));
#endif
    return true;
}

}  // namespace

// The C library makes a module's thread-local block on a thread's first use of it and ends the
// process when that allocation fails: so every such block is made here first, where running out
// only leaves the thread unprepared.
bool prepare_thread() noexcept {
    RUNTIME_THREAD_LOCAL bool prepared = false;
    if (prepared) return true;
    {
        const std::lock_guard lock(preparing_mutex);
        for (std::size_t i = 0; i < tls_modules.count; ++i) {
            if (!make_tls_block(tls_modules.items[i])) return false;
        }
    }
    try {
        throw Stopped();  // whatever the C++ runtime makes on a thread's first throw
    } catch (const Stopped&) {
    }
    prepared = true;
    return true;
}

std::size_t hardware_threads() noexcept {
    static const std::size_t count = detail::usable_cpus();
    return count;
}

std::size_t available_workers() noexcept {
    Pool& p = pool();
    const std::lock_guard lock(p.mutex);
    start_workers(p);
    return p.workers;
}

namespace detail {

bool submit(const std::shared_ptr<Work>& work, std::size_t copies) {
    if (copies == 0) return true;
    Pool& p = pool();
    {
        const std::lock_guard lock(p.mutex);
        start_workers(p);
        if (p.workers == 0) return false;
        for (std::size_t i = 0; i < copies; ++i) p.queue.push_back(work);
    }
    if (copies == 1) {
        p.ready.notify_one();
    } else {
        p.ready.notify_all();
    }
    return true;
}

void parallel_for(std::size_t count, std::size_t threads, void (*body)(void*, std::size_t), void* context) {
    if (count == 0) return;
    Call* call = current_call();
    const std::size_t helpers = std::min(threads_or_budget(threads), count) - 1;
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            if (call != nullptr && call->stop_requested()) throw Stopped();
            body(context, i);
        }
        return;
    }
    const auto job = std::make_shared<ForJob>(count, body, context, current_context());
    try {
        submit(job, helpers);
    } catch (const std::bad_alloc&) {
        // No room to queue helpers: this thread does all of it.
    }
    job->drain();
    job->wait_for_helpers();
    job->rethrow_failure();
}

}  // namespace detail

class Task::State final : public detail::Work {
public:
    State(std::function<void()> work, const Context& submitter) : work_(std::move(work)), submitter_(submitter) {}

    bool claim() noexcept {
        int expected = kQueued;
        return phase_.compare_exchange_strong(expected, kRunning);
    }
    bool drop() noexcept {
        int expected = kQueued;
        if (!phase_.compare_exchange_strong(expected, kDropped)) return false;
        work_ = nullptr;
        return true;
    }
    void execute() noexcept {
        {
            const ContextScope scope(submitter_);
            try {
                work_();
            } catch (...) {
                error_ = std::current_exception();
            }
            work_ = nullptr;
        }
        {
            const std::lock_guard lock(mutex_);
            phase_.store(kDone);
        }
        ended_.notify_all();
    }
    void run() noexcept override {
        if (claim()) execute();
    }
    // Waits for a begun task's end, running the call's poll meanwhile on its own thread (a
    // failing poll stops the call; the task's end is still waited for).
    void wait_for_end() noexcept {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (ended_.wait_for(lock, kWaitSlice, [&] { return phase_.load() == kDone; })) return;
            }
            if (submitter_.call != nullptr) {
                try {
                    submitter_.call->poll_now();
                } catch (...) {
                    submitter_.call->request_stop();
                }
            }
        }
    }
    bool done() const noexcept { return phase_.load() >= kDone; }
    // The work's exception, handed to the waiter once (so that it alone holds it).
    std::exception_ptr take_error() noexcept { return std::exchange(error_, nullptr); }

private:
    static constexpr int kQueued = 0;
    static constexpr int kRunning = 1;
    static constexpr int kDone = 2;
    static constexpr int kDropped = 3;

    std::function<void()> work_;
    const Context submitter_;  // installed around the work, on whichever thread runs it
    std::atomic<int> phase_{kQueued};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::exception_ptr error_;
};

Task::Task(std::function<void()> work) : state_(std::make_shared<State>(std::move(work), current_context())) {
    try {
        detail::submit(state_);
    } catch (const std::bad_alloc&) {
        // Not queued: the first wait runs it.
    }
}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        drop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Task::~Task() { drop(); }

void Task::drop() noexcept {
    if (state_ == nullptr) return;
    if (!state_->drop()) state_->wait_for_end();  // begun: wait for its end
    state_.reset();
}

void Task::wait() {
    if (state_ == nullptr) return;
    if (state_->claim()) {
        state_->execute();
    } else {
        state_->wait_for_end();
    }
    if (std::exception_ptr error = state_->take_error()) std::rethrow_exception(error);
}

bool Task::done() const noexcept { return state_ == nullptr || state_->done(); }

void release_later(std::shared_ptr<void> leftovers) noexcept {
    try {
        if (detail::submit(std::make_shared<Release>(std::move(leftovers)))) return;
    } catch (const std::bad_alloc&) {
        // No room to queue it: freed here.
    }
    leftovers.reset();
}

}  // namespace runtime
