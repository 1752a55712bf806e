#include "runtime/arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.hpp"
#include "arena_probe.hpp"

namespace {

using runtime::Arena;
using runtime::ArenaAllocator;
using runtime::ArenaScope;
using runtime::in_arena;

// Enough small pieces to fill several chunks.
constexpr std::size_t kPieces = 20000;
constexpr std::size_t kPieceBytes = 40;
// A thread's first chunk of an arena.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;

std::vector<char*> allocate_pieces(std::size_t count, std::size_t bytes) {
    ArenaAllocator<char> alloc;
    std::vector<char*> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        char* p = alloc.allocate(bytes);
        std::memset(p, static_cast<int>(i & 0x7F), bytes);
        pieces.push_back(p);
    }
    return pieces;
}

void free_pieces(const std::vector<char*>& pieces, std::size_t bytes) {
    ArenaAllocator<char> alloc;
    for (char* p : pieces) alloc.deallocate(p, bytes);
}

TEST(Arena, PiecesGoWhereTheThreadsCurrentArenaSaysAndAnyOfThemIsFreedAlike) {
    // Outside any scope: the heap.
    const std::vector<char*> heap = allocate_pieces(100, kPieceBytes);
    EXPECT_TRUE(std::none_of(heap.begin(), heap.end(), [](char* p) { return in_arena(p); }));
    std::vector<char*> mixed;
    auto arena = std::make_unique<Arena>();
    {
        const ArenaScope scope(arena.get());
        mixed = allocate_pieces(kPieces, kPieceBytes);
        // A large piece is the heap's even in a scope.
        ArenaAllocator<char> alloc;
        char* large = alloc.allocate(std::size_t{1} << 20);
        EXPECT_FALSE(in_arena(large));
        alloc.deallocate(large, std::size_t{1} << 20);
    }
    // Every small piece came from the arena's chunks, which hold them densely.
    EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](char* p) { return in_arena(p); }));
    const std::size_t chunks = runtime::ArenaProbe::chunk_bytes(*arena);
    EXPECT_GE(chunks, kPieces * kPieceBytes);
    EXPECT_LE(chunks, 2 * kPieces * kPieceBytes + (std::size_t{2} << 20));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        ASSERT_EQ(mixed[i][0], static_cast<char>(i & 0x7F)) << i;  // no two pieces overlap
        ASSERT_EQ(mixed[i][kPieceBytes - 1], static_cast<char>(i & 0x7F)) << i;
    }
    // Freeing tells the two apart: the heap's go back to the heap, the arena's stay until it goes.
    free_pieces(heap, kPieceBytes);
    free_pieces(mixed, kPieceBytes);
    // Once it goes, its first chunks (blocks of the shared pool) stay arena memory for the next
    // arenas, and its last one, larger than any block, is unmapped.
    arena.reset();
    EXPECT_TRUE(in_arena(mixed.front()));
    EXPECT_FALSE(in_arena(mixed.back()));
}

TEST(Arena, ScopesNestAndRestoreTheArenaBefore) {
    Arena a, b;
    EXPECT_EQ(runtime::current_arena(), nullptr);
    {
        const ArenaScope outer(&a);
        EXPECT_EQ(runtime::current_arena(), &a);
        {
            const ArenaScope inner(&b);
            EXPECT_EQ(runtime::current_arena(), &b);
            const ArenaScope none(nullptr);
            EXPECT_EQ(runtime::current_arena(), nullptr);
        }
        EXPECT_EQ(runtime::current_arena(), &a);
    }
    EXPECT_EQ(runtime::current_arena(), nullptr);
}

TEST(Arena, ThreadsAllocateInOneArenaAtOnceAndArenasKeepApart) {
    Arena shared, other;
    constexpr int kThreads = 8;
    std::vector<std::vector<char*>> pieces(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ArenaScope scope(t % 2 == 0 ? &shared : &other);
            pieces[t] = allocate_pieces(kPieces, kPieceBytes);
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<char*> all;
    for (const auto& mine : pieces) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i] - all[i - 1], 40) << "pieces overlap";
    EXPECT_GE(runtime::ArenaProbe::chunk_bytes(shared), 4 * kPieces * kPieceBytes);
    EXPECT_GE(runtime::ArenaProbe::chunk_bytes(other), 4 * kPieces * kPieceBytes);
    for (const auto& mine : pieces) free_pieces(mine, kPieceBytes);
}

TEST(Arena, TheExecutorsPartsAllocateWhereTheirCallerDoes) {
    Arena arena;
    const ArenaScope scope(&arena);
    std::vector<runtime::Arena*> seen(64, nullptr);
    runtime::parallel_for(seen.size(), 0, [&](std::size_t i) { seen[i] = runtime::current_arena(); });
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](runtime::Arena* a) { return a == &arena; }));
    runtime::Arena* in_task = nullptr;
    runtime::Task task([&] { in_task = runtime::current_arena(); });
    task.wait();
    EXPECT_EQ(in_task, &arena);
}

TEST(Arena, ASmallArenaTakesAFewPagesAndItsBlocksServeTheNextArenas) {
    // A dataset of a few objects: one small block, and the same addresses again once it is gone.
    const char* first = nullptr;
    {
        Arena small;
        const ArenaScope scope(&small);
        first = static_cast<const char*>(runtime::arena_allocate(100, 8));
        EXPECT_TRUE(in_arena(first));
        EXPECT_EQ(runtime::ArenaProbe::chunks(small), 1u);
    }
    EXPECT_TRUE(in_arena(first));  // the pool keeps the block's addresses (not its pages)
    std::vector<std::unique_ptr<Arena>> many;
    std::vector<const char*> starts;
    for (int i = 0; i < 64; ++i) {
        many.push_back(std::make_unique<Arena>());
        const ArenaScope scope(many.back().get());
        starts.push_back(static_cast<const char*>(runtime::arena_allocate(100, 8)));
        EXPECT_EQ(runtime::ArenaProbe::chunks(*many.back()), 1u);
    }
    EXPECT_NE(std::find(starts.begin(), starts.end(), first), starts.end());
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        ASSERT_GE(starts[i] - starts[i - 1], static_cast<std::ptrdiff_t>(kFirstBlock));
}

TEST(Arena, AThreadThatComesBackToAnArenaGoesOnWhereItLeftOff) {
    // Edits that take turns between datasets fill each one's chunk instead of starting a new one
    // at every turn.
    constexpr int kArenas = 12;
    std::vector<std::unique_ptr<Arena>> arenas;
    for (int i = 0; i < kArenas; ++i) arenas.push_back(std::make_unique<Arena>());
    for (int turn = 0; turn < 200; ++turn) {
        for (auto& arena : arenas) {
            const ArenaScope scope(arena.get());
            runtime::arena_allocate(48, 8);
        }
    }
    // 200 pieces of 48 bytes each: the first two chunks (4 and 8 KiB, or a spare larger block),
    // as on one turn.
    for (auto& arena : arenas) EXPECT_LE(runtime::ArenaProbe::chunks(*arena), 2u);
    // The same for the executor's parts: each worker leaves its place with the arena.
    Arena shared;
    const ArenaScope scope(&shared);
    for (int round = 0; round < 50; ++round) {
        runtime::parallel_for(8, 8, [](std::size_t) { runtime::arena_allocate(48, 8); });
    }
    EXPECT_LE(runtime::ArenaProbe::chunks(shared), 9u);
}

TEST(Arena, StringsHeldInAnArenaCompareWithStdStrings) {
    Arena arena;
    const ArenaScope scope(&arena);
    const runtime::ArenaString text("_f1769b7c-4a4b-11e7-9c4b-0e0d8c5e6b5a");
    const std::string same(text), other = same + "x";
    EXPECT_TRUE(text == same);
    EXPECT_TRUE(same == text);
    EXPECT_TRUE(text != other);
    EXPECT_TRUE(text < other);
    EXPECT_TRUE(other > text);
    const runtime::ArenaStrings texts{text, runtime::ArenaString("b")};
    EXPECT_TRUE(texts == (std::vector<std::string>{same, "b"}));
    EXPECT_FALSE(texts == (std::vector<std::string>{same}));
}


// The mappings of the process, from /proc/self/maps: start, end and whether writable.
struct Mapping {
    std::uintptr_t start, end;
    bool writable;
};
std::vector<Mapping> mappings() {
    std::vector<Mapping> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        Mapping m{};
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &m.start, &m.end, perms) != 3) continue;
        m.writable = perms[1] == 'w';
        out.push_back(m);
    }
    return out;
}
const Mapping* mapping_of(const std::vector<Mapping>& all, std::uintptr_t address) {
    for (const Mapping& m : all) {
        if (m.start <= address && address < m.end) return &m;
    }
    return nullptr;
}

// A large arena's large chunks are mappings of their own, each with no writable mapping just
// before or after it: two such mappings side by side are joined into one by the system, and while it joins
// them the page faults of every thread filling the other wait on the address-space lock.
TEST(Arena, ALargeChunkNeverLiesNextToAnotherWritableMapping) {
    constexpr std::size_t kBytes = std::size_t{12} << 20;  // up to chunks of 4 MiB and more
    std::vector<std::unique_ptr<Arena>> arenas;
    std::vector<char*> lasts;
    for (int a = 0; a < 3; ++a) {
        arenas.push_back(std::make_unique<Arena>());
        const ArenaScope scope(arenas.back().get());
        const std::vector<char*> pieces = allocate_pieces(kBytes / 1024, 1024);
        lasts.insert(lasts.end(), pieces.end() - 3, pieces.end());
    }
    const std::vector<Mapping> all = mappings();
    for (char* piece : lasts) {
        ASSERT_TRUE(in_arena(piece));
        const Mapping* chunk = mapping_of(all, reinterpret_cast<std::uintptr_t>(piece));
        ASSERT_NE(chunk, nullptr);
        EXPECT_TRUE(chunk->writable);
        EXPECT_LE(chunk->end - chunk->start, std::size_t{16} << 20);  // one chunk, not several joined
        for (const std::uintptr_t beside : {chunk->start - 1, chunk->end}) {
            const Mapping* next_to = mapping_of(all, beside);
            EXPECT_TRUE(next_to == nullptr || !next_to->writable) << std::hex << beside;
        }
    }
}


// Many arenas of a megabyte or two each: their chunks are mapped alone but not kept apart, so the
// system joins them and the process's mappings grow by far fewer than one per chunk (its limit on
// mappings, about 65,000 by default, would otherwise cap how many datasets it can hold).
TEST(Arena, ManyMidSizeArenasAddFewMappings) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer keeps the mappings it intercepts apart";
#endif
    constexpr std::size_t kArenas = 300;
    constexpr std::size_t kBytes = std::size_t{3} << 19;  // 1.5 MiB: two chunks mapped alone each
    const std::size_t before = mappings().size();
    std::vector<std::unique_ptr<Arena>> arenas;
    for (std::size_t a = 0; a < kArenas; ++a) {
        arenas.push_back(std::make_unique<Arena>());
        const ArenaScope scope(arenas.back().get());
        allocate_pieces(kBytes / 1024, 1024);
    }
    const std::size_t added = mappings().size() - before;
    EXPECT_LT(added, 2 * kArenas / 3) << added << " mappings for " << kArenas << " arenas";
}

}  // namespace
