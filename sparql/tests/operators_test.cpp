#include <gtest/gtest.h>

#include "sparql/error.hpp"
#include "test_util.hpp"

namespace sparql {
namespace {

using testing::ask;
using testing::make_store;
using testing::select;
using Lines = std::vector<std::string>;

class Operators : public ::testing::Test {
protected:
    // A small family: alice knows bob, bob knows carol, carol knows alice (a cycle); ages and names.
    Store store = make_store({
        {"ex:alice", "ex:knows", "ex:bob"},
        {"ex:bob", "ex:knows", "ex:carol"},
        {"ex:carol", "ex:knows", "ex:alice"},
        {"ex:dave", "ex:knows", "ex:dave"},
        {"ex:alice", "ex:age", "30"},
        {"ex:bob", "ex:age", "25"},
        {"ex:carol", "ex:age", "35"},
        {"ex:alice", "ex:name", "\"Alice\"@en"},
        {"ex:bob", "ex:name", "\"Bob\""},
        {"ex:alice", "ex:type", "ex:Person"},
        {"ex:bob", "ex:type", "ex:Person"},
        {"ex:carol", "ex:type", "ex:Robot"},
        {"ex:alice", "ex:likes", "ex:bob", "ex:g1"},
        {"ex:bob", "ex:likes", "ex:bob", "ex:g2"},
    });
};

struct QueryCase {
    const char* query;
    Lines expected;
};

void run_cases(const Store& store, const std::vector<QueryCase>& cases, bool keep_order = false) {
    for (const QueryCase& c : cases) {
        EXPECT_EQ(select(store, c.query, keep_order), c.expected) << c.query;
    }
}

TEST_F(Operators, BasicGraphPatternsAndJoins) {
    run_cases(store, {
                         {"SELECT ?x { ?x ex:type ex:Person }", {"?x=ex:alice", "?x=ex:bob"}},
                         {"SELECT ?x ?a { ?x ex:type ex:Person ; ex:age ?a }",
                          {"?x=ex:alice ?a=\"30\"^^xsd:integer", "?x=ex:bob ?a=\"25\"^^xsd:integer"}},
                         {"SELECT ?x { ?x ex:knows ?x }", {"?x=ex:dave"}},
                         {"SELECT ?x ?z { ?x ex:knows ?y . ?y ex:knows ?z . ?z ex:type ex:Robot }",
                          {"?x=ex:alice ?z=ex:carol"}},
                         {"SELECT ?x { ?x ex:nothing ?y }", {}},
                         {"SELECT ?x { ?x ex:type <urn:not-in-store> }", {}},
                         // Blank nodes in a pattern act as variables.
                         {"SELECT ?x { ?x ex:knows [ ex:type ex:Robot ] }", {"?x=ex:bob"}},
                         // A group joined with a union (hash join on ?x).
                         {"SELECT ?x ?t { ?x ex:type ?t { { ?x ex:age 30 } UNION { ?x ex:age 35 } } }",
                          {"?x=ex:alice ?t=ex:Person", "?x=ex:carol ?t=ex:Robot"}},
                     });
}

TEST_F(Operators, OptionalFilterAndScope) {
    run_cases(store,
              {
                  {"SELECT ?x ?n { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } }",
                   {"?x=ex:alice ?n=\"Alice\"@en", "?x=ex:bob ?n=\"Bob\"", "?x=ex:carol"}},
                  // The filter of an OPTIONAL sees the outer bindings.
                  {"SELECT ?x ?n { ?x ex:age ?a OPTIONAL { ?x ex:name ?n FILTER (?a > 26) } }",
                   {"?x=ex:alice ?n=\"Alice\"@en", "?x=ex:bob", "?x=ex:carol"}},
                  // A filter in a nested group does not: ?a is unbound there, so it fails.
                  {"SELECT ?x ?n { ?x ex:age ?a OPTIONAL { { ?x ex:name ?n FILTER (?a > 26) } } }",
                   {"?x=ex:alice", "?x=ex:bob", "?x=ex:carol"}},
                  // A filter applies to the whole group, wherever it is written.
                  {"SELECT ?x { FILTER (?a < 30) ?x ex:age ?a }", {"?x=ex:bob"}},
                  {"SELECT ?x { ?x ex:type ?t FILTER (!BOUND(?n)) OPTIONAL { ?x ex:name ?n } }", {"?x=ex:carol"}},
                  {"SELECT ?x { ?x ex:age ?a FILTER (?a + \"x\" > 1) }", {}},
              });
}

TEST_F(Operators, MinusExistsAndNotExists) {
    run_cases(store,
              {
                  {"SELECT ?x { ?x ex:type ?t MINUS { ?x ex:name ?n } }", {"?x=ex:carol"}},
                  // MINUS with no shared variable removes nothing.
                  {"SELECT ?x { ?x ex:type ex:Person MINUS { ?y ex:type ex:Robot } }", {"?x=ex:alice", "?x=ex:bob"}},
                  {"SELECT ?x { ?x ex:type ?t FILTER NOT EXISTS { ?x ex:name ?n } }", {"?x=ex:carol"}},
                  {"SELECT ?x { ?x ex:type ?t FILTER EXISTS { ?x ex:age ?a FILTER (?a > 28) } }",
                   {"?x=ex:alice", "?x=ex:carol"}},
                  // Inside EXISTS the outer binding is substituted, also in its filters.
                  {"SELECT ?x { ?x ex:age ?a FILTER EXISTS { ?y ex:age ?b FILTER (?b > ?a) } }",
                   {"?x=ex:alice", "?x=ex:bob"}},
              });
}

// MINUS looks a left solution up by the slots every right solution binds, where the left one binds
// them too, and sets it against every right solution where it binds none of them: rows that agree
// there but not on another shared variable stay, rows that share only a variable some right
// solutions leave unbound are set against all of them, and left rows binding different slots each
// meet the right solutions they agree with.
TEST_F(Operators, MinusBySharedSlots) {
    run_cases(
        store,
        {
            {"SELECT ?x ?n { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } MINUS { ?x ex:name \"Bob\" } }",
             {"?x=ex:alice ?n=\"Alice\"@en", "?x=ex:carol"}},
            // carol binds neither ?y nor ?n: she shares nothing with the right side.
            {"SELECT ?x ?n { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } MINUS { ?y ex:name ?n } }", {"?x=ex:carol"}},
            // Keyed by ?x (every right row binds it); ?n, bound in some right rows, must agree too.
            {"SELECT ?x ?n { VALUES (?x ?n) { (ex:alice \"Alice\"@en) (ex:bob \"Robert\") (ex:carol \"Carol\") "
             "(ex:erin UNDEF) } MINUS { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } } }",
             {"?x=ex:bob ?n=\"Robert\"", "?x=ex:erin"}},
            // Left rows that bind only ?n, which some right rows leave unbound.
            {"SELECT ?n { VALUES ?n { \"Bob\" \"Zed\" } MINUS { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } } }",
             {"?n=\"Zed\""}},
            // Left rows binding ?x, ?y or both.
            {"SELECT ?x ?y { VALUES (?x ?y) { (ex:alice UNDEF) (UNDEF ex:carol) (ex:bob ex:alice) (ex:dave ex:dave) "
             "(UNDEF ex:nobody) } MINUS { ?x ex:knows ?y } }",
             {"?x=ex:bob ?y=ex:alice", "?y=ex:nobody"}},
            // An empty right side removes nothing.
            {"SELECT ?x { ?x ex:type ex:Robot MINUS { ?x ex:nothing ?y } }", {"?x=ex:carol"}},
        });
}

TEST_F(Operators, BindValuesAndSubqueries) {
    run_cases(
        store,
        {
            {"SELECT ?x ?d { ?x ex:age ?a BIND (?a * 2 AS ?d) FILTER (?d > 60) }",
             {"?x=ex:carol ?d=\"70\"^^xsd:integer"}},
            {"SELECT ?x ?e { ?x ex:age ?a BIND (?a / 0 AS ?e) FILTER (?a = 25) }", {"?x=ex:bob"}},
            {"SELECT ?x ?a { VALUES ?x { ex:alice ex:nobody } ?x ex:age ?a }", {"?x=ex:alice ?a=\"30\"^^xsd:integer"}},
            {"SELECT ?x ?y { VALUES (?x ?y) { (ex:alice UNDEF) (UNDEF ex:carol) } ?x ex:knows ?y }",
             {"?x=ex:alice ?y=ex:bob", "?x=ex:bob ?y=ex:carol"}},
            {"SELECT ?x { ?x ex:type ex:Person } VALUES ?x { ex:bob }", {"?x=ex:bob"}},
            {"SELECT ?x ?max { ?x ex:age ?max { SELECT (MAX(?a) AS ?max) { ?y ex:age ?a } } }",
             {"?x=ex:carol ?max=\"35\"^^xsd:integer"}},
            // Variables not projected by a subquery do not leak out.
            {"SELECT ?x ?a { { SELECT ?x { ?x ex:age ?a } } }", {"?x=ex:alice", "?x=ex:bob", "?x=ex:carol"}},
        });
}

TEST_F(Operators, GroupingAndAggregates) {
    run_cases(
        store,
        {
            {"SELECT ?t (COUNT(*) AS ?n) { ?x ex:type ?t } GROUP BY ?t",
             {"?t=ex:Person ?n=\"2\"^^xsd:integer", "?t=ex:Robot ?n=\"1\"^^xsd:integer"}},
            {"SELECT (SUM(?a) AS ?s) (AVG(?a) AS ?v) (MIN(?a) AS ?lo) (MAX(?a) AS ?hi) { ?x ex:age ?a }",
             {"?s=\"90\"^^xsd:integer ?v=\"30.0\"^^xsd:decimal ?lo=\"25\"^^xsd:integer ?hi=\"35\"^^xsd:integer"}},
            {"SELECT (COUNT(DISTINCT ?t) AS ?n) { ?x ex:type ?t }", {"?n=\"2\"^^xsd:integer"}},
            {"SELECT (COUNT(?n) AS ?c) { ?x ex:type ?t OPTIONAL { ?x ex:name ?n } }", {"?c=\"2\"^^xsd:integer"}},
            {"SELECT (COUNT(*) AS ?c) { ?x ex:nothing ?y }", {"?c=\"0\"^^xsd:integer"}},
            {"SELECT ?t { ?x ex:nothing ?t } GROUP BY ?t", {}},
            {"SELECT ?t (GROUP_CONCAT(?a; SEPARATOR=\"|\") AS ?g) { ?x ex:type ?t ; ex:age ?a FILTER (?t = ex:Robot) } GROUP BY ?t",
             {"?t=ex:Robot ?g=\"35\""}},
            {"SELECT ?t { ?x ex:type ?t } GROUP BY ?t HAVING (COUNT(?x) > 1)", {"?t=ex:Person"}},
            {"SELECT (SUM(?n) AS ?s) { ?x ex:name ?n }", {""}},  // error: names are not numbers
            {"SELECT (SAMPLE(?t) AS ?s) { ?x ex:type ?t FILTER (?t = ex:Robot) }", {"?s=ex:Robot"}},
            {"SELECT ?k (COUNT(*) AS ?n) { ?x ex:age ?a } GROUP BY (?a > 28 AS ?k)",
             {"?k=\"false\"^^xsd:boolean ?n=\"1\"^^xsd:integer", "?k=\"true\"^^xsd:boolean ?n=\"2\"^^xsd:integer"}},
        });
}

TEST_F(Operators, ModifiersKeepOrder) {
    run_cases(store,
              {
                  {"SELECT ?x { ?x ex:age ?a } ORDER BY ?a", {"?x=ex:bob", "?x=ex:alice", "?x=ex:carol"}},
                  {"SELECT ?x { ?x ex:age ?a } ORDER BY DESC(?a) LIMIT 2", {"?x=ex:carol", "?x=ex:alice"}},
                  {"SELECT ?x { ?x ex:age ?a } ORDER BY ?a OFFSET 1 LIMIT 1", {"?x=ex:alice"}},
                  {"SELECT ?x { ?x ex:age ?a } ORDER BY ?a OFFSET 10", {}},
                  // Unbound sorts first, then blank nodes, IRIs, literals.
                  {"SELECT ?v { VALUES ?v { 2 <urn:a> UNDEF \"s\" 10 } } ORDER BY ?v",
                   {"", "?v=<urn:a>", "?v=\"2\"^^xsd:integer", "?v=\"10\"^^xsd:integer", "?v=\"s\""}},
                  {"SELECT DISTINCT ?t { ?x ex:type ?t } ORDER BY ?t", {"?t=ex:Person", "?t=ex:Robot"}},
                  {"SELECT ?t { ?x ex:type ?t } ORDER BY ?t", {"?t=ex:Person", "?t=ex:Person", "?t=ex:Robot"}},
                  {"SELECT (?a + 1 AS ?b) { ?x ex:age ?a } ORDER BY ?b",
                   {"?b=\"26\"^^xsd:integer", "?b=\"31\"^^xsd:integer", "?b=\"36\"^^xsd:integer"}},
              },
              true);
}

TEST_F(Operators, PropertyPaths) {
    run_cases(store, {
                         {"SELECT ?y { ex:alice ex:knows/ex:knows ?y }", {"?y=ex:carol"}},
                         {"SELECT ?y { ex:alice ^ex:knows ?y }", {"?y=ex:carol"}},
                         {"SELECT ?y { ex:alice ex:knows|ex:type ?y }", {"?y=ex:Person", "?y=ex:bob"}},
                         // Closures end at cycles and give each node once.
                         {"SELECT ?y { ex:alice ex:knows+ ?y }", {"?y=ex:alice", "?y=ex:bob", "?y=ex:carol"}},
                         {"SELECT ?y { ex:alice ex:knows* ?y }", {"?y=ex:alice", "?y=ex:bob", "?y=ex:carol"}},
                         {"SELECT ?y { ex:dave ex:knows+ ?y }", {"?y=ex:dave"}},
                         {"SELECT ?y { ex:alice ex:knows? ?y }", {"?y=ex:alice", "?y=ex:bob"}},
                         {"SELECT ?x { ?x ex:knows* ex:bob }", {"?x=ex:alice", "?x=ex:bob", "?x=ex:carol"}},
                         // Zero-length paths reach a constant outside the graph.
                         {"SELECT ?y { <urn:elsewhere> ex:knows* ?y }", {"?y=<urn:elsewhere>"}},
                         {"SELECT ?x ?y { ?x ex:knows/ex:type ?y }",
                          {"?x=ex:alice ?y=ex:Person", "?x=ex:bob ?y=ex:Robot", "?x=ex:carol ?y=ex:Person"}},
                         {"SELECT ?y { ex:alice !(ex:knows|ex:age|ex:name) ?y }", {"?y=ex:Person"}},
                         {"SELECT ?y { ex:alice !^ex:type ?y }", {"?y=ex:carol"}},
                         {"SELECT ?y { ex:alice !^ex:knows ?y }", {}},
                         // Both ends open: every pair.
                         {"SELECT (COUNT(*) AS ?n) { ?x ex:knows+ ?y }", {"?n=\"10\"^^xsd:integer"}},
                         // Sequences keep duplicates (bag semantics).
                         {"SELECT ?y { ?x (ex:type|ex:type)/^ex:type ?y FILTER (?x = ex:carol) }",
                          {"?y=ex:carol", "?y=ex:carol"}},
                     });
}

// Sequences and inverse links become triple patterns joined by hidden variables: the same rows as
// the join written out, and the hidden variables never show (SELECT *, DISTINCT, MINUS, grouping).
TEST_F(Operators, SequencePathsAreJoins) {
    const std::pair<const char*, const char*> same_rows[] = {
        {"SELECT ?x ?y { ?x ex:knows/ex:knows ?y }", "SELECT ?x ?y { ?x ex:knows ?m . ?m ex:knows ?y }"},
        {"SELECT ?x { ?x ex:knows/ex:knows/ex:knows ?x }",
         "SELECT ?x { ?x ex:knows ?a . ?a ex:knows ?b . ?b ex:knows ?x }"},
        {"SELECT ?x ?y { ?x ^ex:knows/ex:type ?y }", "SELECT ?x ?y { ?m ex:knows ?x . ?m ex:type ?y }"},
        {"SELECT ?x ?y { ?x ex:knows/(ex:knows/ex:name) ?y }",
         "SELECT ?x ?y { ?x ex:knows ?a . ?a ex:knows ?b . ?b ex:name ?y }"},
        {"SELECT ?y { ex:alice ex:knows/ex:knows+ ?y }", "SELECT ?y { ex:alice ex:knows ?m . ?m ex:knows+ ?y }"},
        {"SELECT ?x { ?x ex:knows/ex:age 25 }", "SELECT ?x { ?x ex:knows ?m . ?m ex:age 25 }"},
        {"SELECT ?g ?x { GRAPH ?g { ?x ex:likes/^ex:likes ?y } }",
         "SELECT ?g ?x { GRAPH ?g { ?x ex:likes ?m . ?y ex:likes ?m } }"},
        {"SELECT ?x ?y { ?x ex:knows ?z OPTIONAL { ?z ex:knows/ex:name ?y } }",
         "SELECT ?x ?y { ?x ex:knows ?z OPTIONAL { ?z ex:knows ?m . ?m ex:name ?y } }"},
    };
    for (const auto& [path, join] : same_rows) {
        EXPECT_EQ(select(store, path), select(store, join)) << path;
    }
    run_cases(store, {
                         {"SELECT * { ex:alice ex:knows/ex:knows ?y }", {"?y=ex:carol"}},
                         {"SELECT * { ?x ^ex:knows ex:alice }", {"?x=ex:bob"}},
                         {"SELECT DISTINCT ?t { ?x ex:knows/ex:type ?t }", {"?t=ex:Person", "?t=ex:Robot"}},
                         {"SELECT ?t (COUNT(*) AS ?n) { ?x ex:knows/ex:type ?t } GROUP BY ?t",
                          {"?t=ex:Person ?n=\"2\"^^xsd:integer", "?t=ex:Robot ?n=\"1\"^^xsd:integer"}},
                         {"SELECT ?x { ?x ex:type ?t MINUS { ?x ex:knows/ex:type ex:Robot } }",
                          {"?x=ex:alice", "?x=ex:carol"}},
                         {"SELECT ?x { ?x ex:type ?t FILTER EXISTS { ?x ex:knows/ex:knows ex:alice } }", {"?x=ex:bob"}},
                         {"SELECT ?x ?n { { SELECT ?x (COUNT(*) AS ?n) { ?x ex:knows/ex:knows ?y } GROUP BY ?x } }",
                          {"?x=ex:alice ?n=\"1\"^^xsd:integer", "?x=ex:bob ?n=\"1\"^^xsd:integer",
                           "?x=ex:carol ?n=\"1\"^^xsd:integer", "?x=ex:dave ?n=\"1\"^^xsd:integer"}},
                         {"SELECT ?y { ex:alice ex:knows/ex:nothing ?y }", {}},
                     });
}

TEST_F(Operators, NamedGraphs) {
    run_cases(store,
              {
                  {"SELECT ?g ?x { GRAPH ?g { ?x ex:likes ?y } }", {"?g=ex:g1 ?x=ex:alice", "?g=ex:g2 ?x=ex:bob"}},
                  {"SELECT ?x { GRAPH ex:g2 { ?x ex:likes ?y } }", {"?x=ex:bob"}},
                  {"SELECT ?x { GRAPH ex:nowhere { ?x ?p ?y } }", {}},
                  {"SELECT ?x { ?x ex:likes ?y }", {}},  // named graphs are not in the default graph
                  {"SELECT ?g { GRAPH ?g { ?x ex:likes ex:bob FILTER (?x = ex:alice) } }", {"?g=ex:g1"}},
              });
}

TEST_F(Operators, AskConstructDescribe) {
    EXPECT_TRUE(ask(store, "ASK { ex:alice ex:knows ex:bob }"));
    EXPECT_FALSE(ask(store, "ASK { ex:bob ex:knows ex:alice }"));
    EXPECT_TRUE(ask(store, "ASK {}"));

    Parser parser;
    parser.bind_prefix("ex", testing::EX);
    auto q = parser.parse(
        "CONSTRUCT { ?y ex:knownBy ?x . ?x ex:tag [ ex:v ?a ] . ?x ex:n ?missing } "
        "WHERE { ?x ex:knows ?y ; ex:age ?a FILTER (?a < 31) }");
    QueryResult r = execute(store, *q);
    ASSERT_EQ(r.kind(), ResultKind::Triples);
    auto triples = testing::all_triples(r);
    ASSERT_EQ(triples.size(), 6u);  // two solutions, three instantiated templates each; ?missing is dropped
    std::set<std::string> blanks;
    for (const Triple& t : triples) {
        if (t.subject.is_blank()) {
            blanks.insert(t.subject.value());
        }
    }
    EXPECT_EQ(blanks.size(), 2u);  // a fresh blank node per solution

    q = parser.parse("DESCRIBE ex:bob");
    r = execute(store, *q);
    EXPECT_EQ(testing::all_triples(r).size(), 4u);
}

TEST(Results, SolutionsDrawOneAtATime) {
    Store store = make_store({{"ex:a", "ex:p", "1"}, {"ex:b", "ex:p", "2"}, {"ex:b", "ex:q", "3"}});
    Parser parser;
    parser.bind_prefix("ex", testing::EX);
    auto q = parser.parse("SELECT ?s ?o ?z { ?s ex:p ?o OPTIONAL { ?s ex:q ?z } } ORDER BY ?o");
    QueryResult r = execute(store, *q);
    ASSERT_EQ(r.kind(), ResultKind::Solutions);
    EXPECT_EQ(r.variables(), (std::vector<std::string>{"s", "o", "z"}));
    Solution s;
    ASSERT_TRUE(r.next(s));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]->value(), std::string(testing::EX) + "a");
    EXPECT_EQ(s[1]->value(), "1");
    EXPECT_EQ(s[1]->datatype(), kXsdInteger);
    EXPECT_FALSE(s[2].has_value());
    ASSERT_TRUE(r.next(s));
    EXPECT_EQ(s[2]->value(), "3");
    EXPECT_FALSE(r.next(s));
    EXPECT_FALSE(r.next(s));
    Triple t;
    EXPECT_THROW(r.next(t), EvaluationError);
}

TEST(Results, ResultCanOwnItsQuery) {
    Store store = make_store({{"ex:a", "ex:p", "1"}});
    QueryResult r = [&] {
        Parser parser;
        parser.bind_prefix("ex", testing::EX);
        return execute(store, std::unique_ptr<const Query>(parser.parse("SELECT ?s { ?s ex:p ?o }")));
    }();
    auto rows = testing::all_solutions(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0]->value(), std::string(testing::EX) + "a");
}

TEST(Results, EmptyStoreGivesNoRowsAndFalse) {
    Store store;
    EXPECT_EQ(select(store, "SELECT ?s { ?s ?p ?o }"), Lines{});
    EXPECT_FALSE(ask(store, "ASK { ?s ?p ?o }"));
}

TEST(Results, TermAccessors) {
    const Term lit = Term::typed("5", std::string(kXsdInteger));
    EXPECT_EQ(lit.kind(), TermKind::Literal);
    EXPECT_EQ(lit.value(), "5");
    EXPECT_EQ(lit.datatype(), kXsdInteger);
    const Term tagged = Term::lang("chat", "FR");
    EXPECT_EQ(tagged.language(), "fr");
    EXPECT_EQ(tagged.effective_datatype(), kRdfLangString);
    EXPECT_EQ(Term::literal("x").effective_datatype(), kXsdString);
    EXPECT_EQ(Term::blank("b1").to_string(), "_:b1");
    EXPECT_EQ(Term::iri("urn:x").to_string(), "<urn:x>");
    EXPECT_EQ(Term::literal("a\"b\n").to_string(), "\"a\\\"b\\n\"");
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

TEST(Results, RunawayQueryFailsWithAnEvaluationErrorWhenDrawn) {
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 200; ++i) {
        triples.push_back({"ex:n" + std::to_string(i), "ex:p", std::to_string(i)});
    }
    Store store = testing::make_store(triples);
    Parser parser;
    parser.bind_prefix("ex", testing::EX);
    auto q = parser.parse("SELECT * { ?a ex:p ?b . ?c ex:p ?d . ?e ex:p ?f }");  // 8 million rows
    ExecuteOptions options;
    options.max_result_bytes = 10 << 20;
    QueryResult r = execute(store, *q, options);
    Solution s;
    try {
        r.next(s);
        FAIL() << "no error";
    } catch (const EvaluationError& e) {
        EXPECT_NE(std::string(e.what()).find("intermediate result too large"), std::string::npos) << e.what();
    }
}

// The budget holds for the whole query: two gathered operands, each within it, together beyond it.
// The same text without the second operand passes, so the limit is not per operator.
TEST(Results, MemoryBudgetCoversTheWholeQuery) {
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 3000; ++i) {
        triples.push_back({"ex:n" + std::to_string(i), "ex:p", std::to_string(i)});
        triples.push_back({"ex:n" + std::to_string(i), "ex:q", std::to_string(i)});
    }
    const Store store = testing::make_store(triples);
    Parser parser;
    parser.bind_prefix("ex", testing::EX);
    ExecuteOptions options;
    // Room for about 5,000 rows of this query's width: each side alone fits, both do not.
    options.max_result_bytes = std::size_t{5000} * (48 + 4 * 4);
    struct Case {
        const char* query;
        bool fits;
    };
    const Case cases[] = {
        {"SELECT * { ?s ex:p ?o } ORDER BY ?o", true},
        {"SELECT * { ?s ex:p ?o MINUS { ?y ex:q ?x FILTER (?x < 0) } } ORDER BY ?o", true},
        // MINUS gathers its right side (3,000 rows, sharing no variable, so removing nothing), then
        // ORDER BY gathers the left (3,000 more).
        {"SELECT * { ?s ex:p ?o MINUS { ?y ex:q ?x } } ORDER BY ?o", false},
        {"SELECT * { ?s ex:p ?o MINUS { ?y ex:q ?x } } ORDER BY ?o LIMIT 10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto q = parser.parse(c.query);
        QueryResult r = execute(store, *q, options);
        if (c.fits) {
            EXPECT_NO_THROW(testing::all_solutions(r));
        } else {
            EXPECT_THROW(testing::all_solutions(r), EvaluationError);
        }
    }
}

// EXISTS evaluated by gathering its pattern's solutions once gives what evaluating it per row gives:
// with enough rows that the gathering is tried, for correlation through the triples, through filters,
// none at all, and through variables some rows leave unbound; and for patterns it must leave alone.
TEST(Results, ExistsAsAJoinGivesThePerRowAnswers) {
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 120; ++i) {
        const std::string n = "ex:n" + std::to_string(i);
        triples.push_back({n, "ex:p", std::to_string(i % 11)});
        if (i % 3 != 0) {
            triples.push_back({n, "ex:q", "ex:n" + std::to_string((i * 7) % 120)});
        }
        if (i % 4 == 0) {
            triples.push_back({n, "ex:r", "ex:n" + std::to_string((i + 5) % 120)});
        }
    }
    const Store store = testing::make_store(triples);
    const char* const queries[] = {
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q ?y } }",
        "SELECT ?x { ?x ex:p ?v FILTER NOT EXISTS { ?y ex:q ?x } }",
        "SELECT ?x { ?x ex:p ?v FILTER (?v > 8 || EXISTS { ?a ex:r ?b }) }",
        "SELECT ?x { ?x ex:p ?v FILTER NOT EXISTS { ?a ex:r ?b FILTER (?b = ex:n0) } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q ?y . ?y ex:p ?w FILTER (?w > 5) } }",
        // Filters that read the outer solution.
        "SELECT ?x { ?x ex:p ?v FILTER NOT EXISTS { ?y ex:p ?w FILTER (?w > ?v) } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?y ex:p ?v FILTER (?y != ?x && ?y != ex:n1) } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q ?y FILTER NOT EXISTS { ?y ex:q ?x } } }",
        // Equal to an outer variable: IRIs and numbers (equal values, different terms), sameTerm.
        "SELECT ?x { ?x ex:q ?y FILTER NOT EXISTS { ?a ex:r ?b FILTER (?b = ?y) } }",
        "SELECT ?x { ?x ex:p ?v BIND (?v + 0.0 AS ?d) FILTER EXISTS { ?a ex:p ?b FILTER (?b = ?d && ?a != ?x) } }",
        "SELECT ?x { ?x ex:p ?v BIND (?v + 0.0 AS ?d) FILTER NOT EXISTS { ?a ex:p ?b FILTER sameTerm(?b, ?d) } }",
        "SELECT ?x { ?x ex:p ?y FILTER EXISTS { ?a ex:p ?b FILTER (sameTerm(?y, ?b) && ?a != ?x) } }",
        // Some outer solutions leave the shared variable unbound.
        "SELECT ?x ?z { ?x ex:p ?v OPTIONAL { ?x ex:r ?z } FILTER NOT EXISTS { ?z ex:q ?w } }",
        "SELECT ?x ?z { ?x ex:p ?v OPTIONAL { ?x ex:r ?z } FILTER EXISTS { ?z ex:p ?w . ?x ex:q ?u } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q [ ex:p ?w ] } }",
        // Left to per-row evaluation: a filter reading a variable bound by another operand, OPTIONAL.
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { { ?x ex:q ?y FILTER (!BOUND(?w)) } ?y ex:p ?w } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q ?y OPTIONAL { ?y ex:r ?z } FILTER (!BOUND(?z)) } }",
        "SELECT ?x { ?x ex:p ?v FILTER EXISTS { ?x ex:q+ ex:n7 } }",
    };
    ExecuteOptions per_row;
    per_row.exists_as_join = false;
    for (const char* q : queries) {
        const Lines expected = select(store, q, false, per_row);
        EXPECT_FALSE(expected.empty()) << q;
        EXPECT_LT(expected.size(), 120u + 40u) << q;
        EXPECT_EQ(select(store, q), expected) << q;
    }
}

// ASK, LIMIT and EXISTS stop at the answer, and COUNT(*) keeps no rows: the full evaluation of these
// patterns (a million rows) is far beyond the budget, the answers are not.
TEST(Results, AskLimitAndExistsStopAtTheAnswer) {
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 100; ++i) {
        triples.push_back({"ex:n" + std::to_string(i), "ex:p", std::to_string(i % 7)});
    }
    const Store store = testing::make_store(triples);
    const std::string cross = "?a ex:p ?b . ?c ex:p ?d . ?e ex:p ?f";
    struct Case {
        std::string query;
        Lines expected;
    };
    const Case cases[] = {
        {"SELECT ?a { " + cross + " } LIMIT 2", {"?a=ex:n0", "?a=ex:n0"}},
        {"SELECT ?f { " + cross + " FILTER (?f = 3) } LIMIT 1", {"?f=\"3\"^^xsd:integer"}},
        {"SELECT ?a { " + cross + " } OFFSET 3 LIMIT 1", {"?a=ex:n0"}},
        {"SELECT DISTINCT ?b { " + cross + " } LIMIT 3",
         {"?b=\"0\"^^xsd:integer", "?b=\"1\"^^xsd:integer", "?b=\"2\"^^xsd:integer"}},
        {"SELECT ?x { { ?x ex:p 5 } UNION { " + cross + " } } LIMIT 1", {"?x=ex:n5"}},
        {"SELECT ?x { ?x ex:p 6 FILTER EXISTS { " + cross + " } } LIMIT 1", {"?x=ex:n6"}},
        {"SELECT ?x { ?x ex:p 6 FILTER NOT EXISTS { " + cross + " } }", {}},
        // COUNT(*) of one group counts the solutions without keeping them.
        {"SELECT (COUNT(*) AS ?n) { " + cross + " }", {"?n=\"1000000\"^^xsd:integer"}},
        {"SELECT (COUNT(*) AS ?n) (COUNT(*) AS ?m) { ?a ex:none ?b }", {"?n=\"0\"^^xsd:integer ?m=\"0\"^^xsd:integer"}},
    };
    ExecuteOptions options;
    options.max_result_bytes = 1 << 20;
    for (const Case& c : cases) {
        EXPECT_EQ(select(store, c.query, true, options), c.expected) << c.query;
    }
    for (const char* query :
         {"ASK { ?a ex:p ?b . ?c ex:p ?d . ?e ex:p ?f }", "ASK { ?a ex:p ?b . ?c ex:p ?d . ?e ex:p 3 }"}) {
        EXPECT_TRUE(ask(store, query, options)) << query;
    }
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

TEST(Results, NewBlankNodesNeverReuseStoredOnes) {
    // The store already holds blank nodes with the labels a naive counter would produce.
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 20; ++i) {
        triples.push_back({"_:n" + std::to_string(i), "ex:p", "_:e" + std::to_string(i)});
    }
    Store store = testing::make_store(triples);
    auto rows = testing::select(store, "SELECT ?s { ?s ex:p ?o . FILTER (?s = BNODE()) }");
    EXPECT_TRUE(rows.empty());
    Parser parser;
    parser.bind_prefix("ex", testing::EX);
    auto q = parser.parse("CONSTRUCT { _:x ex:q ?o } WHERE { ?s ex:p ?o }");
    QueryResult r = execute(store, *q);
    std::set<std::string> fresh;
    for (const Triple& t : testing::all_triples(r)) {
        EXPECT_FALSE(store.dictionary().find(t.subject).has_value()) << t.subject.to_string();
        fresh.insert(t.subject.value());
    }
    EXPECT_EQ(fresh.size(), 20u);
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

TEST(Planner, OrdersBySelectivityAndHandlesLargePatterns) {
    std::vector<std::vector<std::string>> triples;
    for (int i = 0; i < 500; ++i) {
        triples.push_back({"ex:n" + std::to_string(i), "ex:common", "1"});
    }
    triples.push_back({"ex:n7", "ex:rare", "ex:x"});
    Store store = testing::make_store(triples);
    EXPECT_EQ(testing::select(store, "SELECT ?s { ?s ex:common 1 . ?s ex:rare ?x }"),
              std::vector<std::string>{"?s=ex:n7"});
    // A pattern of hundreds of triples is planned without quadratic look-ups and still answers right.
    std::string q = "SELECT ?s { ?s ex:rare ?x ";
    for (int i = 0; i < 300; ++i) {
        q += ". ?s ex:common ?v" + std::to_string(i) + " ";
    }
    EXPECT_EQ(testing::select(store, q + "}"), std::vector<std::string>{"?s=ex:n7"});
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

TEST(Results, StringsCannotGrowWithoutBound) {
    // Each BIND doubles the text; 30 doublings of 1 KiB would be 1 TiB.
    std::string q = "SELECT (STRLEN(?v30) AS ?n) { BIND (\"" + std::string(1024, 'x') + "\" AS ?v0) ";
    for (int i = 1; i <= 30; ++i) {
        q += "BIND (CONCAT(?v" + std::to_string(i - 1) + ", ?v" + std::to_string(i - 1) + ") AS ?v" +
             std::to_string(i) + ") ";
    }
    Store store;
    EXPECT_EQ(testing::select(store, q + "}"), std::vector<std::string>{""});
}

}  // namespace
}  // namespace sparql
