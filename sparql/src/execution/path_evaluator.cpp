/*
 * Matches property paths by walking from known nodes instead of building the path's whole
 * relation. match_path picks the end to start from and turns the matching ends into rows;
 * path_targets does the walk by recursion on the path's structure and passes repetitions to
 * path_closure, which calls it back for each step. When both ends are open, path_starts narrows
 * the nodes worth trying. Both walking methods append to the vector they are given and never clear
 * it.
 */
#include <algorithm>
#include <unordered_set>

#include "execution/evaluator.hpp"

namespace sparql {

TermId Evaluator::path_iri(const Term& iri) {
    auto id = store_.dictionary().find(iri);
    return id ? *id : kNoTerm;
}

// Nodes reached from `node` over `path` (walking it backwards when `inverted`), with the
// multiplicity the algebra gives: sequences and alternatives keep duplicates, repetitions do not.
void Evaluator::path_targets(const Path& path, bool inverted, TermId node, TermId graph, std::vector<TermId>& out) {
    switch (path.kind) {
        case PathKind::Link: {
            const TermId p = path_iri(path.iri);
            // kNoTerm means any term to match, so an IRI missing from the dictionary has to stop
            // here, or the walk would follow every predicate.
            if (p == kNoTerm || node >= kLocalTermBase) {
                return;
            }
            if (!inverted) {
                for (const Quad& q : store_.match(graph, node, p, kNoTerm)) {
                    tick();
                    out.push_back(q.object);
                }
            } else {
                for (const Quad& q : store_.match(graph, kNoTerm, p, node)) {
                    tick();
                    out.push_back(q.subject);
                }
            }
            return;
        }
        // Flipping the direction lets nested inverses cancel out.
        case PathKind::Inverse: path_targets(*path.args[0], !inverted, node, graph, out); return;
        case PathKind::Sequence: {
            std::vector<TermId> frontier{node};
            const std::size_t n = path.args.size();
            for (std::size_t k = 0; k < n; ++k) {
                // Backwards, the last step is walked first: from the end of a/b, b is undone
                // before a.
                const Path& step = *path.args[inverted ? n - 1 - k : k];
                std::vector<TermId> next;
                for (TermId f : frontier) {
                    tick();
                    path_targets(step, inverted, f, graph, next);
                }
                check_size(next.size());
                frontier = std::move(next);
            }
            out.insert(out.end(), frontier.begin(), frontier.end());
            return;
        }
        case PathKind::Alternative:
            for (const auto& a : path.args) {
                path_targets(*a, inverted, node, graph, out);
            }
            return;
        case PathKind::ZeroOrOne: {
            // The start counts as reached, and a link back to it must not report it twice, so
            // duplicates are removed in a local list; entries already in out may repeat and stay.
            std::vector<TermId> reached{node};
            path_targets(*path.args[0], inverted, node, graph, reached);
            std::sort(reached.begin(), reached.end());
            reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
            out.insert(out.end(), reached.begin(), reached.end());
            return;
        }
        case PathKind::ZeroOrMore: path_closure(*path.args[0], inverted, node, graph, true, out); return;
        case PathKind::OneOrMore: path_closure(*path.args[0], inverted, node, graph, false, out); return;
        case PathKind::Negated: {
            if (node >= kLocalTermBase) {
                return;
            }
            // An excluded IRI that the dictionary lacks becomes kNoTerm, which equals no stored
            // predicate, so it excludes nothing.
            auto excluded = [&](const std::vector<Term>& list, TermId p) {
                tick();
                return std::any_of(list.begin(), list.end(), [&](const Term& t) { return path_iri(t) == p; });
            };
            // With both lists empty nothing is excluded and links are followed forward. !(^a) uses
            // only the inverse half, while !(a|^b) adds the forward links other than a to the
            // inverse ones other than b.
            const bool use_forward = !path.forward.empty() || path.inverse.empty();
            const bool use_inverse = !path.inverse.empty();
            // Forward members walk subject to object; inverted walking swaps the directions.
            if (use_forward) {
                if (!inverted) {
                    for (const Quad& q : store_.match(graph, node, kNoTerm, kNoTerm)) {
                        if (!excluded(path.forward, q.predicate)) {
                            out.push_back(q.object);
                        }
                    }
                } else {
                    for (const Quad& q : store_.match(graph, kNoTerm, kNoTerm, node)) {
                        if (!excluded(path.forward, q.predicate)) {
                            out.push_back(q.subject);
                        }
                    }
                }
            }
            if (use_inverse) {
                if (!inverted) {
                    for (const Quad& q : store_.match(graph, kNoTerm, kNoTerm, node)) {
                        if (!excluded(path.inverse, q.predicate)) {
                            out.push_back(q.subject);
                        }
                    }
                } else {
                    for (const Quad& q : store_.match(graph, node, kNoTerm, kNoTerm)) {
                        if (!excluded(path.inverse, q.predicate)) {
                            out.push_back(q.object);
                        }
                    }
                }
            }
            return;
        }
    }
}

// Breadth-first closure; each node is visited once, so cycles end the walk.
void Evaluator::path_closure(const Path& path, bool inverted, TermId node, TermId graph, bool include_start,
                             std::vector<TermId>& out) {
    std::unordered_set<TermId> seen;
    const ReleaseWhenDone release(seen);
    std::vector<TermId> frontier;
    // Unless the start is in seen, a cycle can report it: with links a to b and b to a, OneOrMore
    // from a gives b, a and ZeroOrMore gives a, b.
    if (include_start) {
        seen.insert(node);
        out.push_back(node);
    }
    frontier.push_back(node);
    while (!frontier.empty()) {
        std::vector<TermId> next;
        for (TermId f : frontier) {
            tick();
            std::vector<TermId> step;
            path_targets(path, inverted, f, graph, step);
            for (TermId t : step) {
                tick();
                if (seen.insert(t).second) {
                    out.push_back(t);
                    next.push_back(t);
                }
            }
        }
        check_size(seen.size());
        frontier = std::move(next);
    }
}

// Gives the nodes at which the path's first step can begin, sorted and free of duplicates; they
// may still lead nowhere. No value means the set is not narrowed, as for paths of zero length,
// which can begin at any node, and match_path then tries every node of the graph. An empty list
// means that there is no start at all.
std::optional<std::vector<TermId>> Evaluator::path_starts(const Path& path, bool inverted, TermId graph) {
    switch (path.kind) {
        case PathKind::Link: {
            std::vector<TermId> out;
            const TermId p = path_iri(path.iri);
            if (p != kNoTerm) {
                for (const Quad& q : store_.match(graph, kNoTerm, p, kNoTerm)) {
                    tick();
                    out.push_back(inverted ? q.object : q.subject);
                }
            }
            std::sort(out.begin(), out.end(), [&](TermId a, TermId b) {
                tick();
                return a < b;
            });
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        }
        case PathKind::Inverse: return path_starts(*path.args[0], !inverted, graph);
        case PathKind::Sequence:
            // Only the first step walked limits the start, and that is the last one when inverted.
            return path_starts(*(inverted ? path.args.back() : path.args.front()), inverted, graph);
        case PathKind::OneOrMore: return path_starts(*path.args[0], inverted, graph);
        case PathKind::Alternative: {
            std::vector<TermId> out;
            for (const auto& a : path.args) {
                auto starts = path_starts(*a, inverted, graph);
                // One alternative that may start anywhere makes the whole path do so.
                if (!starts) {
                    return std::nullopt;
                }
                out.insert(out.end(), starts->begin(), starts->end());
            }
            // A node that begins two alternatives must appear once, because path_targets already
            // follows both from it and a second start would double its rows.
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        }
        default: return std::nullopt;
    }
}

void Evaluator::match_path(const BgpTriple& t, const Row& row, TermId graph, Rows& out) {
    auto value = [&](const PatternTerm& p) {
        return p.is_var() ? row[static_cast<std::size_t>(p.slot)] : constant_id(p);
    };
    const TermId s = value(t.subject);
    const TermId o = value(t.object);
    auto emit = [&](TermId subject, TermId object) {
        tick();
        Row r = row;
        if (t.subject.is_var()) {
            r[static_cast<std::size_t>(t.subject.slot)] = subject;
        }
        if (t.object.is_var()) {
            // For ?x path ?x the subject has just been written into this cell, so only a walk that
            // ends where it began is kept.
            TermId& cell = r[static_cast<std::size_t>(t.object.slot)];
            if (cell != kNoTerm && cell != object) {
                return;
            }
            cell = object;
        }
        out.push_back(std::move(r));
    };
    // A start taken from a variable binding is a node of the graph, as evaluating the path on its own
    // would give; only a constant may start a zero-length match outside the graph.
    auto in_graph = [&](TermId n) {
        return n < kLocalTermBase &&
               (store_.count(graph, n, kNoTerm, kNoTerm) != 0 || store_.count(graph, kNoTerm, kNoTerm, n) != 0);
    };
    if ((t.subject.is_var() && s != kNoTerm && !in_graph(s)) || (t.object.is_var() && o != kNoTerm && !in_graph(o))) {
        return;
    }
    std::vector<TermId> ends;
    // With both ends known the walk still goes forward from the subject, and only arrivals at the
    // object count; a sequence that reaches it by three routes gives three rows.
    if (s != kNoTerm) {
        path_targets(*t.path, false, s, graph, ends);
        for (TermId e : ends) {
            if (o == kNoTerm || o == e) {
                emit(s, e);
            }
        }
        return;
    }
    if (o != kNoTerm) {
        // The walk runs backwards from the object, so the ends are subjects.
        path_targets(*t.path, true, o, graph, ends);
        for (TermId e : ends) {
            emit(e, o);
        }
        return;
    }
    // Both ends open: start from every node that can begin the path.
    auto starts = path_starts(*t.path, false, graph);
    for (TermId start : starts ? *starts : store_.nodes(graph)) {
        tick();
        // path_targets appends, so the ends of the previous start would otherwise be emitted again
        // under this one.
        ends.clear();
        path_targets(*t.path, false, start, graph, ends);
        for (TermId e : ends) {
            emit(start, e);
        }
        check_size(out.size());
    }
}

}  // namespace sparql
