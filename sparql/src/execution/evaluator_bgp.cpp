/*
 * Matches the triples of a pattern one at a time by depth-first search, going back to the next
 * match of an earlier triple once a later one is exhausted. A plan fixes the order first; the
 * recursion then carries one mutable row through it and hands a copy to the sink at the bottom, so
 * the sink may write to what it gets. False from the sink travels back up through the levels and
 * ends the search.
 */
#include "execution/evaluator.hpp"

#include "planner/bgp_planner.hpp"

namespace sparql {

// The solutions of a basic graph pattern, its triples matched in the order planned for the seed.
bool Evaluator::stream_triples(const Op& op, const Row& seed, TermId graph, Sink sink) {
    const auto order = plan_triples(op.triples, seed, graph);
    Row work = seed;
    return stream_bgp(op.triples, order, 0, work, graph, sink);
}

// Only which slots are bound counts here, not their values, so left_join can reuse one plan for
// all rows that bind the same slots.
std::vector<std::size_t> Evaluator::plan_triples(const std::vector<BgpTriple>& triples, const Row& row, TermId graph) {
    std::vector<bool> bound(width_, false);
    for (std::size_t i = 0; i < width_; ++i) {
        bound[i] = row[i] != kNoTerm;
    }
    auto estimate = [&](const BgpTriple& t, const std::vector<bool>& b) -> double {
        auto is_bound = [&](const PatternTerm& p) { return !p.is_var() || b[static_cast<std::size_t>(p.slot)]; };
        if (t.path != nullptr) {
            if (is_bound(t.subject) || is_bound(t.object)) {
                return 1000.0;
            }
            return 1e12;
        }
        auto id = [&](const PatternTerm& p) { return p.is_var() ? kNoTerm : constant_id(p); };
        double n = static_cast<double>(store_.count(graph, id(t.subject), id(t.predicate), id(t.object)));
        // Variables are counted as wildcards, then each bound one divides the count by 100: 50000
        // matches with subject and object bound give 5.
        for (const PatternTerm* p : {&t.subject, &t.predicate, &t.object}) {
            if (p->is_var() && b[static_cast<std::size_t>(p->slot)]) {
                n = n / 100.0;
            }
        }
        return n;
    };
    return plan_bgp(triples, bound, estimate);
}

bool Evaluator::stream_bgp(const std::vector<BgpTriple>& triples, const std::vector<std::size_t>& order,
                           std::size_t depth, Row& row, TermId graph, Sink sink) {
    tick();
    if (depth == order.size()) {
        Row out = row;
        return sink(out);
    }
    const BgpTriple& t = triples[order[depth]];
    if (t.path != nullptr) {
        Rows next;
        const ReleaseWhenDone release(next);
        match_path(t, row, graph, next);
        Charge charge(*this);
        charge.add(next.size());
        for (Row& r : next) {
            if (!stream_bgp(triples, order, depth + 1, r, graph, sink)) {
                return false;
            }
        }
        return true;
    }
    auto value = [&](const PatternTerm& p) {
        return p.is_var() ? row[static_cast<std::size_t>(p.slot)] : constant_id(p);
    };
    const TermId s = value(t.subject);
    const TermId p = value(t.predicate);
    const TermId o = value(t.object);
    // Ids from kLocalTermBase up are taken to match nothing in the store; that is no reason to
    // stop the search, hence true.
    if (s >= kLocalTermBase || p >= kLocalTermBase || o >= kLocalTermBase) {
        return true;
    }
    // The slots this triple binds; a variable repeated in the triple must take one value.
    const PatternTerm* positions[3] = {&t.subject, &t.predicate, &t.object};
    const TermId fixed[3] = {s, p, o};
    for (const Quad& q : store_.match(graph, s, p, o)) {
        tick();
        const TermId values[3] = {q.subject, q.predicate, q.object};
        std::size_t set[3];
        std::size_t n_set = 0;
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const PatternTerm& pt = *positions[k];
            // The test uses the values from before this quad. For ?x p ?x with ?x open, the
            // subject writes 5 into the cell and the object must still be compared, so 7 there
            // rejects the quad.
            if (!pt.is_var() || fixed[k] != kNoTerm) {
                continue;
            }
            TermId& cell = row[static_cast<std::size_t>(pt.slot)];
            if (cell == kNoTerm) {
                cell = values[k];
                set[n_set++] = static_cast<std::size_t>(pt.slot);
            } else if (cell != values[k]) {
                ok = false;
                break;
            }
        }
        const bool go_on = !ok || stream_bgp(triples, order, depth + 1, row, graph, sink);
        // Clearing just the slots set here leaves the caller's row as it came, also after a
        // mismatch or a stop; left_join passes that same row to its sink afterwards.
        for (std::size_t i = 0; i < n_set; ++i) {
            row[set[i]] = kNoTerm;
        }
        if (!go_on) {
            return false;
        }
    }
    return true;
}

}  // namespace sparql
