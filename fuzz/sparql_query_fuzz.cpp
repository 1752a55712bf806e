// libFuzzer target: the SPARQL parser and evaluator on arbitrary query text over a small fixed
// store (IRIs, blank nodes, plain, typed and language-tagged literals, one named graph, a cycle
// for property paths). Parsing must succeed or throw ParseError; evaluation must finish or throw
// EvaluationError, within a bounded number of results and a bounded amount of memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sparql/engine.hpp"
#include "sparql/error.hpp"
#include "sparql/parser.hpp"
#include "sparql/store.hpp"

namespace {

// Stops a query whose result multiplies out: four unconnected triple patterns over the 14 triples
// added without a graph give 14^4 = 38416 rows, while three give 2744 and are read to the end.
constexpr std::size_t kMaxRows = 10000;
constexpr std::size_t kMaxResultBytes = std::size_t{64} << 20;

// These strings are ready before make_store() reads them, because the store is built on the first
// call of store(), not during static initialisation.
const std::string kEx = "http://example.org/";
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

sparql::Store make_store() {
    using sparql::Term;
    sparql::Store store;
    sparql::BulkLoader loader(store);
    const Term a = Term::iri(kEx + "a");
    const Term b = Term::iri(kEx + "b");
    const Term c = Term::iri(kEx + "c");
    const Term blank = Term::blank("n1");
    const Term p = Term::iri(kEx + "p");
    const Term q = Term::iri(kEx + "q");
    const Term type = Term::iri(kRdf + "type");
    const Term cls = Term::iri(kEx + "Class");
    // a, b and c form a ring under ex:p, so a path such as ex:p+ from a leads back to a and must
    // still end.
    loader.add(a, p, b);
    loader.add(b, p, c);
    loader.add(c, p, a);
    loader.add(a, type, cls);
    loader.add(blank, type, cls);
    loader.add(a, q, Term::literal("hello"));
    loader.add(b, q, Term::lang("bonjour", "fr"));
    loader.add(c, q, Term::typed("42", kXsd + "integer"));
    loader.add(blank, q, Term::typed("-1.5e3", kXsd + "double"));
    loader.add(blank, q, Term::typed("2021-01-12T17:42:00Z", kXsd + "dateTime"));
    loader.add(a, q, Term::typed("true", kXsd + "boolean"));
    loader.add(b, q, Term::typed("0.25", kXsd + "decimal"));
    // The text does not fit its datatype, so queries also meet a typed literal that has no integer
    // value.
    loader.add(c, q, Term::typed("not a number", kXsd + "integer"));
    loader.add(blank, p, a);
    loader.add(a, p, Term::literal("x"), Term::iri(kEx + "g"));
    loader.add(b, q, Term::typed("7", kXsd + "integer"), Term::iri(kEx + "g"));
    loader.commit();
    return store;
}

// Built once and const, so each input queries the same data and a failing input can be replayed
// alone.
const sparql::Store& store() {
    static const sparql::Store instance = make_store();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sparql::Parser parser;
    // Lets an input write ex:a without declaring the prefix itself.
    parser.bind_prefix("ex", kEx);
    std::unique_ptr<sparql::Query> query;
    try {
        // Only ParseError counts as a refusal; another exception type leaves the function and ends
        // the run as a finding.
        query = parser.parse(text);
    } catch (const sparql::ParseError&) {
        return 0;
    }
    if (query == nullptr) __builtin_trap();
    try {
        // The try block also covers the next() calls below, so an EvaluationError raised midway
        // through the rows is accepted like one from execute().
        sparql::ExecuteOptions options;
        options.max_result_bytes = kMaxResultBytes;
        sparql::QueryResult result = sparql::execute(store(), std::move(query), options);
        switch (result.kind()) {
            case sparql::ResultKind::Boolean: break;
            case sparql::ResultKind::Solutions: {
                sparql::Solution row;
                // The cap is tested before next(), so no row past the 10000th is requested.
                for (std::size_t n = 0; n < kMaxRows && result.next(row); ++n) {
                    // A row has one slot per result variable, including those left unbound.
                    if (row.size() != result.variables().size()) __builtin_trap();
                }
                break;
            }
            case sparql::ResultKind::Triples: {
                sparql::Triple triple;
                // Triples are pulled and dropped; producing them is the test.
                for (std::size_t n = 0; n < kMaxRows && result.next(triple); ++n) {
                }
                break;
            }
        }
    } catch (const sparql::EvaluationError&) {
    }
    return 0;
}
