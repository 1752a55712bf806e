// Queries and loads under a call that is asked to stop. The stop of a running query comes the way
// Ctrl-C comes: the call's poll, which runs at the query's stop points on its own thread, has
// another thread ask for the stop. A loop of the query that reached no stop point would neither
// run the poll nor see the request, and would run to its end (or to the result budget).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "execution/row_index.hpp"
#include "runtime/call.hpp"
#include "sparql/store.hpp"
#include "test_util.hpp"

namespace sparql {
namespace {

using testing::EX;

// Whether `work` ends with runtime::Stopped when the first poll of its call (about 20 ms into the
// work) has another thread ask the call to stop.
template <typename Work>
bool stopped_while_running(Work work) {
    struct Context {
        runtime::Call call;
        bool asked = false;
    } context;
    context.call.set_poll(
        [](void* raw) {
            auto& c = *static_cast<Context*>(raw);
            if (c.asked) {
                return;
            }
            c.asked = true;
            std::thread([&c] { c.call.request_stop(); }).join();
        },
        &context);
    const runtime::CallScope scope(&context.call);
    try {
        work();
    } catch (const runtime::Stopped&) {
        return true;
    }
    return false;
}

Term ex(const std::string& local) { return Term::iri(EX + local); }

// A chain ex:n0 ex:p ex:n1 ex:p ... of `links` links; 3000 triples ex:a<i> ex:r "v<j>" and 200
// triples ex:b<i> ex:q "w<j>".
Store chain_and_fans(int links) {
    Store store;
    BulkLoader loader(store);
    for (int i = 0; i < links; ++i) {
        loader.add(ex("n" + std::to_string(i)), ex("p"), ex("n" + std::to_string(i + 1)));
    }
    for (int i = 0; i < 3000; ++i) {
        loader.add(ex("a" + std::to_string(i)), ex("r"), Term::literal("v" + std::to_string((i * 7919) % 3000)));
    }
    for (int i = 0; i < 200; ++i) {
        loader.add(ex("b" + std::to_string(i)), ex("q"), Term::literal("w" + std::to_string((i * 61) % 200)));
    }
    loader.commit();
    return store;
}

// Each query would take seconds (or run into the result budget) if it were not stopped.
TEST(QueryStop, EveryLongOperationEndsStoppedWhenItsCallIsStopped) {
    const Store store = chain_and_fans(20000);
    ExecuteOptions options;
    options.max_result_bytes = std::size_t{256} << 20;
    const std::pair<const char*, std::string> queries[] = {
        {"property path *", "SELECT ?b WHERE { ex:n0 ex:p* ?b . ?b ex:p* ?c FILTER(?c = ex:none) }"},
        {"property path +", "SELECT ?b WHERE { ex:n0 ex:p+ ?b . ?b ex:p+ ?c FILTER(?c = ex:none) }"},
        {"nested OPTIONAL",
         "SELECT (COUNT(*) AS ?n) WHERE { ?a ex:r ?x OPTIONAL { ?b ex:q ?y OPTIONAL { ?c ex:q ?z } } }"},
        {"join of two groups", "SELECT (COUNT(*) AS ?n) WHERE { { ?a ex:r ?x } { SELECT ?c WHERE { ?c ex:r ?z } } }"},
        {"ORDER BY", "SELECT ?a ?b WHERE { ?a ex:r ?x . ?b ex:q ?y } ORDER BY ?y ?x"},
        {"DISTINCT", "SELECT DISTINCT ?x ?y WHERE { ?a ex:r ?x . ?b ex:q ?y }"},
        {"GROUP BY", "SELECT ?x (COUNT(?y) AS ?n) WHERE { ?a ex:r ?x . ?b ex:q ?y } GROUP BY ?x"},
        {"MINUS", "SELECT (COUNT(*) AS ?n) WHERE { ?a ex:r ?x . ?b ex:q ?y MINUS { ?c ex:r ?z } }"},
    };
    for (const auto& q : queries) {
        EXPECT_TRUE(stopped_while_running([&] { testing::select(store, q.second, false, options); })) << q.first;
    }
}

// Queries that gather many rows (hash joins, groups, sort keys, DISTINCT): each answers the same
// before and after a stopped run of itself, and right after one stopped beforehand. Their rows,
// groups and indexes are thousands of entries, so that they are freed on a worker and grouped in
// shards: the answers are checked against counts known from how the store was made.
TEST(QueryStop, GatheringQueriesAnswerTheSameAfterAStoppedRun) {
    Store store;
    {
        BulkLoader loader(store);
        for (int i = 0; i < 60000; ++i) {
            const Term a = ex("a" + std::to_string(i));
            loader.add(a, ex("r"), Term::literal("v" + std::to_string(i % 15000)));
            loader.add(a, ex("t"), ex("T" + std::to_string(i % 7)));
        }
        loader.commit();
    }
    ExecuteOptions options;
    options.max_result_bytes = std::size_t{512} << 20;
    struct Case {
        const char* what;
        std::string query;
        std::size_t rows;
        std::string first;  // text the first row holds
    };
    const Case cases[] = {
        {"GROUP BY", "SELECT ?x (COUNT(?a) AS ?n) WHERE { ?a ex:r ?x } GROUP BY ?x HAVING (COUNT(?a) = 4)", 15000, "4"},
        {"GROUP BY, ORDER BY", "SELECT ?t (COUNT(?x) AS ?n) WHERE { ?a ex:r ?x ; ex:t ?t } GROUP BY ?t ORDER BY ?t", 7,
         "T0"},
        {"hash join", "SELECT (COUNT(*) AS ?n) WHERE { { ?a ex:r ?x } { SELECT ?a ?t WHERE { ?a ex:t ?t } } }", 1,
         "60000"},
        {"OPTIONAL over groups",
         "SELECT (COUNT(*) AS ?n) WHERE { ?a ex:r ?x OPTIONAL { SELECT ?a ?t WHERE { ?a ex:t ?t } } }", 1, "60000"},
        {"ORDER BY", "SELECT ?x ?a WHERE { ?a ex:r ?x } ORDER BY ?x ?a LIMIT 3", 3, "a0"},
        {"DISTINCT", "SELECT DISTINCT ?x WHERE { ?a ex:r ?x }", 15000, "v"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = testing::select(store, c.query, true, options);
        ASSERT_EQ(before.size(), c.rows) << c.what;
        EXPECT_NE(before[0].find(c.first), std::string::npos) << c.what << ": " << before[0];
        stopped_while_running([&] { testing::select(store, c.query, true, options); });
        runtime::Call stopped;
        stopped.request_stop();
        {
            const runtime::CallScope scope(&stopped);
            EXPECT_THROW(testing::select(store, c.query, true, options), runtime::Stopped) << c.what;
        }
        EXPECT_EQ(testing::select(store, c.query, true, options), before) << c.what;
    }
}

// An entry that counts its own end (a moved-from one does not count).
struct Counted {
    static inline std::atomic<long> ended{0};
    int key = 0;
    bool live = true;
    explicit Counted(int k) : key(k) {}
    Counted(Counted&& other) noexcept : key(other.key), live(std::exchange(other.live, false)) {}
    Counted& operator=(Counted&& other) noexcept {
        if (live) ended.fetch_add(1);
        key = other.key;
        live = std::exchange(other.live, false);
        return *this;
    }
    ~Counted() {
        if (live) ended.fetch_add(1);
    }
    bool operator<(const Counted& other) const { return key < other.key; }
};

// Waits (a few seconds at most) until `n` entries have ended, here or on a worker.
bool all_ended(long n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Counted::ended.load() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Counted::ended.load() == n;
}

// A large gathered container is freed a slice at a time with a stop point between slices. Outside
// a call it is freed whole; under a call asked to stop beforehand, or by the poll at a stop point
// between two slices, release_gathered returns at once without throwing, leaves the container
// empty and hands the rest on, and the call's next stop point throws. Every entry ends exactly once.
TEST(QueryStop, ALargeContainerIsFreedInSlicesThatAStopCutsShort) {
    constexpr int kEntries = 200000;
    const auto vector_of = [] {
        std::vector<Counted> v;
        v.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) v.emplace_back(i);
        return v;
    };
    const auto set_of = [] {
        std::set<Counted> s;
        for (int i = 0; i < kEntries; ++i) s.emplace(i);
        return s;
    };
    const auto map_of = [] {
        std::unordered_map<int, Counted> m;
        for (int i = 0; i < kEntries; ++i) m.emplace(i, Counted(i));
        return m;
    };
    const auto key_map_of = [] {
        KeyMap<Counted> m;
        for (int i = 0; i < kEntries; ++i) m.try_emplace({static_cast<TermId>(i), 7}, Counted(i));
        return m;
    };
    enum class Way { no_call, stopped_beforehand, stopped_between_slices };
    const auto check = [&](const char* what, auto make) {
        for (const Way way : {Way::no_call, Way::stopped_beforehand, Way::stopped_between_slices}) {
            Counted::ended = 0;
            auto held = make();
            ASSERT_EQ(Counted::ended.load(), 0) << what;
            if (way == Way::no_call) {
                release_gathered(held);
                EXPECT_EQ(Counted::ended.load(), kEntries) << what;
            } else {
                struct Context {
                    runtime::Call call;
                    bool polled = false;
                } context;
                if (way == Way::stopped_beforehand) {
                    context.call.request_stop();
                } else {
                    context.call.set_poll(
                        [](void* raw) {
                            auto& c = *static_cast<Context*>(raw);
                            c.polled = true;
                            c.call.request_stop();
                        },
                        &context);
                    // The poll is due from now on: it runs at the clock's next reading, a few
                    // dozen stop points (slices) into the release.
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
                const runtime::CallScope scope(&context.call);
                EXPECT_NO_THROW(release_gathered(held)) << what;
                EXPECT_EQ(context.polled, way == Way::stopped_between_slices) << what;
                EXPECT_THROW(runtime::stop_point(), runtime::Stopped) << what;
            }
            EXPECT_TRUE(held.empty()) << what;
            EXPECT_TRUE(all_ended(kEntries)) << what << ": " << Counted::ended.load() << " ended";
        }
    };
    check("vector", vector_of);
    check("set", set_of);
    check("unordered_map", map_of);
    check("KeyMap", key_map_of);
}

// A call asked to stop before the work starts: a query ends at its first stop point, and a commit
// leaves the store and the pending quads as they were.
TEST(QueryStop, ACallStoppedBeforehandStopsAtTheFirstStopPoint) {
    Store store;
    {
        BulkLoader first(store);
        first.add(ex("s"), ex("p"), ex("o"));
        first.commit();
    }
    BulkLoader loader(store);
    for (int i = 0; i < 200000; ++i) {
        loader.add(ex("s" + std::to_string(i % 500)), ex("p"), ex("o" + std::to_string(i / 500)));
    }
    runtime::Call call;
    call.request_stop();
    {
        const runtime::CallScope scope(&call);
        EXPECT_THROW(testing::ask(store, "ASK { ?s ?p ?o }"), runtime::Stopped);
        EXPECT_THROW(testing::select(store, "SELECT * WHERE { ?s ?p ?o }"), runtime::Stopped);
        EXPECT_THROW(loader.commit(), runtime::Stopped);
    }
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(loader.pending(), 200000u);
    loader.commit();
    EXPECT_EQ(store.size(), 200001u);

    // A first commit, which sorts the pending quads where they are, keeps them all as well.
    Store empty;
    BulkLoader fresh(empty);
    for (int i = 0; i < 100000; ++i) {
        fresh.add(ex("s" + std::to_string(i % 300)), ex("p"), ex("o" + std::to_string(i / 300)));
    }
    {
        const runtime::CallScope scope(&call);
        EXPECT_THROW(fresh.commit(), runtime::Stopped);
    }
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(fresh.pending(), 100000u);
    fresh.commit();
    EXPECT_EQ(empty.size(), 100000u);
}

}  // namespace
}  // namespace sparql
