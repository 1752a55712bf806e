#pragma once

// What a call's work needs besides its arguments, as one value.
//
// A Context is the call (its stop flag and budget), the arena its allocations go to, and a few
// opaque values of the libraries above (the validation's current file). The thread's current
// context is set only by scopes that restore what they replaced: CallScope, ArenaScope and
// ContextValue::Scope change one member each, ContextScope the whole. The executor takes the
// submitting thread's context when work is handed to it and installs it around each part it
// runs, so a part sees exactly what its submitter saw, on whichever thread it runs.
//
// Code the call does not own (the poll that runs the interpreter's signal handlers, any callback
// into the host) runs under an empty context (OutsideContext): no call, no arena, no extras. So
// what such code allocates never lands in the arena of the dataset being built, and a call it
// makes is a call of its own.

#include <array>
#include <cstddef>

namespace runtime {

class Arena;
class Call;

// The opaque values a context carries at most (each kind of value claims one slot).
inline constexpr std::size_t kContextSlots = 4;

struct Context {
    Call* call = nullptr;
    Arena* arena = nullptr;
    std::array<const void*, kContextSlots> values{};
};

// The calling thread's current context (empty outside any scope).
const Context& current_context() noexcept;

// Installs context as the thread's current one for a scope, and restores the one it replaced.
class ContextScope {
public:
    explicit ContextScope(const Context& context) noexcept;
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Context previous_;
};

// An empty context for a scope: for running code the call does not own.
class OutsideContext {
public:
    OutsideContext() noexcept : scope_(Context{}) {}

private:
    ContextScope scope_;
};

namespace detail {
// Claims one of the kContextSlots (at static initialisation); aborts when none is left.
std::size_t claim_context_slot() noexcept;
// Sets one member of the thread's context, returning what it held.
Call* exchange_call(Call* call) noexcept;
Arena* exchange_arena(Arena* arena) noexcept;
const void* exchange_value(std::size_t slot, const void* value) noexcept;
}  // namespace detail

// One kind of opaque value carried in the context: define one object per kind (at namespace
// scope), read it with get(), and set it for a scope with a Scope, which restores the value before.
template <class T>
class ContextValue {
public:
    ContextValue() noexcept : slot_(detail::claim_context_slot()) {}
    ContextValue(const ContextValue&) = delete;
    ContextValue& operator=(const ContextValue&) = delete;

    // The value in the thread's current context (null when none was set).
    const T* get() const noexcept { return static_cast<const T*>(current_context().values[slot_]); }

    class Scope {
    public:
        Scope(const ContextValue& kind, const T* value) noexcept
            : slot_(kind.slot_), previous_(detail::exchange_value(slot_, value)) {}
        ~Scope() { detail::exchange_value(slot_, previous_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::size_t slot_;
        const void* previous_;
    };

private:
    std::size_t slot_;
};

}  // namespace runtime
