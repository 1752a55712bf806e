/*
 * Checks what the parser takes, what it refuses and with which words, and a few facts about the
 * tree it returns. The tables of refused texts go through one helper that turns a thrown
 * ParseError into its message, which is then searched for an expected fragment. Each test makes
 * its own Parser, so prefixes bound in one test can't reach another. Within a test one parser
 * serves the whole table, after failed parses too, so a parse that left something behind would
 * show in the rows that follow.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sparql/error.hpp"
#include "sparql/parser.hpp"

namespace sparql {
namespace {

// Gives back the message of the ParseError, or an empty string when the text parses. A text
// accepted by mistake therefore fails the callers' search for a fragment, with nothing after
// "got:". An exception of another type isn't caught here and fails the test by itself.
std::string parse_error(const Parser& parser, const std::string& text) {
    try {
        parser.parse(text);
    } catch (const ParseError& e) {
        return e.what();
    }
    return "";
}

TEST(Parser, AcceptsTheQueryForms) {
    const char* queries[] = {
        "SELECT * WHERE { ?s ?p ?o }",
        "SELECT DISTINCT ?s (STR(?o) AS ?t) { ?s <urn:p> ?o } ORDER BY DESC(?t) LIMIT 5 OFFSET 2",
        "SELECT REDUCED ?s { ?s ?p ?o . FILTER (?o > 1 && !BOUND(?x) || ?o IN (1, 2)) }",
        "ASK { ?s ?p ?o }",
        "CONSTRUCT { ?s <urn:q> [ <urn:r> ?o ] } WHERE { ?s <urn:p> ?o }",
        "CONSTRUCT WHERE { ?s ?p ?o }",
        "DESCRIBE <urn:x> ?y WHERE { ?y ?p ?o }",
        "DESCRIBE *",
        "BASE <http://x/> PREFIX e: <ns#> SELECT ?s FROM <g1> FROM NAMED <g2> { ?s e:p ?o }",
        "SELECT ?s { ?s ?p ?o OPTIONAL { ?o ?q ?r FILTER (?r != 1) } MINUS { ?s a <urn:C> } }",
        "SELECT ?s { { ?s ?p 1 } UNION { ?s ?p 2.5 } UNION { ?s ?p -3e2 } GRAPH ?g { ?s ?p ?o } }",
        "SELECT ?s ?v { ?s ?p ?o BIND (?o * 2 AS ?v) VALUES (?s ?o) { (<urn:a> 1) (UNDEF \"x\"@en) } }",
        "SELECT ?s { ?s ?p ?o FILTER EXISTS { ?o ?q ?r } FILTER NOT EXISTS { ?s a ?t } }",
        "SELECT ?s { { SELECT ?s (COUNT(*) AS ?n) { ?s ?p ?o } GROUP BY ?s HAVING (COUNT(*) > 1) } }",
        "SELECT (GROUP_CONCAT(DISTINCT ?o; SEPARATOR=\", \") AS ?all) (SAMPLE(?o) AS ?x) (AVG(?o) AS ?a) { ?s ?p ?o }",
        "SELECT ?s { ?s <urn:a>/^<urn:b>|(<urn:c>+)*/!(<urn:d>|^<urn:e>)? ?o . ?s !a ?x }",
        "SELECT ?s { ?s <urn:list> (1 (2 3) [ <urn:p> \"q\" ]) }",
        "SELECT ?x { ?x ?p \"\"\"long\nstring\"\"\"^^<urn:dt> ; ?q '''x''' , 'y' . } VALUES ?x { <urn:a> }",
        "PREFIX : <urn:> SELECT ?s { ?s :a\\.b :c.d }",
        "SELECT (xsd:integer(\"1\") AS ?i) {}",
    };
    Parser parser;
    // The last query uses xsd: without a PREFIX line and parses only because of this binding.
    parser.bind_prefix("xsd", "http://www.w3.org/2001/XMLSchema#");
    for (const char* q : queries) {
        // gtest evaluates the streamed part only on failure, so the second parse, made to fetch
        // the message, doesn't run for a query that passes.
        EXPECT_NO_THROW(parser.parse(q)) << q << "\n" << parse_error(parser, q);
    }
}

TEST(Parser, ReportsPositionOfErrors) {
    // Positions are line:column, both counted from 1. In the third row the second line, "WHERE {
    // ?x ?p ?o", has 16 characters, so the missing brace is reported at 2:17, just past the end of
    // the text.
    const std::pair<const char*, const char*> cases[] = {
        {"", "1:1: empty query"},
        {"SELECT ?x { ?x ?p }", "1:19: variable or term expected, found '}'"},
        {"SELECT ?x\nWHERE { ?x ?p ?o", "2:17: '}' expected"},
        {"SELECT ?x { ?x ex:p ?o }", "1:16: undeclared prefix 'ex:'"},
        {"SELECT ?x { ?x <urn:p> ?o } garbage", "1:29: end of query expected"},
        {"SELECT ?x { ?x <urn:p> \"unterminated }", "1:24: unterminated string"},
        {"SELECT ?x { ?x <urn:p> ?o FILTER (NOSUCH(?o)) }", "unknown function or keyword 'NOSUCH'"},
        {"SELECT ?x { ?x <urn:p> ?o FILTER (COUNT(?o) > 1) }", "aggregate COUNT is not allowed here"},
        {"SELECT ?x { ?x <urn:p> ?o } GROUP BY ?o", "variable ?x is used outside an aggregate but is not grouped"},
        {"SELECT ?o { ?x <urn:p> ?o BIND (1 AS ?o) }", "BIND assigns ?o, which is already in scope"},
        {"SELECT (1 AS ?o) { ?x <urn:p> ?o }", "SELECT expression assigns ?o, which is already in scope"},
        {"SELECT * { ?x <urn:p> ?o } GROUP BY ?x", "SELECT * is not allowed in a grouped query"},
        {"SELECT ?x { _:a <urn:p> ?o { _:a <urn:q> ?x } }",
         "blank node label _:a is used in two different graph patterns"},
        {"SELECT ?x { ?x <urn:p> ?o SERVICE <urn:s> { ?a ?b ?c } }", "SERVICE is not supported"},
        {"SELECT ?x { ?x <urn:p> ?o } LIMIT x", "integer expected after LIMIT"},
        {"SELECT ?x { ?x <urn:p> ?o . ?y <urn:p> ?o ?z <urn:p> ?o }", "'.' expected between triple patterns"},
    };
    Parser parser;
    for (const auto& [text, expected] : cases) {
        const std::string message = parse_error(parser, text);
        // A substring search, so the rows that give no position check the wording alone and stay
        // valid if the column changes.
        EXPECT_NE(message.find(expected), std::string::npos) << text << "\n  got: " << message;
    }
}

TEST(Parser, RejectsUpdateRequests) {
    // The rows place the update keyword first, after a prologue, and behind a complete query and a
    // semicolon. Being refused isn't enough: a plain syntax error lacks the expected words and
    // fails the row.
    const char* updates[] = {
        "INSERT DATA { <urn:a> <urn:b> <urn:c> }",
        "DELETE WHERE { ?s ?p ?o }",
        "PREFIX e: <urn:> DELETE { ?s ?p ?o } INSERT { ?s ?p 1 } WHERE { ?s ?p ?o }",
        "LOAD <http://example.org/data>",
        "CLEAR ALL",
        "CREATE GRAPH <urn:g>",
        "DROP DEFAULT",
        "WITH <urn:g> DELETE { ?s ?p ?o } WHERE { ?s ?p ?o }",
        "SELECT * { ?s ?p ?o } ; INSERT DATA { <urn:a> <urn:b> <urn:c> }",
    };
    Parser parser;
    for (const char* u : updates) {
        const std::string message = parse_error(parser, u);
        EXPECT_NE(message.find("update requests are not accepted"), std::string::npos) << u << "\n  got: " << message;
    }
}

TEST(Parser, CapsNestingDepth) {
    Parser parser;
    // Far deeper than a parser could follow by unbounded recursion on a usual thread stack.
    // Without a depth limit these texts could end the whole test process instead of failing one
    // expectation.
    const std::size_t deep = 100000;
    const std::string groups = "SELECT * WHERE " + std::string(deep, '{') + std::string(deep, '}');
    const std::string parens = "SELECT * WHERE { FILTER (" + std::string(deep, '(') + "1" + std::string(deep, ')') +
                               ") }";
    const std::string negations = "SELECT * WHERE { FILTER (" + std::string(deep, '!') + "true) }";
    const std::string lists = "SELECT * WHERE { ?s ?p " + std::string(deep, '(') + std::string(deep, ')') + " }";
    std::string blanks = "SELECT * WHERE { ?s ?p ";
    // Two rounds would give "[ <urn:p> [ <urn:p> 1]]": each blank node is the object of the one
    // around it, and the 1 is the innermost object.
    for (std::size_t i = 0; i < deep; ++i) {
        blanks += "[ <urn:p> ";
    }
    blanks += "1" + std::string(deep, ']') + " }";
    // These three texts are long but not bracketed deeply. They must be refused all the same,
    // since a chain can still build a deep tree: 1 + 1 + 1 groups as (1 + 1) + 1, one level more
    // for each term.
    std::string sums = "SELECT * WHERE { FILTER (1";
    std::string optionals = "SELECT * WHERE { ";
    std::string unions = "SELECT * WHERE { {}";
    for (std::size_t i = 0; i < deep; ++i) {
        sums += " + 1";
        optionals += "OPTIONAL { ?s ?p ?o } ";
        unions += " UNION {}";
    }
    sums += ") }";
    optionals += "}";
    unions += " }";
    const std::string paths = "SELECT * WHERE { ?s " + std::string(deep, '(') + "<urn:p>" + std::string(deep, ')') +
                              " ?o }";
    // The list holds pointers because an initializer list of strings would copy texts of 100 kB
    // and more.
    for (const std::string* text : std::vector<const std::string*>{&groups, &parens, &negations, &lists, &blanks,
                                                                   &paths, &sums, &optionals, &unions}) {
        const std::string message = parse_error(parser, *text);
        // On failure just the first 40 characters are printed, enough to tell which shape it was.
        EXPECT_NE(message.find("nested too deeply"), std::string::npos)
            << text->substr(0, 40) << "\n  got: " << message;
    }
    // Moderate nesting is fine, and long chains of || and && are balanced rather than refused.
    EXPECT_NO_THROW(parser.parse("SELECT * WHERE " + std::string(50, '{') + std::string(50, '}')));
    // The chain has 5000 operands, 0 to 4999. As a balanced tree that is about 13 levels, since
    // 2^13 is 8192, whereas one level per operand would make it thousands deep.
    std::string ors = "SELECT * WHERE { ?s ?p ?o FILTER (?o = 0";
    for (int i = 1; i < 5000; ++i) {
        ors += " || ?o = " + std::to_string(i);
    }
    EXPECT_NO_THROW(parser.parse(ors + ") }"));
}

TEST(Parser, BoundPrefixesCanBeReplacedAndOverridden) {
    Parser parser;
    parser.bind_prefix("e", "urn:first#");
    parser.bind_prefix("e", "urn:second#");
    auto q = parser.parse("SELECT * { ?s e:p ?o }");
    // The full name is the bound namespace with the local part appended as it stands:
    // "urn:second#" and "p".
    EXPECT_EQ(q->where->elements[0].triples[0].predicate.term.value(), "urn:second#p");
    // A PREFIX declaration in the query wins over a bound prefix.
    q = parser.parse("PREFIX e: <urn:third#> SELECT * { ?s e:p ?o }");
    EXPECT_EQ(q->where->elements[0].triples[0].predicate.term.value(), "urn:third#p");
}

TEST(Parser, ResolvesRelativeIrisOnlyWithABase) {
    const Parser parser;
    // In the second row "file" is dropped from the base and p takes its place. In the third, the
    // second BASE is itself relative, so ../a/ is resolved against /dir/ first and gives /a/. In
    // the fourth an absolute BASE replaces the earlier one, and ../p climbs from /a/ to the root.
    // Without a base, <p> stays as written and is no error.
    const struct {
        std::string_view query;
        std::string_view predicate;
    } cases[] = {
        {"SELECT * { ?s <p> ?o }", "p"},
        {"BASE <http://example.org/dir/file> SELECT * { ?s <p> ?o }", "http://example.org/dir/p"},
        {"BASE <http://example.org/dir/file> BASE <../a/> SELECT * { ?s <p> ?o }", "http://example.org/a/p"},
        {"BASE <http://example.org/dir/file> BASE <http://other.org/a/> SELECT * { ?s <../p> ?o }",
         "http://other.org/p"},
    };
    for (const auto& c : cases) {
        const auto q = parser.parse(c.query);
        EXPECT_EQ(q->where->elements[0].triples[0].predicate.term.value(), c.predicate) << c.query;
    }
}

}  // namespace
}  // namespace sparql
