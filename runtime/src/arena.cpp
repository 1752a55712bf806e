#include "runtime/arena.hpp"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>

#include "runtime/process_hooks.hpp"
#include "thread_context.hpp"

// Under AddressSanitizer the chunks are scanned for pointers as heap blocks are (heap blocks that
// only a dataset's objects point to are not leaks), and freed pieces are poisoned: a piece used
// after it was freed is reported, as on the heap.
#if defined(__SANITIZE_ADDRESS__)
#define RUNTIME_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUNTIME_ARENA_ASAN 1
#endif
#endif
#ifdef RUNTIME_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace runtime {
namespace {

// Chunks are mapped in multiples of a granule, at granule-aligned addresses, so that one bit
// per granule tells arena memory from heap memory.
constexpr unsigned kGranuleBits = 18;  // 256 KiB
constexpr std::size_t kGranule = std::size_t{1} << kGranuleBits;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
// Larger pieces (big tables and lists) go to the heap, which maps them apart and unmaps them
// when they are freed: an arena keeps only pieces that fill its chunks densely.
constexpr std::size_t kLargestPiece = std::size_t{32} << 10;

// The granule table: one bit per granule of the 47-bit user address space, in regions of 4 GiB
// made on first use (2 KiB each, kept for the process's life).
constexpr unsigned kAddressBits = 47;
constexpr unsigned kRegionBits = 32;
constexpr std::size_t kRegions = std::size_t{1} << (kAddressBits - kRegionBits);
constexpr std::size_t kGranulesPerRegion = std::size_t{1} << (kRegionBits - kGranuleBits);

struct Region {
    std::atomic<std::uint64_t> words[kGranulesPerRegion / 64];
};

std::atomic<Region*> regions[kRegions];

Region* region_for(std::uintptr_t address) {
    std::atomic<Region*>& slot = regions[address >> kRegionBits];
    Region* region = slot.load(std::memory_order_acquire);
    if (region != nullptr) return region;
    auto* made = new Region{};  // zeroed
    if (slot.compare_exchange_strong(region, made, std::memory_order_acq_rel)) return made;
    delete made;  // another thread made it first
    return region;
}

// Marks a chunk's granules as arena memory; throws std::bad_alloc when a region of the table
// cannot be made (the granules marked so far stay marked: unmark them).
void mark(const char* base, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kGranule) {
        const auto address = reinterpret_cast<std::uintptr_t>(base + at);
        const std::size_t granule = (address >> kGranuleBits) & (kGranulesPerRegion - 1);
        region_for(address)->words[granule >> 6].fetch_or(std::uint64_t{1} << (granule & 63),
                                                          std::memory_order_release);
    }
}

// Marks a chunk's granules as not arena memory (any of them, marked or not).
void unmark(const char* base, std::size_t size) noexcept {
    for (std::size_t at = 0; at < size; at += kGranule) {
        const auto address = reinterpret_cast<std::uintptr_t>(base + at);
        Region* region = regions[address >> kRegionBits].load(std::memory_order_acquire);
        if (region == nullptr) continue;
        const std::size_t granule = (address >> kGranuleBits) & (kGranulesPerRegion - 1);
        region->words[granule >> 6].fetch_and(~(std::uint64_t{1} << (granule & 63)), std::memory_order_release);
    }
}

std::atomic<std::uint64_t> next_arena_id{1};

// A thread's first chunk of an arena is small, and each next one twice the size, up to
// kLargestChunk: a dataset of a few objects takes a few pages, a large one makes few system calls.
constexpr std::size_t kFirstChunk = std::size_t{4} << 10;
// Chunks up to a granule are blocks of the shared pool below; larger ones are mapped alone.
constexpr std::size_t kLargestPooled = kGranule;
constexpr std::size_t kBlockClasses = 7;  // 4 KiB to 256 KiB
// The pool maps regions of this size at first, twice the size each time, up to kLargestRegion.
constexpr std::size_t kFirstRegion = kGranule;
constexpr std::size_t kLargestRegion = std::size_t{32} << 20;

void* heap_allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

// Maps size bytes (a multiple of the granule) at a granule-aligned address, marked as arena
// memory. Throws std::bad_alloc.
char* map_marked(std::size_t size) {
    // Mapped with a granule to spare, then trimmed to a granule-aligned run.
    void* mapped = ::mmap(nullptr, size + kGranule, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* raw = static_cast<char*>(mapped);
    char* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + kGranule - 1) & ~(kGranule - 1));
    if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
    char* tail = base + size;
    if (tail < raw + size + kGranule) ::munmap(tail, static_cast<std::size_t>(raw + size + kGranule - tail));
    if ((reinterpret_cast<std::uintptr_t>(base) >> kAddressBits) != 0) {
        ::munmap(base, size);
        throw std::bad_alloc();  // beyond the table's reach (never seen with the default layout)
    }
    try {
        mark(base, size);
    } catch (...) {
        unmark(base, size);
        ::munmap(base, size);
        throw;
    }
    return base;
}

// A chunk mapped alone lies in a mapping with room to spare: a granule, to align it, and room
// for a guard of inaccessible pages at each end (see map_alone).
constexpr std::size_t kGuard = std::size_t{64} << 10;  // a multiple of any page size
constexpr std::size_t kSpare = kGranule + kGuard;

// Where the chunk lies in a mapping of its size + kSpare bytes: at the first granule-aligned
// address past the first guard, which leaves at least a page of guard after it.
char* chunk_in(char* mapping) {
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapping) + kGuard + kGranule - 1) &
                                   ~(kGranule - 1));
}

// Chunks from this size on are made accessible between guards (see map_alone).
constexpr std::size_t kGuardedFrom = std::size_t{4} << 20;

// A chunk mapped alone: size bytes (a multiple of the granule) at a granule-aligned address in a
// mapping of size + kSpare bytes (set in mapping), marked as arena memory. The mapping is kept
// whole rather than trimmed to the chunk: the unused ends take no memory, and a chunk costs one or
// two system calls rather than three or four, each of which holds the process's address-space
// lock. Of a large chunk (the ones a large decode fills, many threads at once), only the chunk is
// made accessible, so that it never lies next to another writable mapping: the system would join
// the two into one, and while it does, the page faults of every thread filling its chunk in the
// joined mapping wait for the address-space lock (one thread's new chunk held up all the others).
// Smaller chunks are mapped writable whole, and may be joined: a mapping of their own each would
// count against the process's limit on mappings, which thousands of small datasets would reach.
// Throws std::bad_alloc.
char* map_alone(std::size_t size, char*& mapping) {
    const bool guarded = size >= kGuardedFrom;
    void* mapped = ::mmap(nullptr, size + kSpare, guarded ? PROT_NONE : PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    mapping = static_cast<char*>(mapped);
    char* base = chunk_in(mapping);
    if ((reinterpret_cast<std::uintptr_t>(base + size) >> kAddressBits) != 0 ||
        (guarded && ::mprotect(base, size, PROT_READ | PROT_WRITE) != 0)) {
        ::munmap(mapping, size + kSpare);
        throw std::bad_alloc();  // beyond the table's reach (never seen with the default layout), or no room
    }
    try {
        mark(base, size);
    } catch (...) {
        unmark(base, size);
        ::munmap(mapping, size + kSpare);
        throw;
    }
    return base;
}

// The blocks that small chunks are: carved from a few large regions that stay mapped for the
// process's life, so that thousands of small datasets add no mapping each. A dropped arena's
// blocks are handed back to the system (MADV_DONTNEED: the pages go, the mapping stays) and kept
// for the next arenas.
class BlockPool {
public:
    // A block of kFirstChunk << block_class at least (block_class is set to the one taken: a
    // spare larger block serves before a new region is mapped). Throws std::bad_alloc.
    char* take(std::size_t& block_class) {
        const std::lock_guard lock(mutex_);
        for (std::size_t c = block_class; c < kBlockClasses; ++c) {
            std::vector<char*>& spare = free_[c];
            if (spare.empty()) continue;
            char* block = spare.back();
            spare.pop_back();
            block_class = c;
            return block;
        }
        const std::size_t size = kFirstChunk << block_class;
        if (static_cast<std::size_t>(end_ - next_) < size) {
            std::size_t region = std::max(next_region_, size);
            char* base = nullptr;
            try {
                base = map_marked(region);
            } catch (const std::bad_alloc&) {
                // Short of address space: a region of one granule, if that fits.
                if (region == kGranule) throw;
                region = kGranule;
                base = map_marked(region);
            }
            next_region_ = std::min(next_region_ * 2, kLargestRegion);
            // The old region's rest, in blocks as large as fit (all sizes are multiples of the smallest).
            try {
                for (std::size_t c = kBlockClasses; c-- > 0;) {
                    while (static_cast<std::size_t>(end_ - next_) >= (kFirstChunk << c)) {
                        free_[c].push_back(next_);
                        next_ += kFirstChunk << c;
                    }
                }
            } catch (const std::bad_alloc&) {
                // No room to list the rest: it stays unused.
            }
            next_ = base;
            end_ = base + region;
        }
        char* block = next_;
        next_ += size;
        return block;
    }

    // Takes a block back once its arena is gone. Never throws.
    void give(char* block, std::size_t block_class) noexcept {
        ::madvise(block, kFirstChunk << block_class, MADV_DONTNEED);
        const std::lock_guard lock(mutex_);
        try {
            free_[block_class].push_back(block);
        } catch (const std::bad_alloc&) {
            // No room to list it: it stays unused (its pages were handed back all the same).
        }
    }

    // In a child made by fork(), the lock may have been held by a thread that is not there.
    void reset_lock() noexcept { new (&mutex_) std::mutex; }

private:
    std::mutex mutex_;
    char* next_ = nullptr;  // the untaken rest of the newest region
    char* end_ = nullptr;
    std::size_t next_region_ = kFirstRegion;
    std::vector<char*> free_[kBlockClasses];
};

void reset_pool_in_child() noexcept;

// Never destroyed: an arena may be dropped at the process's end.
BlockPool& block_pool() { return process_wide<BlockPool>(&reset_pool_in_child); }

void reset_pool_in_child() noexcept { block_pool().reset_lock(); }

// The class of the smallest block that holds at_least bytes (at_least <= kLargestPooled).
std::size_t block_class_for(std::size_t at_least) {
    std::size_t c = 0;
    while ((kFirstChunk << c) < at_least) ++c;
    return c;
}

// What a small dataset holds beside its arena (its header, lists made by the standard allocator,
// pieces too large for a chunk) is on the heap, between the pieces of others: once thousands of
// them are dropped, the C library's heap is mostly free space it does not hand back by itself.
// So once small arenas of this many bytes in all are gone, the heap's free pages are handed back.
constexpr std::size_t kPooledBytesPerTrim = std::size_t{32} << 20;

std::atomic<std::size_t> pooled_since_trim{0};

void heap_released_now_and_then(std::size_t pooled) noexcept {
#if defined(__GLIBC__)
    if (pooled_since_trim.fetch_add(pooled, std::memory_order_relaxed) + pooled < kPooledBytesPerTrim) return;
    pooled_since_trim.store(0, std::memory_order_relaxed);
    ::malloc_trim(0);
#else
    static_cast<void>(pooled);
#endif
}

// Where the calling thread allocates next in an arena, and the size of its next chunk there.
struct Cursor {
    char* next = nullptr;
    char* end = nullptr;
    std::size_t next_chunk = kFirstChunk;
    std::size_t room() const { return static_cast<std::size_t>(end - next); }
};

struct ThreadArena {
    std::uint64_t id = 0;  // the arena the cursor belongs to (ids are never reused)
    Cursor cursor;
};

RUNTIME_THREAD_LOCAL ThreadArena here{};

}  // namespace

struct Arena::Parked {
    Cursor cursors[kParked];
    std::size_t count = 0;
};

Arena::Arena() : parked_(new Parked), id_(next_arena_id.fetch_add(1, std::memory_order_relaxed)) {}

Arena::~Arena() {
    std::size_t pooled = 0;
    for (const Chunk& chunk : chunks_) {
        // A chunk mapped alone is held as its whole mapping (see map_alone).
        const bool alone = chunk.size > kLargestPooled;
        char* const base = alone ? chunk_in(chunk.base) : chunk.base;
        const std::size_t size = alone ? chunk.size - kSpare : chunk.size;
#ifdef RUNTIME_ARENA_ASAN
        __lsan_unregister_root_region(base, size);
#endif
        if (!alone) {
#ifdef RUNTIME_ARENA_ASAN
            ASAN_POISON_MEMORY_REGION(base, size);  // a piece read after its arena went is reported
#endif
            block_pool().give(base, block_class_for(size));
            pooled += size;
            continue;
        }
        unmark(base, size);
#ifdef RUNTIME_ARENA_ASAN
        ASAN_UNPOISON_MEMORY_REGION(base, size);  // whatever is mapped here next starts clean
#endif
        ::munmap(chunk.base, chunk.size);
    }
    if (pooled != 0) heap_released_now_and_then(pooled);
}

std::size_t Arena::chunk_bytes() const {
    const std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const Chunk& chunk : chunks_) total += chunk.size;
    return total;
}

char* Arena::new_chunk(std::size_t& size) {
    char* base = nullptr;
    if (size <= kLargestPooled) {
        std::size_t block_class = block_class_for(size);
        base = block_pool().take(block_class);
        size = kFirstChunk << block_class;
        try {
            const std::lock_guard lock(mutex_);
            chunks_.push_back({base, size});
        } catch (...) {
            block_pool().give(base, block_class);
            throw;
        }
    } else {
        size = (size + kGranule - 1) & ~(kGranule - 1);
        char* mapping = nullptr;
        base = map_alone(size, mapping);
        try {
            const std::lock_guard lock(mutex_);
            chunks_.push_back({mapping, size + kSpare});
        } catch (...) {
            unmark(base, size);
            ::munmap(mapping, size + kSpare);
            throw;
        }
    }
#ifdef RUNTIME_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(base, size);  // the address may have been a poisoned chunk before
    __lsan_register_root_region(base, size);
#endif
    return base;
}

void Arena::park(void* raw) noexcept {
    const Cursor& cursor = *static_cast<const Cursor*>(raw);
    const std::lock_guard lock(mutex_);
    Parked& parked = *parked_;
    if (parked.count < kParked) {
        parked.cursors[parked.count++] = cursor;
        return;
    }
    // Full: the cursor with the least room left gives way.
    Cursor* least = std::min_element(parked.cursors, parked.cursors + kParked,
                                     [](const Cursor& a, const Cursor& b) { return a.room() < b.room(); });
    if (least->room() < cursor.room()) *least = cursor;
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t n = (bytes + 7) & ~std::size_t{7};
    ThreadArena& t = here;
    if (t.id != id_) {
        // Start where a thread that left this arena stopped, with the most room, else afresh.
        t.id = id_;
        t.cursor = Cursor{};
        const std::lock_guard lock(mutex_);
        Parked& parked = *parked_;
        if (parked.count != 0) {
            Cursor* most = std::max_element(parked.cursors, parked.cursors + parked.count,
                                            [](const Cursor& a, const Cursor& b) { return a.room() < b.room(); });
            t.cursor = *most;
            *most = parked.cursors[--parked.count];
        } else if (!chunks_.empty() && chunks_.back().size > kLargestPooled) {
            // A thread new to a large arena (the parts of a large file, each decoded by whichever
            // thread is free) starts with chunks the size of the arena's latest rather than
            // doubling up from the smallest again: a few mappings per part instead of a dozen,
            // each of which holds the address-space lock against every thread's page faults.
            t.cursor.next_chunk = std::min(chunks_.back().size - kSpare, kLargestChunk);
        }
    }
    Cursor& c = t.cursor;
    char* p = alignment > 8
                  ? reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(c.next) + 15) & ~std::uintptr_t{15})
                  : c.next;
    if (p != nullptr && p <= c.end && static_cast<std::size_t>(c.end - p) >= n) {
        c.next = p + n;
        return p;
    }
    std::size_t size = std::max(n, c.next_chunk);
    char* chunk = new_chunk(size);
    c.next_chunk = std::min(c.next_chunk * 2, kLargestChunk);
    c.next = chunk + n;
    c.end = chunk + size;
    return chunk;
}

namespace detail {

void leave_arena(Arena* arena) noexcept {
    ThreadArena& t = here;
    if (arena == nullptr || t.id != arena->id_) return;
    t.id = 0;
    // Parked even when its chunk is nearly full: it carries the size of the thread's next chunk.
    if (t.cursor.next != nullptr) arena->park(&t.cursor);
}

}  // namespace detail

Arena* current_arena() noexcept { return detail::thread_context.arena; }

ArenaScope::ArenaScope(Arena* arena) noexcept : previous_(detail::exchange_arena(arena)) {}

ArenaScope::~ArenaScope() { detail::exchange_arena(previous_); }

bool in_arena(const void* p) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    if ((address >> kAddressBits) != 0) return false;
    const Region* region = regions[address >> kRegionBits].load(std::memory_order_acquire);
    if (region == nullptr) return false;
    const std::size_t granule = (address >> kGranuleBits) & (kGranulesPerRegion - 1);
    return ((region->words[granule >> 6].load(std::memory_order_acquire) >> (granule & 63)) & 1) != 0;
}

void* arena_allocate(std::size_t bytes, std::size_t alignment) {
    Arena* arena = detail::thread_context.arena;
    if (arena != nullptr && bytes <= kLargestPiece && alignment <= 16) return arena->allocate(bytes, alignment);
    return heap_allocate(bytes, alignment);
}

void arena_deallocate(void* p, std::size_t bytes, std::size_t alignment) noexcept {
    if (p == nullptr) return;
    if (in_arena(p)) {
#ifdef RUNTIME_ARENA_ASAN
        ASAN_POISON_MEMORY_REGION(p, bytes);
#else
        static_cast<void>(bytes);
#endif
        return;
    }
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        ::operator delete(p, std::align_val_t(alignment));
    } else {
        ::operator delete(p);
    }
}

}  // namespace runtime
