#include "execution/evaluator.hpp"

namespace sparql {

// The solutions of the left operand, then those of the right one.
bool Evaluator::stream_union(const Op& op, const Row& seed, TermId graph, Sink sink) {
    return stream(*op.children[0], seed, graph, sink) && stream(*op.children[1], seed, graph, sink);
}

}  // namespace sparql
