#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane/expected.hpp"
#include "pelmost/cim_dataset.hpp"
#include "quarnel/quarnel_error.hpp"
#include "quarnel/triples.hpp"
#include "sparql/query.hpp"
#include "sparql/query_result.hpp"
#include "sparql/store.hpp"

namespace quarnel {

// The prefixes bound for every query: cim, dm, eu, md, rdf, then xsd.
const std::vector<std::pair<std::string_view, std::string_view>>& sparql_prefixes();

// A running query: the parsed query and its lazily drawn results (which refer to the query).
struct QueryRun {
    std::shared_ptr<const sparql::Query> query;
    sparql::QueryResult result;
};

// The RDF graph materialised from one dataset. It keeps no reference to the dataset. Building it
// and evaluating a query end with runtime::Stopped (not an error value) when the current call is
// asked to stop; rows drawn later from a result may end so too.
class CimStore {
public:
    static morvane::Expected<CimStore, QuarnelError> from_dataset(const pelmost::CimDataset& dataset);
    static morvane::Expected<CimStore, QuarnelError> from_dataset_with(const pelmost::CimDataset& dataset,
                                                                       const MaterialiseOptions& options);

    // Evaluates a query with the CGMES prefixes bound.
    morvane::Expected<QueryRun, QuarnelError> query(std::string_view text) const { return evaluate(text, true); }
    morvane::Expected<QueryRun, QuarnelError> evaluate(std::string_view text, bool bind_prefixes) const;

    const sparql::Store& store() const { return *store_; }

    CimStore(CimStore&&) noexcept;
    CimStore& operator=(CimStore&&) noexcept;
    ~CimStore();

private:
    class ParsedQueries;
    explicit CimStore(std::unique_ptr<sparql::Store> store);
    // The parsed query of text, from the few parsed last when it is one of them.
    std::shared_ptr<const sparql::Query> parse(std::string_view text, bool bind_prefixes) const;

    std::unique_ptr<sparql::Store> store_;
    std::unique_ptr<ParsedQueries> parsed_;
};

// The text of a term as results show it: an IRI without brackets, "_:" and a blank node's
// label, a literal's lexical form alone.
std::string term_to_string(const sparql::Term& term);

}  // namespace quarnel
