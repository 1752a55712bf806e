#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sparql/query_result.hpp"

namespace conformance {

// Solutions or a boolean or a graph, read from an expected-result file or taken from the engine.
struct ResultTable {
    enum class Kind { Boolean, Solutions, Graph } kind = Kind::Solutions;
    bool boolean = false;
    std::vector<std::string> variables;
    std::vector<std::map<std::string, sparql::Term>> rows;
    std::vector<sparql::Triple> triples;
    bool ordered = false;  // the file gives an order (rs:index, or any SRX/SRJ/TSV file)
};

// Reads .srx, .srj, .tsv, .csv (CSV cells become simple literals or IRIs by look), or RDF (.ttl, .rdf:
// a result-set graph when it uses the result-set vocabulary, otherwise a graph). Throws on failure.
ResultTable read_results(const std::string& path, const std::string& base);

}  // namespace conformance
