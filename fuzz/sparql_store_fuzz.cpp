// libFuzzer target: decode -> SPARQL store -> queries. Arbitrary bytes are decoded; what decodes
// is materialised into a store, which must either be refused with a message or answer a fixed set
// of queries consistently with itself: every triple is counted once, ASK and LIMIT agree with the
// full count, and EXISTS / NOT EXISTS give the same rows whether evaluated as a join or row by row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelmost/rdf_reader.hpp"
#include "quarnel/cim_store.hpp"
#include "sparql/engine.hpp"
#include "sparql/error.hpp"
#include "sparql/parser.hpp"

namespace {

constexpr std::size_t kMaxResultBytes = std::size_t{64} << 20;

// The rows of a SELECT as sorted text, or the boolean of an ASK as "true"/"false".
std::vector<std::string> run(const sparql::Store& store, std::string_view text, bool exists_as_join) {
    sparql::Parser parser;
    for (const auto& [prefix, iri] : quarnel::sparql_prefixes())
        parser.bind_prefix(std::string(prefix), std::string(iri));
    sparql::ExecuteOptions options;
    options.max_result_bytes = kMaxResultBytes;
    options.exists_as_join = exists_as_join;
    sparql::QueryResult result = sparql::execute(store, parser.parse(text), options);
    std::vector<std::string> rows;
    if (result.kind() == sparql::ResultKind::Boolean) {
        rows.emplace_back(result.boolean_value() ? "true" : "false");
        return rows;
    }
    sparql::Solution row;
    while (result.next(row)) {
        std::string line;
        for (const auto& term : row) line += (term ? term->to_string() : std::string("-")) + '\t';
        rows.push_back(std::move(line));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::size_t count_of(const std::vector<std::string>& rows) {
    // One row with one bound integer literal: its lexical form begins after the opening quote.
    if (rows.size() != 1) __builtin_trap();
    const std::string& line = rows.front();
    const std::size_t open = line.find('"');
    if (open == std::string::npos) __builtin_trap();
    return std::stoull(line.substr(open + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pelmost::DecodeResult decoded = pelmost::decode_str(text);
    if (!decoded) return 0;
    auto built = quarnel::CimStore::from_dataset(*decoded);
    if (!built) {
        if (built.error().cause().empty()) __builtin_trap();
        return 0;
    }
    const sparql::Store& store = built->store();
    try {
        const std::size_t all = count_of(run(store, "SELECT (COUNT(*) AS ?n) { ?s ?p ?o }", true));
        if (all != store.size()) __builtin_trap();
        if (run(store, "SELECT * { ?s ?p ?o }", true).size() != all) __builtin_trap();
        const bool any = run(store, "ASK { ?s ?p ?o }", true).front() == "true";
        if (any != (all > 0)) __builtin_trap();
        if (run(store, "SELECT * { ?s ?p ?o } LIMIT 3", true).size() != std::min<std::size_t>(all, 3)) {
            __builtin_trap();
        }
        for (std::string_view query : {
                 "SELECT ?s ?t { ?s rdf:type ?t FILTER EXISTS { ?s ?p ?o FILTER(?p != rdf:type) } }",
                 "SELECT ?s ?t { ?s rdf:type ?t FILTER NOT EXISTS { ?x ?p ?s } }",
                 "SELECT ?s ?o { ?s ?p ?o FILTER NOT EXISTS { ?o rdf:type ?t } }",
                 "SELECT ?a ?b { ?a rdf:type ?t . ?b rdf:type ?t FILTER EXISTS { ?a ?p ?x . ?b ?q ?x } }",
             }) {
            if (run(store, query, true) != run(store, query, false)) __builtin_trap();
        }
    } catch (const sparql::EvaluationError&) {
        // A result too large for the cap is refused with a message, the same way both times.
    }
    return 0;
}
