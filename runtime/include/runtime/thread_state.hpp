#pragma once

// State a thread keeps between calls (scratch buffers, small caches), made on the heap.
//
// The module is loaded into its host at run time. The C library makes such a module's
// thread-local data on each thread's first use of it, and when that allocation fails it ends the
// process; there is no error to catch. So the libraries' own thread-local variables are few,
// trivially constructed and destroyed, and of the initial-exec model (RUNTIME_THREAD_LOCAL below): the
// C library then places them in the static block it keeps beside every thread, at load time, and
// no thread ever allocates them. That block has only a little room for modules loaded later, so
// everything larger a thread keeps is a ThreadState: an object on the heap that the thread makes
// on its first get(), where running out of memory is an ordinary std::bad_alloc, reached through
// one pointer. The thread's objects are destroyed when it ends (a thread-specific key's
// destructor: no registration per object, which could fail unseen).
//
// Define one ThreadState<T> per kind of state at namespace scope; get() gives the calling
// thread's T, made (value-initialised, under no arena: it outlives every call) when it has none.

#include <cstddef>

// Puts a thread-local variable into the static block (see above). Every thread-local variable
// of the libraries is declared with it, constinit and of a trivially destructible type.
#define RUNTIME_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) constinit thread_local

namespace runtime {

namespace detail {

// The kinds of ThreadState at most (each claims one slot).
inline constexpr std::size_t kThreadStateSlots = 8;

struct ThreadStates {
    void* objects[kThreadStateSlots] = {};
    void (*destroy[kThreadStateSlots])(void*) noexcept = {};
};

// The calling thread's objects (null before its first get()).
extern RUNTIME_THREAD_LOCAL ThreadStates* thread_states;

// Claims one of the slots (at static initialisation); aborts when none is left.
std::size_t claim_thread_state_slot() noexcept;

// Makes the calling thread's object of slot with make (and the thread's table of objects, when
// it has none yet), to be destroyed with destroy when the thread ends. Throws std::bad_alloc.
void* make_thread_state(std::size_t slot, void* (*make)(), void (*destroy)(void*) noexcept);

}  // namespace detail

template <class T>
class ThreadState {
public:
    ThreadState() noexcept : slot_(detail::claim_thread_state_slot()) {}
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    // The calling thread's object, made when it has none. Throws std::bad_alloc.
    T& get() const {
        if (detail::ThreadStates* states = detail::thread_states) {
            if (void* object = states->objects[slot_]) return *static_cast<T*>(object);
        }
        return *static_cast<T*>(detail::make_thread_state(slot_, &make, &destroy));
    }

private:
    static void* make() { return new T(); }
    static void destroy(void* object) noexcept { delete static_cast<T*>(object); }

    std::size_t slot_;
};

}  // namespace runtime
