#include "runtime/thread_state.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "runtime/arena.hpp"

namespace runtime::detail {

RUNTIME_THREAD_LOCAL ThreadStates* thread_states = nullptr;

namespace {

std::atomic<std::size_t> slots_claimed{0};

// At a thread's end: its objects are destroyed, last made first. One of them may make state
// again (the C library then calls this once more for the new table).
void destroy_thread_states(void* table) noexcept {
    auto* states = static_cast<ThreadStates*>(table);
    thread_states = nullptr;
    for (std::size_t slot = kThreadStateSlots; slot-- > 0;) {
        if (states->objects[slot] != nullptr) states->destroy[slot](states->objects[slot]);
    }
    delete states;
}

// The key whose destructor ends the threads' tables, made on first use (again after a failure:
// the system may have room for it later).
std::mutex key_mutex;
bool key_made = false;
pthread_key_t key;

pthread_key_t states_key() {
    const std::lock_guard lock(key_mutex);
    if (!key_made) {
        if (const int error = pthread_key_create(&key, &destroy_thread_states); error != 0) {
            if (error == ENOMEM) throw std::bad_alloc();
            throw std::system_error(error, std::generic_category(), "no thread-specific key for per-thread state");
        }
        key_made = true;
    }
    return key;
}

}  // namespace

std::size_t claim_thread_state_slot() noexcept {
    const std::size_t slot = slots_claimed.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kThreadStateSlots) {
        std::fputs("runtime: more kinds of thread state than kThreadStateSlots\n", stderr);
        std::abort();
    }
    return slot;
}

void* make_thread_state(std::size_t slot, void* (*make)(), void (*destroy)(void*) noexcept) {
    ThreadStates* states = thread_states;
    if (states == nullptr) {
        auto made = std::make_unique<ThreadStates>();
        if (pthread_setspecific(states_key(), made.get()) != 0) throw std::bad_alloc();
        states = thread_states = made.release();
    }
    // What the thread keeps outlives every call: none of it goes to the arena of the dataset the
    // caller is building.
    const ArenaScope heap(nullptr);
    void* object = make();
    states->objects[slot] = object;
    states->destroy[slot] = destroy;
    return object;
}

}  // namespace runtime::detail
