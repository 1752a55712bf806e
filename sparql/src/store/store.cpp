#include "sparql/store.hpp"

#include <algorithm>
#include <cstdint>

#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "sparql/error.hpp"

namespace sparql {
namespace {

// Each permutation packs the four ids into one 128-bit key, graph first, then its triple order.
using Key = unsigned __int128;
inline Key pack(TermId a, TermId b, TermId c, TermId d) {  // NOLINT(bugprone-easily-swappable-parameters)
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

// Indexes of at least this many quads are sorted by counting passes; smaller ones by comparison
// (a few milliseconds at most, between two looks at the call's stop request).
constexpr std::size_t kCountingThreshold = 1 << 16;

enum class Field : std::uint8_t { Graph, Subject, Predicate, Object };
inline TermId field_of(const Quad& q, Field f) {
    switch (f) {
        case Field::Graph: return q.graph;
        case Field::Subject: return q.subject;
        case Field::Predicate: return q.predicate;
        case Field::Object: return q.object;
    }
    return q.graph;
}

// A counting pass over this many quads or more is shared by up to kPassThreads threads, each taking
// a run of consecutive quads (the passes are bound by memory, so a few threads are enough).
constexpr std::size_t kPassParallelThreshold = 1 << 18;
constexpr std::size_t kPassThreads = 4;

// How many threads share a pass over `n` quads (within the current call's budget): the pass runs
// in that many parts, each on a thread of its own where the executor has one free.
std::size_t pass_threads(std::size_t n) {
    if (n < kPassParallelThreshold) {
        return 1;
    }
    return std::clamp<std::size_t>(runtime::call_budget(), 1, kPassThreads);
}

// Quads a pass handles between two looks at the call's stop request.
constexpr std::size_t kStopBlock = 1 << 16;

// Calls `visit(i)` for i in [begin, end) in order, looking for a stop request between blocks.
template <typename Visit>
void visit_range(std::size_t begin, std::size_t end, Visit visit) {
    for (std::size_t block = begin; block < end; block += kStopBlock) {
        runtime::stop_point();
        for (std::size_t i = block, last = std::min(end, block + kStopBlock); i < last; ++i) {
            visit(i);
        }
    }
}

// One stable counting pass: `in` ordered by `digit` (below `buckets`) into `out`, which has the size
// of `in`. Each thread counts its run of quads; the runs' places in every bucket follow their order,
// so quads with equal digits keep their order.
template <typename Digit>
void scatter(const std::vector<Quad>& in, std::vector<Quad>& out, std::size_t buckets, Digit digit,
             std::vector<std::uint32_t>& counts) {
    const std::size_t parts = pass_threads(in.size());
    counts.assign(parts * buckets, 0);
    auto first = [&](std::size_t t) { return in.size() * t / parts; };
    runtime::parallel_for(parts, parts, [&](std::size_t t) {
        std::uint32_t* count = counts.data() + t * buckets;
        visit_range(first(t), first(t + 1), [&](std::size_t i) { ++count[digit(in[i])]; });
    });
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        for (std::size_t t = 0; t < parts; ++t) {
            std::uint32_t& c = counts[t * buckets + b];
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
    }
    Quad* to = out.data();
    runtime::parallel_for(parts, parts, [&](std::size_t t) {
        std::uint32_t* next = counts.data() + t * buckets;
        visit_range(first(t), first(t + 1), [&](std::size_t i) {
            const Quad& q = in[i];
            to[next[digit(q)]++] = q;
        });
    });
}

// `in` ordered by field `f` into `out`, keeping the order of quads with equal values (`in` has
// fewer than 2^32 quads); false, and `out` untouched, when all quads agree on the field. `out` is
// resized to `in`'s size (no new memory when it has that size already). A pass counts every value of
// the field at once when the ids span few enough for the tables of counts, else it goes by 16-bit
// digits.
bool stable_by(const std::vector<Quad>& in, Field f, std::vector<Quad>& out, std::vector<std::uint32_t>& counts) {
    if (in.empty()) {
        return false;
    }
    const std::size_t parts = pass_threads(in.size());
    std::vector<std::pair<TermId, TermId>> bounds(parts, {~TermId{0}, 0});
    runtime::parallel_for(parts, parts, [&](std::size_t t) {
        std::pair<TermId, TermId> range = bounds[t];
        visit_range(in.size() * t / parts, in.size() * (t + 1) / parts, [&](std::size_t i) {
            const TermId v = field_of(in[i], f);
            range.first = std::min(range.first, v);
            range.second = std::max(range.second, v);
        });
        bounds[t] = range;
    });
    TermId low = ~TermId{0};
    TermId high = 0;
    for (const auto& [l, h] : bounds) {
        low = std::min(low, l);
        high = std::max(high, h);
    }
    if (low == high) {
        return false;
    }
    out.resize(in.size());
    const std::size_t span = static_cast<std::size_t>(high - low) + 1;
    // One table of counts per thread: together at most twice as many counts as quads (half the
    // size of an index), else the pass goes by digits.
    if (span * parts <= std::max<std::size_t>(kCountingThreshold, 2 * in.size())) {
        scatter(
            in, out, span, [f, low](const Quad& q) { return field_of(q, f) - low; }, counts);
    } else {
        std::vector<Quad> by_low(in.size());
        scatter(
            in, by_low, 1 << 16, [f](const Quad& q) { return field_of(q, f) & 0xFFFF; }, counts);
        scatter(
            by_low, out, 1 << 16, [f](const Quad& q) { return field_of(q, f) >> 16; }, counts);
    }
    return true;
}

// Sorts `v` in SPO order (graph first) and drops duplicate quads. `v` holds the same set of quads
// whenever this throws.
void sort_spo(std::vector<Quad>& v) {
    if (v.size() >= kCountingThreshold && v.size() < UINT32_MAX) {
        // Least significant field first; each pass keeps the order the ones before made. The passes
        // go back and forth between `v` and one more buffer.
        std::vector<std::uint32_t> counts;
        std::vector<Quad> spare;
        for (Field f : {Field::Object, Field::Predicate, Field::Subject, Field::Graph}) {
            if (stable_by(v, f, spare, counts)) {
                v.swap(spare);
            }
        }
    } else {
        // Not stopped inside: a comparison that threw could leave `v` with quads lost.
        runtime::stop_point();
        std::sort(v.begin(), v.end(), Less<SpoOrder>{});
    }
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The other orders, from the quads in SPO order without duplicates. Ordering (g, s, p, o) stably by
// the object and then the graph gives (g, o, s, p), the OSP order; ordering that stably by the
// predicate and then the graph gives (g, p, o, s), the POS order. Each index is sized exactly.
void derive_orders(const std::vector<Quad>& spo, std::vector<Quad>& pos, std::vector<Quad>& osp) {
    if (spo.size() >= kCountingThreshold && spo.size() < UINT32_MAX) {
        std::vector<std::uint32_t> counts;
        std::vector<Quad> sorted;
        if (!stable_by(spo, Field::Object, osp, counts)) {
            osp = spo;
        }
        if (stable_by(osp, Field::Graph, sorted, counts)) {
            osp.swap(sorted);
        }
        if (!stable_by(osp, Field::Predicate, pos, counts)) {
            pos = osp;
        }
        if (stable_by(pos, Field::Graph, sorted, counts)) {
            pos.swap(sorted);
        }
    } else {
        runtime::stop_point();
        osp = spo;
        std::sort(osp.begin(), osp.end(), Less<OspOrder>{});
        runtime::stop_point();
        pos = spo;
        std::sort(pos.begin(), pos.end(), Less<PosOrder>{});
    }
}

// Above this many quads the other two orders are built by a task of their own.
constexpr std::size_t kParallelThreshold = 1 << 15;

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

// The four ids of a quad: match and count take the graph first, the loader's add takes it last.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::span<const Quad> Store::match(TermId graph, TermId s, TermId p, TermId o, IndexOrder* order_used) const {
    const Quad probe{graph, s, p, o};
    IndexOrder order = IndexOrder::Spo;
    std::span<const Quad> range;
    if (s != kNoTerm) {
        if (p != kNoTerm) {
            range = prefix_range<SpoOrder>(spo_, probe, o != kNoTerm ? 4 : 3);
        } else if (o != kNoTerm) {
            order = IndexOrder::Osp;
            range = prefix_range<OspOrder>(osp_, probe, 3);
        } else {
            range = prefix_range<SpoOrder>(spo_, probe, 2);
        }
    } else if (p != kNoTerm) {
        order = IndexOrder::Pos;
        range = prefix_range<PosOrder>(pos_, probe, o != kNoTerm ? 3 : 2);
    } else if (o != kNoTerm) {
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

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a quad's ids, graph first as match takes them
std::size_t Store::count(TermId graph, TermId s, TermId p, TermId o) const { return match(graph, s, p, o).size(); }

std::vector<TermId> Store::nodes(TermId graph) const {
    runtime::StopCounter stop;
    std::vector<TermId> out;
    for (const Quad& q : match(graph, kNoTerm, kNoTerm, kNoTerm)) {
        stop.tick();
        if (out.empty() || out.back() != q.subject) {
            out.push_back(q.subject);
        }
    }
    const std::size_t subjects = out.size();
    for (const Quad& q : prefix_range<OspOrder>(osp_, Quad{graph, 0, 0, 0}, 1)) {
        stop.tick();
        if (out.size() == subjects || out.back() != q.object) {
            out.push_back(q.object);
        }
    }
    std::sort(out.begin(), out.end(), [&stop](TermId a, TermId b) {
        stop.tick();
        return a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void Store::rebuild(std::vector<Quad>& quads) {
    // The SPO order is sorted in place (duplicates dropped) and kept at its exact size; the other two
    // are derived from it by stable counting passes, by a task of their own for a large store while
    // this thread gives back the dictionary's spare room. The indexes are built aside and swapped in at the
    // end, so a failure leaves the store as it was (and `quads` the same set).
    sort_spo(quads);
    std::vector<Quad> spo;
    if (quads.size() == quads.capacity()) {
        spo.swap(quads);
    } else {
        spo.assign(quads.begin(), quads.end());
        std::vector<Quad>().swap(quads);
    }
    std::vector<Quad> pos;
    std::vector<Quad> osp;
    std::vector<TermId> graphs;
    try {
        runtime::Task derive;
        if (spo.size() >= kParallelThreshold) {
            derive = runtime::Task([&] { derive_orders(spo, pos, osp); });
        }
        dictionary_.shrink_to_fit();
        visit_range(0, spo.size(), [&](std::size_t i) {
            const Quad& q = spo[i];
            if (q.graph != kDefaultGraph && (graphs.empty() || graphs.back() != q.graph)) {
                graphs.push_back(q.graph);
            }
        });
        if (derive.valid()) {
            derive.wait();
        } else {
            derive_orders(spo, pos, osp);
        }
    } catch (...) {
        quads.swap(spo);
        throw;
    }
    spo_.swap(spo);
    pos_.swap(pos);
    osp_.swap(osp);
    graphs_.swap(graphs);
}

BulkLoader::BulkLoader(Store& store) : store_(store) {}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a triple's ids, then its graph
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
    const TermId g = graph ? intern(*graph) : kDefaultGraph;
    add(intern(subject), intern(predicate), intern(object), g);
}

void BulkLoader::absorb(BulkLoader& other) {
    const Dictionary& from = other.store_.dictionary();
    Dictionary& to = store_.dictionary();
    const std::vector<TermId> ids = to.take_all_from(from);
    if (quads_.capacity() - quads_.size() < other.quads_.size()) {
        quads_.reserve(std::max(quads_.size() + other.quads_.size(), quads_.capacity() * 2));
    }
    for (const Quad& q : other.quads_) {
        quads_.push_back(Quad{ids[q.graph], ids[q.subject], ids[q.predicate], ids[q.object]});
    }
    // Its memory is left for `other` to free, on whichever thread that one ends.
    other.quads_.clear();
}

void BulkLoader::commit() {
    if (store_.size() == 0) {
        // The pending quads become the index, sorted where they are: a failure leaves the same set
        // pending.
        store_.rebuild(quads_);
        return;
    }
    runtime::StopCounter stop;
    std::vector<Quad> all;
    all.reserve(store_.size() + quads_.size());
    for (const Quad& q : store_.match(kDefaultGraph, kNoTerm, kNoTerm, kNoTerm)) {
        stop.tick();
        all.push_back(q);
    }
    for (TermId g : store_.named_graphs()) {
        for (const Quad& q : store_.match(g, kNoTerm, kNoTerm, kNoTerm)) {
            stop.tick();
            all.push_back(q);
        }
    }
    all.insert(all.end(), quads_.begin(), quads_.end());
    store_.rebuild(all);
    quads_.clear();
    quads_.shrink_to_fit();
}

}  // namespace sparql
