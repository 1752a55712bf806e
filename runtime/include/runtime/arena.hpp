#pragma once

// Memory owned by one object rather than by the process's allocator.
//
// An Arena is a set of chunks mapped from the system for one owner (a dataset): what is
// allocated in it stays until the arena itself goes, and then every chunk is unmapped at once,
// so dropping the owner hands its memory straight back to the system, however the pieces were
// interleaved while it grew.
//
// The thread's current arena (ArenaScope, a member of the thread's context: context.hpp) decides
// where the allocations of ArenaAllocator go: into the current arena when there is one, onto the
// ordinary heap otherwise. Only the code that builds or changes a dataset sets it; code the call
// does not own (the poll, callbacks into the host) runs with none. Deallocation
// tells the two apart by address, so a container may hold pieces of both (a dataset edited
// after it was read), and freeing a piece of an arena costs nothing. Only types that use
// ArenaAllocator (the data model's texts, records, tables and lists) are affected; everything
// else a thread allocates inside a scope goes to the heap as usual.
//
// Lifetime rule: an arena must outlive every object allocated in it. Whoever owns the objects
// owns their arena too (shared, when objects of one arena end up with several owners).
//
// The executor hands the submitting thread's context, arena included, on to the parts it runs,
// so work split over the workers allocates where its caller does.
//
// A thread's first chunk of an arena is 4 KiB and each next one twice the size. Chunks up to
// 256 KiB are blocks of a pool shared by all arenas (a few large mappings kept for the process's
// life): a dropped arena hands their pages back to the system and their addresses to the next
// arenas, so thousands of small datasets add no mapping each. Larger chunks are mapped alone
// and unmapped with their arena. A thread that leaves an arena (its scope ends) leaves its place
// in the chunk with the arena, for the next thread or scope that allocates there.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class Arena;

namespace detail {
// The calling thread leaves arena (it stops being its current one): its place there is parked.
void leave_arena(Arena* arena) noexcept;
}  // namespace detail

class Arena {
public:
    Arena();
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // bytes, aligned to 8 (or to 16, alignment 16), from this arena on the calling thread.
    // Throws std::bad_alloc.
    void* allocate(std::size_t bytes, std::size_t alignment = 8);
    // Bytes of the chunks it holds (blocks of the pool and chunks mapped alone).
    std::size_t chunk_bytes() const;

private:
    friend struct ArenaProbe;  // the tests' view of the chunks (runtime/tests/arena_probe.hpp)
    friend void detail::leave_arena(Arena* arena) noexcept;

    struct Chunk {
        char* base;
        std::size_t size;
    };
    // Parked places in chunks: at most this many (the ones with the most room).
    static constexpr std::size_t kParked = 4;
    struct Parked;

    // A chunk of at least size bytes; size is set to what it holds.
    char* new_chunk(std::size_t& size);
    // Keeps a thread's place in a chunk of this arena (a Cursor) for the next that allocates here.
    void park(void* raw) noexcept;

    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::unique_ptr<Parked> parked_;
    const std::uint64_t id_;
};

// The calling thread's current arena, or null.
Arena* current_arena() noexcept;

// Makes arena the thread's current one for a scope (null: none), and restores the one before.
// The arena must outlive the scope.
class ArenaScope {
public:
    explicit ArenaScope(Arena* arena) noexcept;
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    Arena* previous_;
};

// Whether p lies in a chunk of some arena.
bool in_arena(const void* p) noexcept;

// Allocations of ArenaAllocator: from the current arena when there is one and the piece is
// small, otherwise from the heap; and their release (nothing for a piece of an arena).
void* arena_allocate(std::size_t bytes, std::size_t alignment);
void arena_deallocate(void* p, std::size_t bytes, std::size_t alignment) noexcept;

// A stateless allocator: every instance allocates where the thread's current arena says, and
// any instance frees what any other allocated, so containers and node handles move freely
// between owners.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() noexcept = default;
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(arena_allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { arena_deallocate(p, n * sizeof(T), alignof(T)); }
    template <class U>
    bool operator==(const ArenaAllocator<U>&) const noexcept {
        return true;
    }
};

// Text held where the current arena says. It reads as std::string_view and compares with
// std::string either way round (the operators below are found through the allocator's namespace).
using ArenaString = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;
using ArenaStrings = std::vector<ArenaString, ArenaAllocator<ArenaString>>;

inline bool operator==(const ArenaString& a, const std::string& b) noexcept {
    return std::string_view(a) == std::string_view(b);
}
inline std::strong_ordering operator<=>(const ArenaString& a, const std::string& b) noexcept {
    return std::string_view(a) <=> std::string_view(b);
}
inline bool operator==(const ArenaStrings& a, const std::vector<std::string>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

}  // namespace runtime
