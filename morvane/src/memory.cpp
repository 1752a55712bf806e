#include "morvane/memory.hpp"

// Any C library header defines __GLIBC__ when the C library is glibc.
#include <cstdlib>
#include <mutex>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace morvane {

void allocate_in_large_steps() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_TOP_PAD, 64 << 20); });
#endif
}

void give_back_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace morvane
