#include "execution/evaluator.hpp"

namespace sparql {

// The solutions of the operand for which every condition is true.
bool Evaluator::stream_filter(const Op& op, const Row& seed, TermId graph, Sink sink) {
    return stream(*op.children[0], seed, graph, [&](Row& r) {
        for (const Expr* c : op.conditions) {
            auto b = eval_condition(*c, r, graph);
            if (!b || !*b) {
                return true;
            }
        }
        return sink(r);
    });
}

// The solutions of the operand, each with the expression's value bound to the variable where it
// has one and the variable is not bound yet.
bool Evaluator::stream_extend(const Op& op, const Row& seed, TermId graph, Sink sink) {
    return stream(*op.children[0], seed, graph, [&](Row& r) {
        row_blanks_.clear();
        TermId& cell = r[static_cast<std::size_t>(op.var)];
        if (cell == kNoTerm) {
            if (auto v = eval_term(*op.expr, r, graph)) {
                cell = intern(*v);
            }
        }
        return sink(r);
    });
}

}  // namespace sparql
