#include "execution/evaluator.hpp"

#include <vector>

namespace sparql {

// The operand evaluated in the named graph, or in each named graph that the variable may name
// (bound to it in every solution).
bool Evaluator::stream_graph(const Op& op, const Row& seed, TermId graph, Sink sink) {
    std::vector<TermId> graphs;
    if (!op.graph.is_var()) {
        const TermId g = constant_id(op.graph);
        if (store_.has_graph(g)) {
            graphs.push_back(g);
        }
    } else if (seed[static_cast<std::size_t>(op.graph.slot)] != kNoTerm) {
        const TermId g = seed[static_cast<std::size_t>(op.graph.slot)];
        if (store_.has_graph(g)) {
            graphs.push_back(g);
        }
    } else {
        graphs = store_.named_graphs();
    }
    for (TermId g : graphs) {
        const bool go_on = stream(*op.children[0], seed, g, [&](Row& r) {
            if (op.graph.is_var()) {
                TermId& cell = r[static_cast<std::size_t>(op.graph.slot)];
                if (cell != kNoTerm && cell != g) {
                    return true;
                }
                cell = g;
            }
            return sink(r);
        });
        if (!go_on) {
            return false;
        }
    }
    return true;
}

}  // namespace sparql
