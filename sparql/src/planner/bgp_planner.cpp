/*
 * Turns a set of triple patterns into an execution order, returned as indices into the input.
 * Small sets are ordered step by step, each choice marking its variables as bound and so changing
 * later estimates; larger ones are sorted once by cost. `bound` is a by-value copy, so the
 * caller's flags stay untouched.
 */
#include "planner/bgp_planner.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace sparql {

namespace {

// Greedy ordering costs a look-up per remaining triple at every step; beyond this many triples the
// patterns are ordered once by their initial estimates instead.
constexpr std::size_t kMaxGreedyTriples = 64;

}  // namespace

std::vector<std::size_t> plan_bgp(const std::vector<BgpTriple>& triples, std::vector<bool> bound,
                                  const TripleEstimator& estimate) {
    std::vector<std::size_t> order;
    if (triples.size() > kMaxGreedyTriples) {
        std::vector<std::pair<double, std::size_t>> costs;
        for (std::size_t i = 0; i < triples.size(); ++i) {
            costs.emplace_back(estimate(triples[i], bound), i);
        }
        // A stable sort keeps triples of equal cost in their input order.
        std::stable_sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& c : costs) {
            order.push_back(c.second);
        }
        return order;
    }
    std::vector<bool> used(triples.size(), false);
    for (std::size_t step = 0; step < triples.size(); ++step) {
        std::size_t best = 0;
        double best_cost = std::numeric_limits<double>::infinity();
        bool found = false;
        for (std::size_t i = 0; i < triples.size(); ++i) {
            if (used[i]) {
                continue;
            }
            // At the limit of 64 triples this runs 64 + 63 + ... + 1 = 2080 times.
            const double cost = estimate(triples[i], bound);
            // `!found` accepts the first unused triple even at infinite cost; otherwise `best`
            // could name a used one.
            if (!found || cost < best_cost) {
                best = i;
                best_cost = cost;
                found = true;
            }
        }
        used[best] = true;
        order.push_back(best);
        for (const PatternTerm* p : {&triples[best].subject, &triples[best].predicate, &triples[best].object}) {
            if (p->is_var()) {
                bound[static_cast<std::size_t>(p->slot)] = true;
            }
        }
    }
    return order;
}

}  // namespace sparql
