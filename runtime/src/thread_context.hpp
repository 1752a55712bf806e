#pragma once

// The thread's current context itself, for the runtime's own sources (everyone else goes through
// context.hpp): read on every allocation and stop point, so without a call in between.

#include "runtime/context.hpp"

namespace runtime::detail {

extern constinit thread_local Context thread_context;

}  // namespace runtime::detail
