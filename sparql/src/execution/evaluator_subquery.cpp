#include "execution/evaluator.hpp"

namespace sparql {

// The solutions of a subquery (evaluated on its own) that agree with the seed, merged with it.
bool Evaluator::stream_subquery(const Op& op, const Row& seed, TermId graph, Sink sink) {
    return run(*op.subquery, empty_row(), graph, [&](Row& r) {
        if (!compatible(r, seed)) {
            return true;
        }
        Row m = merge(r, seed);
        return sink(m);
    });
}

}  // namespace sparql
