#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sparql/dictionary.hpp"
#include "sparql/query.hpp"

namespace sparql {

// Variables of one query (subqueries included) numbered into row slots. Names starting with "_:" are
// blank nodes of patterns; names starting with "." are hidden (aggregates, unnamed group keys).
class VarTable {
public:
    int slot(const std::string& name);
    int hidden(const std::string& what);
    // Slot of a variable already numbered; -1 when unknown.
    int find(const std::string& name) const;
    const std::string& name(int slot) const { return names_[static_cast<std::size_t>(slot)]; }
    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, int> slots_;
};

// A triple pattern position: a variable slot, or a constant term.
struct PatternTerm {
    int slot = -1;
    Term term;
    // The constant's term id, filled in on first use by the evaluation that owns the plan.
    mutable TermId id = kNoTerm;
    bool is_var() const { return slot >= 0; }
};

struct BgpTriple {
    PatternTerm subject;
    PatternTerm predicate;
    PatternTerm object;
    const Path* path = nullptr;  // set when the predicate is a property path
};

enum class OpKind : std::uint8_t { Unit, Bgp, Join, LeftJoin, Filter, Union, Minus, Graph, Extend, Table, SubQuery };

struct QueryPlan;

// A node of the SPARQL algebra. Expressions point into the parsed query, which outlives the plan.
struct Op {
    OpKind kind = OpKind::Unit;
    std::vector<std::unique_ptr<Op>> children;
    std::vector<BgpTriple> triples;       // Bgp
    std::vector<const Expr*> conditions;  // Filter; LeftJoin's condition
    const Expr* expr = nullptr;           // Extend
    int var = -1;                         // Extend: target slot
    PatternTerm graph;                    // Graph
    const Values* values = nullptr;       // Table
    std::unique_ptr<QueryPlan> subquery;  // SubQuery
};

struct AggregateSlot {
    const Expr* expr = nullptr;
    int slot = -1;
};

// One SELECT-level query (the top query or a subquery) with its solution modifiers.
struct QueryPlan {
    const Query* query = nullptr;
    std::unique_ptr<Op> where;
    bool grouped = false;
    std::vector<std::pair<const Expr*, int>> group_keys;  // expression and the slot it binds
    std::vector<AggregateSlot> aggregates;
    std::unique_ptr<Op> values;  // trailing VALUES
    std::vector<std::pair<int, const Expr*>> select_exprs;
    std::vector<int> projection;
    std::vector<std::string> projection_names;
};

// Operators of the EXISTS patterns, keyed by their expression.
using ExistsOps = std::unordered_map<const Expr*, std::unique_ptr<Op>>;

// Translates a parsed query into the algebra, numbering its variables. Throws EvaluationError.
std::unique_ptr<QueryPlan> translate_query(const Query& query, VarTable& vars, ExistsOps& exists);

}  // namespace sparql
