#include "runtime/process_hooks.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace runtime {
namespace {

using Handler = void (*)() noexcept;

// Room for every handler the libraries register (a fixed table: nothing to allocate or destroy).
constexpr std::size_t kMaxHandlers = 8;

struct Hooks {
    std::array<std::atomic<Handler>, kMaxHandlers> handlers{};
    std::atomic<std::size_t> count{0};
    std::atomic<unsigned> generation{1};
    std::mutex adding;
    bool registered = false;  // the C library took the fork handler
};

void child_after_fork();

// Made, with the fork handler registered, on first use; never destroyed: forks may come at any
// time.
Hooks& hooks() {
    static Hooks* const instance = [] {
        auto* made = new Hooks;
        made->registered = pthread_atfork(nullptr, nullptr, &child_after_fork) == 0;
        return made;
    }();
    return *instance;
}

void child_after_fork() {
    Hooks& h = hooks();
    new (&h.adding) std::mutex;
    h.generation.fetch_add(1, std::memory_order_relaxed);
    const std::size_t count = h.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) h.handlers[i].load(std::memory_order_relaxed)();
}

}  // namespace

bool on_fork_child(Handler handler) noexcept {
    Hooks& h = hooks();
    if (!h.registered) return false;
    const std::lock_guard lock(h.adding);
    const std::size_t count = h.count.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        if (h.handlers[i].load(std::memory_order_relaxed) == handler) return true;
    }
    if (count == kMaxHandlers) return false;  // more handlers than the libraries plan for
    h.handlers[count].store(handler, std::memory_order_relaxed);
    h.count.store(count + 1, std::memory_order_release);
    return true;
}

unsigned process_generation() noexcept { return hooks().generation.load(std::memory_order_relaxed); }

}  // namespace runtime
