#include "runtime/arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>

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
// A thread's chunks of one arena start at a granule and double up to kLargestChunk: a small
// dataset maps little, a large one makes few system calls.
constexpr std::size_t kChunk = kGranule;
constexpr std::size_t kLargestChunk = std::size_t{2} << 20;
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

// An arena's first bytes on a thread come from the heap: a small dataset (a file of a few
// objects, of which a process may hold thousands) then maps no chunk at all.
constexpr std::size_t kHeapFirst = std::size_t{64} << 10;

// The calling thread's current arena and where it allocates next in that arena's chunk.
struct ThreadArena {
    Arena* current = nullptr;
    std::uint64_t id = 0;  // the arena the cursor belongs to (ids are never reused)
    char* next = nullptr;
    char* end = nullptr;
    std::size_t from_heap = 0;        // bytes of that arena this thread took from the heap
    std::size_t next_chunk = kChunk;  // the size of this thread's next chunk of that arena
};

void* heap_allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

thread_local ThreadArena here;

}  // namespace

Arena::Arena() : id_(next_arena_id.fetch_add(1, std::memory_order_relaxed)) {}

Arena::~Arena() {
    for (const Chunk& chunk : chunks_) {
        unmark(chunk.base, chunk.size);
#ifdef RUNTIME_ARENA_ASAN
        __lsan_unregister_root_region(chunk.base, chunk.size);
        ASAN_UNPOISON_MEMORY_REGION(chunk.base, chunk.size);  // whatever is mapped here next starts clean
#endif
        ::munmap(chunk.base, chunk.size);
    }
}

std::size_t Arena::mapped_bytes() const {
    const std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const Chunk& chunk : chunks_) total += chunk.size;
    return total;
}

char* Arena::new_chunk(std::size_t at_least) {
    const std::size_t size = (at_least + kGranule - 1) & ~(kGranule - 1);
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
        const std::lock_guard lock(mutex_);
        chunks_.push_back({base, size});
    } catch (...) {
        unmark(base, size);
        ::munmap(base, size);
        throw;
    }
#ifdef RUNTIME_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(base, size);  // the address may have been a poisoned chunk before
    __lsan_register_root_region(base, size);
#endif
    return base;
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t n = (bytes + 7) & ~std::size_t{7};
    ThreadArena& t = here;
    if (t.id != id_) t = ThreadArena{t.current, id_, nullptr, nullptr, 0, kChunk};
    char* p = alignment > 8
                  ? reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(t.next) + 15) & ~std::uintptr_t{15})
                  : t.next;
    if (p != nullptr && p <= t.end && static_cast<std::size_t>(t.end - p) >= n) {
        t.next = p + n;
        return p;
    }
    if (t.from_heap < kHeapFirst) {
        t.from_heap += n;
        return heap_allocate(bytes, alignment);
    }
    const std::size_t size = std::max(n, t.next_chunk);
    char* chunk = new_chunk(size);
    t.next_chunk = std::min(t.next_chunk * 2, kLargestChunk);
    t.next = chunk + n;
    t.end = chunk + size;
    return chunk;
}

Arena* current_arena() noexcept { return here.current; }

ArenaScope::ArenaScope(Arena* arena) noexcept : previous_(here.current) { here.current = arena; }

ArenaScope::~ArenaScope() { here.current = previous_; }

bool in_arena(const void* p) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    if ((address >> kAddressBits) != 0) return false;
    const Region* region = regions[address >> kRegionBits].load(std::memory_order_acquire);
    if (region == nullptr) return false;
    const std::size_t granule = (address >> kGranuleBits) & (kGranulesPerRegion - 1);
    return ((region->words[granule >> 6].load(std::memory_order_acquire) >> (granule & 63)) & 1) != 0;
}

void* arena_allocate(std::size_t bytes, std::size_t alignment) {
    Arena* arena = here.current;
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
