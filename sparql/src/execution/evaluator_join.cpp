#include "execution/evaluator.hpp"

#include <optional>

#include "execution/row_index.hpp"

namespace sparql {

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
    Charge charge(*this);
    Rows left = collect(*op.children[0], seed, graph, charge);
    const ReleaseWhenDone release_left(left);
    if (left.empty()) {
        return true;
    }
    Rows gathered = collect(right, seed, graph, charge);
    const ReleaseWhenDone release_right(gathered);
    return join(left, gathered, sink);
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
    Charge charge(*this);
    Rows left = collect(*op.children[0], seed, graph, charge);
    const ReleaseWhenDone release_left(left);
    if (left.empty()) {
        return true;
    }
    Rows right = collect(right_op, seed, graph, charge);
    const ReleaseWhenDone release_right(right);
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
}

// The left solutions that share a bound variable with, and agree with, no right solution.
bool Evaluator::stream_minus(const Op& op, const Row& seed, TermId graph, Sink sink) {
    // The right side is evaluated once, when the left side has a first solution.
    Charge charge(*this);
    std::optional<Rows> right;
    const ReleaseWhenDone release_right(right);
    return stream(*op.children[0], seed, graph, [&](Row& a) {
        if (!right) {
            right = collect(*op.children[1], seed, graph, charge);
        }
        for (const Row& b : *right) {
            tick();
            bool shared = false;
            bool agree = true;
            for (std::size_t i = 0; i < width_; ++i) {
                if (a[i] != kNoTerm && b[i] != kNoTerm) {
                    shared = true;
                    if (a[i] != b[i]) {
                        agree = false;
                        break;
                    }
                }
            }
            if (shared && agree) {
                return true;
            }
        }
        return sink(a);
    });
}

}  // namespace sparql
