#pragma once

// The thread's current context itself, for the runtime's own sources (everyone else goes through
// context.hpp): read on every allocation and stop point, so without a call in between.

#include "runtime/context.hpp"
#include "runtime/thread_state.hpp"

namespace runtime::detail {

extern RUNTIME_THREAD_LOCAL Context thread_context;

}  // namespace runtime::detail
