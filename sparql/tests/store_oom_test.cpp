// Out of memory while the indexes are sorted. This binary replaces the global operator new so that
// large allocations can be made to fail: on the sorting threads only, or on every thread. The
// commit must end with std::bad_alloc on the calling thread (never std::terminate) and leave the
// store as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "sparql/store.hpp"

namespace {

enum class Fail { Never, OtherThreads, AllThreads };
std::atomic<Fail> g_fail{Fail::Never};
std::thread::id g_main_thread;
// Allocations at least this large fail while failing is switched on: the sort buffers, not the
// small bookkeeping of gtest or of thread start-up.
constexpr std::size_t LARGE = 256 * 1024;

void* allocate(std::size_t n) {
    const Fail mode = g_fail.load(std::memory_order_relaxed);
    if (n >= LARGE &&
        (mode == Fail::AllThreads || (mode == Fail::OtherThreads && std::this_thread::get_id() != g_main_thread))) {
        return nullptr;
    }
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace sparql {
namespace {

// Adds `n` distinct quads (enough that the three indexes are sorted on threads) to `loader`.
void fill(BulkLoader& loader, std::uint32_t n, std::uint32_t offset) {
    std::vector<TermId> ids;
    for (std::uint32_t i = 0; i < 64; ++i) {
        ids.push_back(loader.intern(Term::iri("http://example.org/t" + std::to_string(i + offset))));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        loader.add(ids[i % 64], ids[(i / 64) % 64], ids[(i / 4096) % 64]);
    }
}

TEST(StoreOutOfMemory, CommitThrowsOnTheCallerAndKeepsTheStore) {
    g_main_thread = std::this_thread::get_id();
    for (Fail mode : {Fail::OtherThreads, Fail::AllThreads}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Store store;
        {
            BulkLoader first(store);
            fill(first, 1000, 0);
            first.commit();
        }
        ASSERT_EQ(store.size(), 1000u);
        BulkLoader loader(store);
        fill(loader, 200000, 1000);
        g_fail = mode;
        EXPECT_THROW(loader.commit(), std::bad_alloc);
        g_fail = Fail::Never;
        // The failed commit left what the store held before.
        EXPECT_EQ(store.size(), 1000u);
        EXPECT_EQ(store.count(DEFAULT_GRAPH, NO_TERM, NO_TERM, NO_TERM), 1000u);
        // The same loader commits once memory is back.
        loader.commit();
        EXPECT_EQ(store.size(), 201000u);
    }
}

// A first commit sorts the pending quads where they are: when memory runs out, on a sorting thread
// or on the caller, they stay pending and the store empty, and the next commit takes them all.
TEST(StoreOutOfMemory, FirstCommitKeepsThePendingQuads) {
    g_main_thread = std::this_thread::get_id();
    for (Fail mode : {Fail::OtherThreads, Fail::AllThreads}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Store store;
        BulkLoader loader(store);
        fill(loader, 200000, 0);
        fill(loader, 1000, 0);  // duplicates
        g_fail = mode;
        EXPECT_THROW(loader.commit(), std::bad_alloc);
        g_fail = Fail::Never;
        EXPECT_EQ(store.size(), 0u);
        EXPECT_GE(loader.pending(), 200000u);
        loader.commit();
        EXPECT_EQ(store.size(), 200000u);
        EXPECT_EQ(store.count(DEFAULT_GRAPH, NO_TERM, NO_TERM, NO_TERM), 200000u);
        EXPECT_EQ(loader.pending(), 0u);
    }
}

}  // namespace
}  // namespace sparql
