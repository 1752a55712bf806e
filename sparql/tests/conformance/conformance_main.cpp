// Runs the W3C SPARQL 1.0 and 1.1 query test manifests against the engine and prints one summary line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "rdf_reader.hpp"
#include "result_compare.hpp"
#include "result_table.hpp"
#include "sparql/engine.hpp"
#include "sparql/error.hpp"
#include "sparql/parser.hpp"
#include "sparql/store.hpp"

namespace fs = std::filesystem;
using sparql::Term;
using sparql::Triple;

namespace {

constexpr std::string_view kMf = "http://www.w3.org/2001/sw/DataAccess/tests/test-manifest#";
constexpr std::string_view kQt = "http://www.w3.org/2001/sw/DataAccess/tests/test-query#";
constexpr std::string_view kRdfFirst = "http://www.w3.org/1999/02/22-rdf-syntax-ns#first";
constexpr std::string_view kRdfRest = "http://www.w3.org/1999/02/22-rdf-syntax-ns#rest";
constexpr std::string_view kRdfNil = "http://www.w3.org/1999/02/22-rdf-syntax-ns#nil";

// Suites of SPARQL Update, federation, protocols and entailment: not part of the query engine.
const std::set<std::string> kOutOfScope = {"add",
                                           "basic-update",
                                           "clear",
                                           "copy",
                                           "delete-data",
                                           "delete-insert",
                                           "delete-where",
                                           "delete",
                                           "drop",
                                           "move",
                                           "update-silent",
                                           "syntax-update-1",
                                           "syntax-update-2",
                                           "entailment",
                                           "service",
                                           "syntax-fed",
                                           "service-description",
                                           "protocol",
                                           "graph-store-protocol"};

// A manifest's triples with lookups by linear scan. Answers come back in the order of the triples,
// and nothing is cached between calls.
struct Graph {
    std::vector<Triple> triples;
    std::vector<Term> objects(const Term& s, std::string_view p) const {
        std::vector<Term> out;
        for (const auto& t : triples) {
            if (t.subject == s && t.predicate.value() == p) {
                out.push_back(t.object);
            }
        }
        return out;
    }
    // The first match in triple order; further values are ignored, and nullopt means the property
    // is absent.
    std::optional<Term> object(const Term& s, std::string_view p) const {
        auto o = objects(s, p);
        return o.empty() ? std::nullopt : std::optional<Term>(o[0]);
    }
    // Walks an RDF collection from its head node. For (a b), the head gives a and a rest node,
    // that node gives b and rdf:nil, and the result is [a, b]. A node lacking first or rest ends
    // the walk with the items found so far; the guard ends it after 100000 items, so a list that
    // loops back on itself still terminates.
    std::vector<Term> list(Term node) const {
        std::vector<Term> out;
        for (int guard = 0; guard < 100000 && !(node.is_iri() && node.value() == kRdfNil); ++guard) {
            auto first = object(node, kRdfFirst);
            auto rest = object(node, kRdfRest);
            if (!first || !rest) {
                break;
            }
            out.push_back(*first);
            node = *rest;
        }
        return out;
    }
};

// Totals over the whole run. An expected failure counts in failed but not in unexpected, and only
// unexpected decides the exit code. Skipped tests enter neither of the per-kind arrays.
struct Counts {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int unexpected = 0;
    // Per kind of test: [syntax, evaluation] passed and run.
    int kind_passed[2] = {0, 0};
    int kind_run[2] = {0, 0};
};

// Walks the manifest tree depth first, runs each test as it is met and prints its outcome at once.
// pass and fail index the per-kind counts with kind_, so run_test sets that before either can be
// called for a test.
class Runner {
public:
    Runner(fs::path root, std::set<std::string> expected_failures, std::string filter)
        : root_(std::move(root)), expected_failures_(std::move(expected_failures)), filter_(std::move(filter)) {}

    // Runs the manifests this one includes, then its own entries. A manifest that is out of scope
    // or absent is printed as skipped without touching the counts.
    void manifest(const fs::path& path) {
        const std::string rel = fs::relative(path.parent_path(), root_).string();
        const std::string folder = path.parent_path().filename().string();
        // Only the last folder name is compared, and this comes before the existence check, so an
        // out-of-scope suite is reported as such even when its files are absent.
        if (kOutOfScope.count(folder) != 0) {
            std::cout << "SKIP manifest " << rel
                      << ": update, federation, protocol and entailment suites are out of scope\n";
            return;
        }
        if (!fs::exists(path)) {
            std::cout << "SKIP manifest " << rel << ": not present\n";
            return;
        }
        Graph g;
        try {
            g.triples = conformance::read_rdf_file(path.string(), conformance::file_iri(path.string()), "m");
        } catch (const std::exception& e) {
            // The relative folder serves as the test id here, so the expected-failures file can
            // list an unreadable manifest too. Returning instead of throwing lets the other
            // manifests run.
            fail(rel, std::string("cannot read manifest: ") + e.what());
            return;
        }
        // The manifest describes itself under its own file IRI, the same IRI handed to the reader
        // above, so the two must be built the same way for the lookups below to match.
        const Term self = Term::iri(conformance::file_iri(path.string()));
        for (const auto& inc : g.objects(self, std::string(kMf) + "include")) {
            for (const Term& m : g.list(inc)) {
                manifest(conformance::path_of_iri(m.value()));
            }
        }
        for (const auto& entries : g.objects(self, std::string(kMf) + "entries")) {
            for (const Term& test : g.list(entries)) {
                run_test(g, test, rel);
            }
        }
    }

    const Counts& counts() const { return counts_; }

private:
    void pass(const std::string& id) {
        ++counts_.passed;
        ++counts_.kind_passed[kind_];
        ++counts_.kind_run[kind_];
        // A listed test that passes gives only a note; it does not change the exit code.
        if (expected_failures_.count(id) != 0) {
            std::cout << "NOTE " << id << ": passes but is listed as an expected failure\n";
        }
    }
    void fail(const std::string& id, const std::string& why) {
        ++counts_.failed;
        ++counts_.kind_run[kind_];
        const bool expected = expected_failures_.count(id) != 0;
        if (!expected) {
            ++counts_.unexpected;
        }
        std::cout << (expected ? "XFAIL " : "FAIL ") << id << ": " << why << "\n";
    }
    void skip(const std::string& id, const std::string& why) {
        ++counts_.skipped;
        std::cout << "SKIP " << id << ": " << why << "\n";
    }

    // Works out the test's id and type, then hands it to the matching runner. Tests whose id does
    // not contain the filter text are dropped silently and not counted as skipped.
    void run_test(const Graph& g, const Term& test, const std::string& rel) {
        const std::string& iri = test.value();
        const std::size_t hash = iri.rfind('#');
        // The id is the manifest's folder plus the fragment of the test IRI: a test ending in
        // "#t1" in sparql10/basic/manifest.ttl becomes "sparql10/basic#t1". The expected-failures
        // file must use this form.
        const std::string id = rel + "#" + (hash == std::string::npos ? iri : iri.substr(hash + 1));
        if (!filter_.empty() && id.find(filter_) == std::string::npos) {
            return;
        }
        auto type = g.object(test, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
        const std::string t = type ? type->value() : "";
        // Types outside the manifest namespace keep their full IRI, so they do not match the short
        // names compared below.
        const std::string local = t.rfind(kMf, 0) == 0 ? t.substr(kMf.size()) : t;
        try {
            // Evaluation is the default, so a test of unknown type is counted there when it fails.
            kind_ = 1;
            if (local == "PositiveSyntaxTest" || local == "PositiveSyntaxTest11" || local == "NegativeSyntaxTest" ||
                local == "NegativeSyntaxTest11") {
                kind_ = 0;
                syntax_test(g, test, id, local.rfind("Positive", 0) == 0);
            } else if (local == "QueryEvaluationTest" || local == "CSVResultFormatTest") {
                evaluation_test(g, test, id);
            } else if (local.find("Update") != std::string::npos) {
                skip(id, "update tests are out of scope");
            } else {
                fail(id, "unknown test type <" + t + ">");
            }
        } catch (const std::exception& e) {
            // A file that cannot be opened, for example, ends up here as a failure of this one
            // test, and the run goes on.
            fail(id, std::string("harness error: ") + e.what());
        }
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot open " + path);
        }
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A query read from the document at `iri`: its relative IRIs resolve against that IRI, as a
    // BASE declared before the query's own prologue says (on the first line, so that the lines
    // of a parse error stay the file's).
    static std::string with_base(const std::string& iri, const std::string& query) {
        return "BASE <" + iri + "> " + query;
    }

    // A positive test passes when the text parses, a negative one when the parser throws
    // ParseError. The file is read before the try block and other exceptions are not caught here,
    // so a missing file cannot make a negative test pass.
    void syntax_test(const Graph& g, const Term& test, const std::string& id, bool positive) {
        auto action = g.object(test, std::string(kMf) + "action");
        if (!action) {
            fail(id, "no action");
            return;
        }
        const std::string path = conformance::path_of_iri(action->value());
        const std::string text = with_base(action->value(), read_file(path));
        const sparql::Parser parser;
        try {
            parser.parse(text);
            if (positive) {
                pass(id);
            } else {
                fail(id, "negative syntax test parsed without error");
            }
        } catch (const sparql::ParseError& e) {
            if (positive) {
                fail(id, std::string("parse error: ") + e.what());
            } else {
                pass(id);
            }
        }
    }

    // Reads one document into the loader, into the default graph when `graph` is empty. The shared
    // counter gives each document of a test its own prefix, d1_, d2_ and so on.
    static void load(sparql::BulkLoader& loader, const std::string& iri, const std::optional<Term>& graph,
                     int& counter) {
        const std::string path = conformance::path_of_iri(iri);
        for (const Triple& t : conformance::read_rdf_file(path, iri, "d" + std::to_string(++counter) + "_")) {
            loader.add(t.subject, t.predicate, t.object, graph);
        }
    }

    // Parses the query, loads its data into a fresh store, runs it and compares the outcome with
    // the expected file. Parsing comes first because the query's own FROM clauses decide what is
    // loaded.
    void evaluation_test(const Graph& g, const Term& test, const std::string& id) {
        auto action = g.object(test, std::string(kMf) + "action");
        auto result = g.object(test, std::string(kMf) + "result");
        if (!action || !result) {
            fail(id, "no action or result");
            return;
        }
        auto query_iri = g.object(*action, std::string(kQt) + "query");
        if (!query_iri) {
            fail(id, "no query");
            return;
        }
        if (!g.objects(*action, std::string(kQt) + "serviceData").empty()) {
            skip(id, "SERVICE is out of scope");
            return;
        }
        const std::string text = with_base(query_iri->value(), read_file(conformance::path_of_iri(query_iri->value())));
        const sparql::Parser parser;
        std::unique_ptr<sparql::Query> query;
        try {
            query = parser.parse(text);
        } catch (const sparql::ParseError& e) {
            fail(id, std::string("parse error: ") + e.what());
            return;
        }
        sparql::Store store;
        {
            sparql::BulkLoader loader(store);
            int counter = 0;
            // A dataset named in the query replaces the one in the manifest: with even a single
            // FROM NAMED, the data and graphData entries are not read and the default graph stays
            // empty.
            if (!query->from.empty() || !query->from_named.empty()) {
                for (const auto& f : query->from) {
                    load(loader, f, std::nullopt, counter);
                }
                for (const auto& f : query->from_named) {
                    load(loader, f, Term::iri(f), counter);
                }
            } else {
                for (const auto& d : g.objects(*action, std::string(kQt) + "data")) {
                    load(loader, d.value(), std::nullopt, counter);
                }
                for (const auto& d : g.objects(*action, std::string(kQt) + "graphData")) {
                    // The document's IRI is also the name of its graph.
                    load(loader, d.value(), d, counter);
                }
            }
            // Added quads stay pending in the loader until this call, so it must come before the
            // query runs.
            loader.commit();
        }
        // Read outside the try below, so an exception from here is reported by run_test as a
        // harness error, not as an evaluation error.
        conformance::ResultTable expected =
            conformance::read_results(conformance::path_of_iri(result->value()), result->value());
        const bool csv = result->value().size() > 4 && result->value().substr(result->value().size() - 4) == ".csv";
        conformance::ResultTable actual;
        try {
            // Rows and triples are pulled inside this try as well, so an error raised midway
            // through the results still fails the test as an evaluation error.
            sparql::QueryResult r = sparql::execute(store, *query);
            switch (r.kind()) {
                case sparql::ResultKind::Boolean:
                    actual.kind = conformance::ResultTable::Kind::Boolean;
                    actual.boolean = r.boolean_value();
                    break;
                case sparql::ResultKind::Solutions: {
                    actual.variables = r.variables();
                    sparql::Solution s;
                    while (r.next(s)) {
                        std::map<std::string, Term> row;
                        for (std::size_t i = 0; i < s.size(); ++i) {
                            // Position i of a solution belongs to variable i. An unbound variable
                            // gets no entry in the row, which keeps it distinct from an empty
                            // literal.
                            if (s[i]) {
                                row[actual.variables[i]] = csv ? csv_term(*s[i]) : *s[i];
                            }
                        }
                        actual.rows.push_back(std::move(row));
                    }
                    break;
                }
                case sparql::ResultKind::Triples:
                    actual.kind = conformance::ResultTable::Kind::Graph;
                    for (Triple t; r.next(t);) actual.triples.push_back(t);
                    break;
            }
        } catch (const sparql::Error& e) {
            fail(id, std::string("evaluation error: ") + e.what());
            return;
        }
        // Collects the leading ORDER BY keys that are plain variables and stops at the first other
        // expression. ORDER BY ?a (?b + 1) ?c gives only a, since ?c merely breaks ties left by an
        // expression whose values are not in this list.
        std::vector<std::string> order_vars;
        for (const auto& k : query->order_by) {
            if (k.expr->kind == sparql::ExprKind::Var) {
                order_vars.push_back(k.expr->name);
            } else {
                break;
            }
        }
        // A returned value describes the first argument's mismatch with the second; an empty one
        // means the results agree.
        if (auto diff = conformance::compare_results(expected, actual, order_vars)) {
            fail(id, *diff + "\n  expected:\n" + conformance::describe_table(expected) + "  actual:\n" +
                         conformance::describe_table(actual));
            return;
        }
        pass(id);
    }

    // CSV keeps only the text of a term.
    static Term csv_term(const Term& t) {
        if (t.is_blank()) {
            return t;
        }
        // Datatype, language and IRI kind are dropped: an xsd:integer 5 and the plain literal "5"
        // both become "5".
        return Term::literal(t.value());
    }

    fs::path root_;
    std::set<std::string> expected_failures_;
    std::string filter_;
    Counts counts_;
    // Index into the per-kind counts: 0 for syntax, 1 for evaluation.
    int kind_ = 0;
};

// Reads one test id per line. A file that cannot be opened gives an empty set, so every failure
// then counts as unexpected.
std::set<std::string> read_expected_failures(const std::string& path) {
    std::set<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A trailing comment needs a space before its hash sign because ids contain one
        // themselves: "sparql10/basic#t1 # reason" is cut to "sparql10/basic#t1".
        const std::size_t hash = line.find(" #");
        if (hash != std::string::npos) {
            line = line.substr(0, hash);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        // Drops blank lines and whole-line comments, whose hash sign at the very start is not
        // found by the search above.
        if (!line.empty() && line[0] != '#') {
            out.insert(line);
        }
    }
    return out;
}

}  // namespace

// Returns 2 for missing arguments, 1 when some failure was not expected, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: sparql_conformance <sparql-tests folder> <expected-failures file> [filter]\n";
        return 2;
    }
    // weakly_canonical accepts a path that does not exist, so a wrong folder shows up as skipped
    // manifests and not as an exception here.
    const fs::path root = fs::weakly_canonical(fs::absolute(argv[1]));
    Runner runner(root, read_expected_failures(argv[2]), argc > 3 ? argv[3] : "");
    runner.manifest(root / "sparql10" / "manifest.ttl");
    runner.manifest(root / "sparql11" / "manifest-all.ttl");
    const auto& c = runner.counts();
    std::cout << "syntax tests: " << c.kind_passed[0] << " of " << c.kind_run[0]
              << " passed; evaluation tests: " << c.kind_passed[1] << " of " << c.kind_run[1] << " passed\n";
    std::cout << "sparql conformance: " << c.passed << " passed, " << c.failed << " failed, " << c.skipped << " skipped"
              << std::endl;
    return c.unexpected == 0 ? 0 : 1;
}
