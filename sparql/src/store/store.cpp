#include "sparql/store.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "sparql/error.hpp"

namespace sparql {
namespace {

// Each permutation packs the four ids into one 128-bit key, graph first, then its triple order.
using Key = unsigned __int128;
inline Key pack(TermId a, TermId b, TermId c, TermId d) {
    return (static_cast<Key>(a) << 96) | (static_cast<Key>(b) << 64) | (static_cast<Key>(c) << 32) | d;
}
// `field(q, i)` is the i-th field of the key, most significant first.
struct SpoOrder {
    static Key key(const Quad& q) { return pack(q.graph, q.subject, q.predicate, q.object); }
    static TermId field(const Quad& q, int i) {
        return i == 0 ? q.graph : i == 1 ? q.subject : i == 2 ? q.predicate : q.object;
    }
};
struct PosOrder {
    static Key key(const Quad& q) { return pack(q.graph, q.predicate, q.object, q.subject); }
    static TermId field(const Quad& q, int i) {
        return i == 0 ? q.graph : i == 1 ? q.predicate : i == 2 ? q.object : q.subject;
    }
};
struct OspOrder {
    static Key key(const Quad& q) { return pack(q.graph, q.object, q.subject, q.predicate); }
    static TermId field(const Quad& q, int i) {
        return i == 0 ? q.graph : i == 1 ? q.object : i == 2 ? q.subject : q.predicate;
    }
};
template <typename Order>
struct Less {
    bool operator()(const Quad& a, const Quad& b) const { return Order::key(a) < Order::key(b); }
};

// Least-significant-digit radix sort on 16-bit digits of the key; digits that are the same in every
// quad (the graph of a store without named graphs, the high half of small ids) cost no pass.
template <typename Order>
void radix_sort(std::vector<Quad>& v) {
    constexpr int DIGITS = 8;
    constexpr std::size_t BUCKETS = 1 << 16;
    std::vector<std::uint32_t> counts(DIGITS * BUCKETS, 0);
    auto digit = [](const Quad& q, int d) {
        // d = 0 is the least significant digit.
        const TermId f = Order::field(q, 3 - d / 2);
        return (d % 2 == 0 ? f : f >> 16) & 0xFFFF;
    };
    for (const Quad& q : v) {
        for (int d = 0; d < DIGITS; ++d) {
            ++counts[static_cast<std::size_t>(d) * BUCKETS + digit(q, d)];
        }
    }
    std::vector<Quad> scratch(v.size());
    for (int d = 0; d < DIGITS; ++d) {
        std::uint32_t* count = counts.data() + static_cast<std::size_t>(d) * BUCKETS;
        if (count[digit(v.front(), d)] == v.size()) {
            continue;
        }
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < BUCKETS; ++b) {
            const std::uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (const Quad& q : v) {
            scratch[count[digit(q, d)]++] = q;
        }
        v.swap(scratch);
    }
}

// Sorts one index and drops duplicate quads.
template <typename Order>
void sort_unique(std::vector<Quad>& v) {
    constexpr std::size_t RADIX_THRESHOLD = 1 << 16;
    if (v.size() >= RADIX_THRESHOLD && v.size() < UINT32_MAX) {
        radix_sort<Order>(v);
    } else {
        std::sort(v.begin(), v.end(), Less<Order>{});
    }
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Below this many quads the three indexes are sorted on the calling thread alone; above it each sort
// takes milliseconds, far more than starting a thread.
constexpr std::size_t PARALLEL_THRESHOLD = 1 << 15;

// Range of `index` whose first `bound` key fields equal those of `probe`.
template <typename Order>
std::span<const Quad> prefix_range(const std::vector<Quad>& index, const Quad& probe, int bound) {
    const Key mask = bound >= 4 ? ~Key{0} : ~((Key{1} << (32 * (4 - bound))) - 1);
    const Key low = Order::key(probe) & mask;
    const Key high = low | ~mask;
    auto first =
        std::lower_bound(index.begin(), index.end(), low, [](const Quad& q, Key k) { return Order::key(q) < k; });
    auto last = std::upper_bound(first, index.end(), high, [](Key k, const Quad& q) { return k < Order::key(q); });
    return {first, last};
}

}  // namespace

Store::Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

bool Store::has_graph(TermId graph) const { return std::binary_search(graphs_.begin(), graphs_.end(), graph); }

std::span<const Quad> Store::match(TermId graph, TermId s, TermId p, TermId o, IndexOrder* order_used) const {
    const Quad probe{graph, s, p, o};
    IndexOrder order = IndexOrder::Spo;
    std::span<const Quad> range;
    if (s != NO_TERM) {
        if (p != NO_TERM) {
            range = prefix_range<SpoOrder>(spo_, probe, o != NO_TERM ? 4 : 3);
        } else if (o != NO_TERM) {
            order = IndexOrder::Osp;
            range = prefix_range<OspOrder>(osp_, probe, 3);
        } else {
            range = prefix_range<SpoOrder>(spo_, probe, 2);
        }
    } else if (p != NO_TERM) {
        order = IndexOrder::Pos;
        range = prefix_range<PosOrder>(pos_, probe, o != NO_TERM ? 3 : 2);
    } else if (o != NO_TERM) {
        order = IndexOrder::Osp;
        range = prefix_range<OspOrder>(osp_, probe, 2);
    } else {
        range = prefix_range<SpoOrder>(spo_, probe, 1);
    }
    if (order_used != nullptr) {
        *order_used = order;
    }
    return range;
}

std::size_t Store::count(TermId graph, TermId s, TermId p, TermId o) const { return match(graph, s, p, o).size(); }

std::vector<TermId> Store::nodes(TermId graph) const {
    std::vector<TermId> out;
    for (const Quad& q : match(graph, NO_TERM, NO_TERM, NO_TERM)) {
        if (out.empty() || out.back() != q.subject) {
            out.push_back(q.subject);
        }
    }
    const std::size_t subjects = out.size();
    for (const Quad& q : prefix_range<OspOrder>(osp_, Quad{graph, 0, 0, 0}, 1)) {
        if (out.size() == subjects || out.back() != q.object) {
            out.push_back(q.object);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// Work handed to a thread of its own when one can be started, else done by `finish()` on the
// calling thread. Whatever the work throws is kept and rethrown by `finish()` on the calling
// thread; the destructor joins a thread still running, so unwinding never meets a joinable thread.
class SortTask {
public:
    template <typename F>
    SortTask(F work, bool threaded) : work_(std::move(work)) {
        if (!threaded) {
            return;
        }
        try {
            thread_ = std::thread([this] {
                try {
                    work_();
                } catch (...) {
                    error_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the work runs in finish().
        } catch (const std::bad_alloc&) {
        }
    }
    SortTask(const SortTask&) = delete;
    SortTask& operator=(const SortTask&) = delete;
    ~SortTask() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void finish() {
        if (thread_.joinable()) {
            thread_.join();
            if (error_) {
                std::rethrow_exception(error_);
            }
        } else {
            work_();
        }
    }

private:
    std::function<void()> work_;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace

void Store::rebuild(std::vector<Quad> quads) {
    // Each permutation holds every field in its key, so sorting and deduplicating the three copies
    // independently gives the same set; a large store sorts them on three threads at once. Everything
    // is built aside and swapped in at the end, so a failure leaves the store as it was.
    std::vector<Quad> pos = quads;
    std::vector<Quad> osp = quads;
    std::vector<Quad> spo = std::move(quads);
    const bool threaded = spo.size() >= PARALLEL_THRESHOLD;
    SortTask pos_task([&pos] { sort_unique<PosOrder>(pos); }, threaded);
    SortTask osp_task([&osp] { sort_unique<OspOrder>(osp); }, threaded);
    sort_unique<SpoOrder>(spo);
    pos_task.finish();
    osp_task.finish();
    std::vector<TermId> graphs;
    for (const Quad& q : spo) {
        if (q.graph != DEFAULT_GRAPH && (graphs.empty() || graphs.back() != q.graph)) {
            graphs.push_back(q.graph);
        }
    }
    spo_.swap(spo);
    pos_.swap(pos);
    osp_.swap(osp);
    graphs_.swap(graphs);
}

BulkLoader::BulkLoader(Store& store) : store_(store) {}

void BulkLoader::add(TermId subject, TermId predicate, TermId object, TermId graph) {
    quads_.push_back(Quad{graph, subject, predicate, object});
}

void BulkLoader::add(const Term& subject, const Term& predicate, const Term& object, const std::optional<Term>& graph) {
    if (subject.is_literal()) {
        throw StoreError("a literal cannot be a subject: " + subject.to_string());
    }
    if (!predicate.is_iri()) {
        throw StoreError("a predicate must be an IRI: " + predicate.to_string());
    }
    if (graph && graph->is_literal()) {
        throw StoreError("a literal cannot name a graph: " + graph->to_string());
    }
    const TermId g = graph ? intern(*graph) : DEFAULT_GRAPH;
    add(intern(subject), intern(predicate), intern(object), g);
}

void BulkLoader::absorb(BulkLoader& other) {
    const Dictionary& from = other.store_.dictionary();
    Dictionary& to = store_.dictionary();
    std::vector<TermId> ids(from.size() + 1, NO_TERM);
    for (TermId id = 1; id < ids.size(); ++id) {
        ids[id] = to.take_from(from, id);
    }
    for (const Quad& q : other.quads_) {
        quads_.push_back(Quad{ids[q.graph], ids[q.subject], ids[q.predicate], ids[q.object]});
    }
    // Its memory is left for `other` to free, on whichever thread that one ends.
    other.quads_.clear();
}

void BulkLoader::commit() {
    std::vector<Quad> all;
    all.reserve(store_.size() + quads_.size());
    for (const Quad& q : store_.match(DEFAULT_GRAPH, NO_TERM, NO_TERM, NO_TERM)) {
        all.push_back(q);
    }
    for (TermId g : store_.named_graphs()) {
        for (const Quad& q : store_.match(g, NO_TERM, NO_TERM, NO_TERM)) {
            all.push_back(q);
        }
    }
    all.insert(all.end(), quads_.begin(), quads_.end());
    store_.rebuild(std::move(all));
    quads_.clear();
    quads_.shrink_to_fit();
}

}  // namespace sparql
