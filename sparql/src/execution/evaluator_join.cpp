#include "execution/evaluator.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "execution/row_index.hpp"

namespace sparql {
namespace {

// Frees each of a list of keyed indexes with release_gathered when the scope ends.
class ReleaseIndexes {
public:
    using Indexes = std::vector<std::pair<std::vector<std::size_t>, RowIndex>>;
    explicit ReleaseIndexes(Indexes& held) noexcept : held_(held) {}
    ~ReleaseIndexes() {
        for (auto& entry : held_) {
            release_gathered(entry.second);
        }
    }
    ReleaseIndexes(const ReleaseIndexes&) = delete;
    ReleaseIndexes& operator=(const ReleaseIndexes&) = delete;

private:
    Indexes& held_;
};

}  // namespace

// Each left solution extended by the right operand: triples are matched under it directly, any
// other operand is gathered and hash-joined.
bool Evaluator::stream_join(const Op& op, const Row& seed, TermId graph, Sink sink) {
    const Op& right = *op.children[1];
    if (right.kind == OpKind::Bgp) {
        // The right side's triples extend each left solution; their order is planned once, from
        // the variables the first left solution binds.
        std::vector<std::size_t> order;
        bool planned = false;
        return stream(*op.children[0], seed, graph, [&](Row& r) {
            if (!planned) {
                order = plan_triples(right.triples, r, graph);
                planned = true;
            }
            return stream_bgp(right.triples, order, 0, r, graph, sink);
        });
    }
    return join_gathered(op, seed, graph, [&](Rows& left, const Rows& gathered) { return join(left, gathered, sink); });
}

bool Evaluator::join_gathered(const Op& op, const Row& seed, TermId graph,
                              FunctionRef<bool(Rows&, const Rows&)> joined) {
    Charge charge(*this);
    Rows left = collect(*op.children[0], seed, graph, charge);
    const ReleaseWhenDone release_left(left);
    if (left.empty()) {
        return true;
    }
    Rows right = collect(*op.children[1], seed, graph, charge);
    const ReleaseWhenDone release_right(right);
    return joined(left, right);
}

bool Evaluator::join(const Rows& left, const Rows& right, Sink sink) {
    const auto keys = common_keys(left, right, width_);
    if (keys.empty()) {
        for (const Row& a : left) {
            for (const Row& b : right) {
                tick();
                if (compatible(a, b)) {
                    Row m = merge(a, b);
                    if (!sink(m)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }
    auto index = index_rows(right, keys);
    const ReleaseWhenDone release_index(index);
    for (const Row& a : left) {
        tick();
        const std::vector<std::size_t>* matches = index.find(key_of(a, keys));
        if (matches == nullptr) {
            continue;
        }
        for (std::size_t j : *matches) {
            tick();
            if (compatible(a, right[j])) {
                Row m = merge(a, right[j]);
                if (!sink(m)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool Evaluator::left_join(const Op& op, const Row& seed, TermId graph, Sink sink) {
    auto passes = [&](const Row& r) {
        for (const Expr* c : op.conditions) {
            auto b = eval_condition(*c, r, graph);
            if (!b || !*b) {
                return false;
            }
        }
        return true;
    };
    const Op& right_op = *op.children[1];
    if (right_op.kind == OpKind::Bgp) {
        // Each left solution is extended by the right side's triples, planned for the variables that
        // solution binds.
        std::map<std::vector<bool>, std::vector<std::size_t>> plans;
        std::vector<bool> bound(width_);
        return stream(*op.children[0], seed, graph, [&](Row& a) {
            for (std::size_t i = 0; i < width_; ++i) {
                bound[i] = a[i] != kNoTerm;
            }
            auto it = plans.find(bound);
            if (it == plans.end()) {
                it = plans.emplace(bound, plan_triples(right_op.triples, a, graph)).first;
            }
            bool any = false;
            const bool go_on = stream_bgp(right_op.triples, it->second, 0, a, graph, [&](Row& r) {
                if (!passes(r)) {
                    return true;
                }
                any = true;
                return sink(r);
            });
            if (!go_on) {
                return false;
            }
            return any || sink(a);
        });
    }
    return join_gathered(op, seed, graph, [&](Rows& left, const Rows& right) {
        const auto keys = common_keys(left, right, width_);
        auto index = index_rows(right, keys);
        const ReleaseWhenDone release_index(index);
        std::vector<std::size_t> all(right.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = i;
        }
        for (Row& a : left) {
            tick();
            const std::vector<std::size_t>* candidates = &all;
            if (!keys.empty()) {
                candidates = index.find(key_of(a, keys));
            }
            bool any = false;
            if (candidates != nullptr) {
                for (std::size_t j : *candidates) {
                    tick();
                    if (!compatible(a, right[j])) {
                        continue;
                    }
                    Row m = merge(a, right[j]);
                    if (passes(m)) {
                        any = true;
                        if (!sink(m)) {
                            return false;
                        }
                    }
                }
            }
            if (!any && !sink(a)) {
                return false;
            }
        }
        return true;
    });
}

// The left solutions that share a bound variable with, and agree with, no right solution. The
// right side is gathered once, when the left side has a first solution, and indexed by the slots
// every right solution binds: a left solution that binds some of them meets only the right
// solutions that agree with it there (which share those variables with it), so it is looked up
// rather than set against every right solution. One that binds none of them is.
bool Evaluator::stream_minus(const Op& op, const Row& seed, TermId graph, Sink sink) {
    Charge charge(*this);
    std::optional<Rows> right;
    const ReleaseWhenDone release_right(right);
    std::vector<bool> certain;
    // One index per set of certain slots that left solutions bind; mostly one.
    ReleaseIndexes::Indexes indexes;
    const ReleaseIndexes release_indexes(indexes);
    std::vector<std::size_t> keys;
    std::vector<TermId> key;
    auto removes = [&](const Row& a, const Row& b) {
        tick();
        bool shared = false;
        for (std::size_t i = 0; i < width_; ++i) {
            if (a[i] != kNoTerm && b[i] != kNoTerm) {
                shared = true;
                if (a[i] != b[i]) {
                    return false;
                }
            }
        }
        return shared;
    };
    return stream(*op.children[0], seed, graph, [&](Row& a) {
        if (!right) {
            right = collect(*op.children[1], seed, graph, charge);
            certain = certain_slots(*right, width_);
        }
        keys.clear();
        for (std::size_t i = 0; i < width_; ++i) {
            if (certain[i] && a[i] != kNoTerm) {
                keys.push_back(i);
            }
        }
        if (keys.empty()) {
            const bool removed = std::any_of(right->begin(), right->end(), [&](const Row& b) { return removes(a, b); });
            return removed || sink(a);
        }
        auto at = std::find_if(indexes.begin(), indexes.end(), [&](const auto& entry) { return entry.first == keys; });
        if (at == indexes.end()) {
            indexes.emplace_back(keys, index_rows(*right, keys));
            at = indexes.end() - 1;
        }
        key.clear();
        for (const std::size_t i : keys) {
            key.push_back(a[i]);
        }
        const std::vector<std::size_t>* matches = at->second.find(key);
        if (matches != nullptr &&
            std::any_of(matches->begin(), matches->end(), [&](std::size_t j) { return removes(a, (*right)[j]); })) {
            return true;
        }
        return sink(a);
    });
}

}  // namespace sparql
