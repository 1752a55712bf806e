/*
 * Wraps the outcome of a query as a boolean, a stream of solutions or a stream of triples; a
 * factory sets the kind with its payload, and next() pulls from the source of that kind.
 */
#include "sparql/query_result.hpp"

namespace sparql {

QueryResult QueryResult::boolean(bool value) {
    QueryResult r;
    r.kind_ = ResultKind::Boolean;
    r.boolean_ = value;
    return r;
}

QueryResult QueryResult::solutions(std::vector<std::string> variables, std::unique_ptr<SolutionSource> source) {
    QueryResult r;
    r.kind_ = ResultKind::Solutions;
    r.variables_ = std::move(variables);
    r.solutions_ = std::move(source);
    return r;
}

QueryResult QueryResult::triples(std::unique_ptr<TripleSource> source) {
    QueryResult r;
    r.kind_ = ResultKind::Triples;
    r.triples_ = std::move(source);
    return r;
}

bool QueryResult::next(Solution& out) {
    // Both conditions matter: a result built with a null source throws here too, instead of
    // dereferencing null.
    if (kind_ != ResultKind::Solutions || !solutions_) {
        throw EvaluationError("the result holds no solutions");
    }
    return solutions_->next(out);
}

bool QueryResult::next(Triple& out) {
    if (kind_ != ResultKind::Triples || !triples_) {
        throw EvaluationError("the result holds no triples");
    }
    return triples_->next(out);
}

}  // namespace sparql
