#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sparql/term.hpp"

namespace sparql {

struct GroupPattern;
struct Query;

// A position of a triple pattern: a variable or a term. Blank nodes of a pattern become variables
// whose names start with "_:" (they cannot be projected).
struct Node {
    bool is_var = false;
    std::string var;
    Term term;
    static Node variable(std::string name) { return Node{true, std::move(name), {}}; }
    static Node constant(Term term) { return Node{false, {}, std::move(term)}; }
};

enum class PathKind : std::uint8_t { Link, Inverse, Sequence, Alternative, ZeroOrMore, OneOrMore, ZeroOrOne, Negated };

struct Path {
    PathKind kind = PathKind::Link;
    Term iri;                                 // Link
    std::vector<std::unique_ptr<Path>> args;  // Inverse, Sequence, Alternative, the three repeats
    std::vector<Term> forward;                // Negated: excluded forward IRIs
    std::vector<Term> inverse;                // Negated: excluded inverse IRIs
};

struct TriplePattern {
    Node subject;
    Node predicate;              // used when `path` is null
    std::unique_ptr<Path> path;  // a property path other than a single IRI
    Node object;
};

enum class ExprKind : std::uint8_t {
    Var,
    Constant,
    Or,
    And,
    Not,
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Add,
    Subtract,
    Multiply,
    Divide,
    Negate,
    Plus,
    In,
    NotIn,
    Builtin,   // `name` is the upper-case function keyword
    Function,  // `name` is the function IRI (casts)
    Exists,
    NotExists,
    Aggregate
};

struct Expr {
    ExprKind kind = ExprKind::Constant;
    std::string name;  // variable name, builtin keyword, function IRI or aggregate name
    Term constant;
    std::vector<std::unique_ptr<Expr>> args;
    std::unique_ptr<GroupPattern> pattern;  // EXISTS / NOT EXISTS
    bool distinct = false;                  // aggregate
    bool star = false;                      // COUNT(*)
    std::string separator = " ";            // GROUP_CONCAT
    mutable int slot = -1;                  // variable slot, set when the query is prepared
    mutable int aggregate_index = -1;       // set when the query is prepared
};
using ExprPtr = std::unique_ptr<Expr>;

struct Values {
    std::vector<std::string> vars;
    std::vector<std::vector<std::optional<Term>>> rows;
};

enum class ElementKind : std::uint8_t {
    Triples,
    Filter,
    Optional,
    Minus,
    Union,
    Graph,
    Bind,
    Values,
    SubSelect,
    Group
};

struct Element {
    ElementKind kind = ElementKind::Triples;
    std::vector<TriplePattern> triples;
    ExprPtr expr;                                       // Filter, Bind
    std::string var;                                    // Bind
    std::vector<std::unique_ptr<GroupPattern>> groups;  // Optional, Minus, Graph, Group: one; Union: all
    Node graph;                                         // Graph
    sparql::Values values;                              // Values
    std::unique_ptr<Query> subquery;                    // SubSelect
};

struct GroupPattern {
    std::vector<Element> elements;
};

enum class QueryForm : std::uint8_t { Select, Construct, Ask, Describe };

struct Projection {
    std::string var;
    ExprPtr expr;  // null for a plain variable
};

struct GroupKey {
    ExprPtr expr;
    std::string var;  // "(expr AS ?var)" or a plain variable
};

struct OrderKey {
    ExprPtr expr;
    bool descending = false;
};

struct Query {
    QueryForm form = QueryForm::Select;
    bool select_all = false;
    bool distinct = false;
    bool reduced = false;
    std::vector<Projection> projection;
    std::vector<TriplePattern> construct_template;
    std::vector<Node> describe;
    std::vector<std::string> from;
    std::vector<std::string> from_named;
    std::unique_ptr<GroupPattern> where;
    std::vector<GroupKey> group_by;
    std::vector<ExprPtr> having;
    std::vector<OrderKey> order_by;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset = 0;
    std::optional<sparql::Values> values;
    std::string base;
};

}  // namespace sparql
