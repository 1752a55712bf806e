/*
 * Keeps each thread's current context and swaps it, whole through ContextScope or one member at a
 * time through the exchange functions, which return the old value. Whenever the arena changes,
 * leave_arena gets the one left, after the switch.
 */
#include "runtime/context.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runtime/arena.hpp"
#include "runtime/thread_state.hpp"
#include "thread_context.hpp"

namespace runtime {

namespace detail {

RUNTIME_THREAD_LOCAL Context thread_context{};

namespace {
std::atomic<std::size_t> slots_claimed{0};
}  // namespace

std::size_t claim_context_slot() noexcept {
    // Relaxed is enough: callers need only distinct numbers, and the counter publishes no other
    // data.
    const std::size_t slot = slots_claimed.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kContextSlots) {
        std::fputs("runtime: more kinds of context value than kContextSlots\n", stderr);
        std::abort();
    }
    return slot;
}

Call* exchange_call(Call* call) noexcept { return std::exchange(thread_context.call, call); }

Arena* exchange_arena(Arena* arena) noexcept {
    Arena* previous = std::exchange(thread_context.arena, arena);
    if (previous != arena) leave_arena(previous);
    return previous;
}

// The slot is not checked here; it must come from claim_context_slot, which keeps it below
// kContextSlots.
const void* exchange_value(std::size_t slot, const void* value) noexcept {
    return std::exchange(thread_context.values[slot], value);
}

}  // namespace detail

const Context& current_context() noexcept { return detail::thread_context; }

ContextScope::ContextScope(const Context& context) noexcept
    : previous_(std::exchange(detail::thread_context, context)) {
    if (previous_.arena != context.arena) detail::leave_arena(previous_.arena);
}

ContextScope::~ContextScope() {
    // Read before the restore overwrites it; exchange_arena may have changed it since the
    // constructor.
    Arena* leaving = detail::thread_context.arena;
    detail::thread_context = previous_;
    if (leaving != previous_.arena) detail::leave_arena(leaving);
}

}  // namespace runtime
