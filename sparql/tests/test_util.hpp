#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sparql/engine.hpp"
#include "sparql/parser.hpp"
#include "sparql/store.hpp"

namespace sparql::testing {

inline const char* const EX = "http://example.org/";

// A store loaded from (subject, predicate, object) texts: "<iri>" or "ex:local" for IRIs, "_:b" for blank
// nodes, anything else is taken as a term written in the query syntax by parse_term.
Term parse_term(const std::string& text);

Store make_store(const std::vector<std::vector<std::string>>& triples);

// Runs a query (with the ex: prefix bound) and renders each solution as "?a=<...> ?b=\"...\"",
// variables in projection order, unbound ones left out; sorted unless `keep_order`.
std::vector<std::string> select(const Store& store, const std::string& text, bool keep_order = false,
                                const ExecuteOptions& options = {});

// The one value of ?r in the single solution of "SELECT (expr AS ?r) {}", or "error" when unbound.
std::string eval(const std::string& expr);

bool ask(const Store& store, const std::string& text, const ExecuteOptions& options = {});

// Everything a result has left to draw, drawn one at a time with next.
std::vector<Solution> all_solutions(QueryResult& result);
std::vector<Triple> all_triples(QueryResult& result);

}  // namespace sparql::testing
