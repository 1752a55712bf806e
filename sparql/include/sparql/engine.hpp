#pragma once

#include <cstddef>
#include <memory>

#include "sparql/query.hpp"
#include "sparql/query_result.hpp"
#include "sparql/store.hpp"

namespace sparql {

struct ExecuteOptions {
    // Most memory the solutions of one operator may take; a query that needs more fails with an
    // EvaluationError instead of exhausting memory.
    std::size_t max_result_bytes = std::size_t{1} << 30;
    // Let a correlated EXISTS whose pattern allows it gather the pattern's solutions once and look
    // each row up among them, instead of evaluating the pattern per row. The answers are the same
    // either way; switching it off is for comparing the two.
    bool exists_as_join = true;
};

// Prepares `query` against `store` and starts its evaluation. The store and the query must outlive
// the result, and one query is executed by one thread at a time (preparing it numbers its variables
// in place). Throws EvaluationError when the query cannot be prepared; drawing from the result may
// throw EvaluationError too. Evaluating (here for ASK, when the first row or triple is drawn
// otherwise) ends with runtime::Stopped once the current call is asked to stop. FROM and FROM NAMED
// are accepted and ignored: the dataset is the store's.
QueryResult execute(const Store& store, const Query& query, const ExecuteOptions& options = {});

// The same, with the result owning the query (only the store must outlive it).
QueryResult execute(const Store& store, std::unique_ptr<const Query> query, const ExecuteOptions& options = {});

}  // namespace sparql
