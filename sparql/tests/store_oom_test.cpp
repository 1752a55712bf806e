// Out of memory while the indexes are sorted. This binary replaces the global operator new so that
// large allocations can be made to fail from the k-th one on, on whichever thread makes it (the
// caller or a worker of the executor). For every k, the commit must end with std::bad_alloc on the
// calling thread (never std::terminate) and leave the store and the pending quads as they were.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sparql/store.hpp"

namespace {

// Large allocations fail from this one on (counted from 0); none fails at the largest value.
constexpr std::size_t kNever = ~std::size_t{0};
std::atomic<std::size_t> g_fail_from{kNever};
std::atomic<std::size_t> g_large{0};
// Allocations at least this large are counted and may fail: the sort buffers, not the small
// bookkeeping of gtest or of the executor.
constexpr std::size_t kLarge = std::size_t{256} * 1024;

void* allocate(std::size_t n) {
    if (n >= kLarge && g_large.fetch_add(1, std::memory_order_relaxed) >= g_fail_from.load(std::memory_order_relaxed)) {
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

// Adds `n` distinct quads (enough that the other orders are sorted by a task) to `loader`.
void fill(BulkLoader& loader, std::uint32_t n, std::uint32_t offset) {
    std::vector<TermId> ids;
    for (std::uint32_t i = 0; i < 64; ++i) {
        ids.push_back(loader.intern(Term::iri("http://example.org/t" + std::to_string(i + offset))));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        loader.add(ids[i % 64], ids[(i / 64) % 64], ids[(i / 4096) % 64]);
    }
}

// Commits with large allocations failing from the k-th on, for k = 0, 1, ... until the commit
// goes through; `after_failure` checks what a failed commit left. Returns how many failed.
template <typename Check>
std::size_t commit_failing_from_each_allocation(BulkLoader& loader, Check after_failure) {
    std::size_t failures = 0;
    for (std::size_t k = 0; k < 1000; ++k) {
        g_large = 0;
        g_fail_from = k;
        bool failed = false;
        try {
            loader.commit();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        g_fail_from = kNever;
        if (!failed) {
            return failures;
        }
        ++failures;
        after_failure();
    }
    ADD_FAILURE() << "the commit never went through";
    return failures;
}

TEST(StoreOutOfMemory, CommitThrowsOnTheCallerAndKeepsTheStore) {
    Store store;
    {
        BulkLoader first(store);
        fill(first, 1000, 0);
        first.commit();
    }
    ASSERT_EQ(store.size(), 1000u);
    BulkLoader loader(store);
    fill(loader, 200000, 1000);
    const std::size_t failures = commit_failing_from_each_allocation(loader, [&] {
        // The failed commit left what the store held before, and the quads pending.
        ASSERT_EQ(store.size(), 1000u);
        ASSERT_EQ(store.count(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm), 1000u);
        ASSERT_EQ(loader.pending(), 200000u);
    });
    EXPECT_GT(failures, 2u);
    EXPECT_EQ(store.size(), 201000u);
    EXPECT_EQ(store.count(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm), 201000u);
}

// A first commit sorts the pending quads where they are: when memory runs out, on the caller or on
// a worker, they stay pending and the store empty, and the next commit takes them all.
TEST(StoreOutOfMemory, FirstCommitKeepsThePendingQuads) {
    Store store;
    BulkLoader loader(store);
    fill(loader, 200000, 0);
    fill(loader, 1000, 0);  // duplicates
    const std::size_t failures = commit_failing_from_each_allocation(loader, [&] {
        ASSERT_EQ(store.size(), 0u);
        ASSERT_GE(loader.pending(), 200000u);
    });
    EXPECT_GT(failures, 2u);
    EXPECT_EQ(store.size(), 200000u);
    EXPECT_EQ(store.count(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm), 200000u);
    EXPECT_EQ(loader.pending(), 0u);
}

}  // namespace
}  // namespace sparql
