#pragma once

// The process hooks of the libraries, in one place. A child made by fork() has only the thread
// that forked: whatever counted other threads, or was locked by them, is reset there by the
// handlers registered here (once per process, run in registration order). Nothing waits at the
// fork itself.

namespace runtime {

// Runs handler in every child made by fork() from now on (once however often it is given). The
// handler must only reset plain state (no locks of others, no allocation it cannot lose). False
// when the C library refused to register the process's fork handler (out of memory).
bool on_fork_child(void (*handler)() noexcept) noexcept;

// 1 in the process that loaded the code, one more in each child made by fork().
unsigned process_generation() noexcept;

// The one T of the process, made on first use with reset_in_child registered to run in every
// child made by fork(), and never destroyed: threads and late destructors may use it until the
// process ends.
template <class T>
T& process_wide(void (*reset_in_child)() noexcept) {
    static T* const instance = [reset_in_child] {
        auto* made = new T;
        on_fork_child(reset_in_child);
        return made;
    }();
    return *instance;
}

}  // namespace runtime
