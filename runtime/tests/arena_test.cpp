#include "runtime/arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.hpp"

namespace {

using runtime::Arena;
using runtime::ArenaAllocator;
using runtime::ArenaScope;
using runtime::in_arena;

// Enough small pieces that a thread's first bytes, which come from the heap, are long spent.
constexpr std::size_t kPieces = 20000;
constexpr std::size_t kPieceBytes = 40;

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
    // The first few dozen kilobytes came from the heap, the rest from chunks of the arena.
    const auto in_chunks = std::count_if(mixed.begin(), mixed.end(), [](char* p) { return in_arena(p); });
    EXPECT_GT(in_chunks, static_cast<std::ptrdiff_t>(kPieces * 9 / 10));
    EXPECT_LT(in_chunks, static_cast<std::ptrdiff_t>(kPieces));
    EXPECT_GE(arena->mapped_bytes(), (kPieces - static_cast<std::size_t>(kPieces - in_chunks)) * kPieceBytes);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        ASSERT_EQ(mixed[i][0], static_cast<char>(i & 0x7F)) << i;  // no two pieces overlap
        ASSERT_EQ(mixed[i][kPieceBytes - 1], static_cast<char>(i & 0x7F)) << i;
    }
    // Freeing tells the two apart: the heap's go back to the heap, the arena's stay until it goes.
    free_pieces(heap, kPieceBytes);
    free_pieces(mixed, kPieceBytes);
    const char* one_of_its = *std::find_if(mixed.begin(), mixed.end(), [](char* p) { return in_arena(p); });
    arena.reset();
    EXPECT_FALSE(in_arena(one_of_its));  // its chunks are unmapped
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
    EXPECT_GT(shared.mapped_bytes(), 0u);
    EXPECT_GT(other.mapped_bytes(), 0u);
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

}  // namespace
