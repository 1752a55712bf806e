/*
 * Static checks on a parsed query, run as a recursive walk that reports each violation through the
 * caller's fail callback. check_query first walks the WHERE group, where check_group, check_expr
 * and check_query call one another to reach nested groups, patterns inside expressions and
 * subqueries. It then judges the SELECT list against the variables that in_scope_variables
 * collects from the same group. Nothing is kept between calls; each group and each query builds
 * its own sets.
 */
#include "parser/syntax_checks.hpp"

namespace sparql {
namespace {

using Fail = std::function<void(const std::string&)>;

// Adds to out without clearing it. With inside_aggregates false the walk stops at an aggregate, so
// SUM(?x) + ?y yields only y. Variables inside e.pattern are not collected.
void expression_variables(const Expr& e, std::set<std::string>& out, bool inside_aggregates) {
    if (e.kind == ExprKind::Var) {
        out.insert(e.name);
    }
    if (e.kind == ExprKind::Aggregate && !inside_aggregates) {
        return;
    }
    for (const auto& a : e.args) {
        expression_variables(*a, out, inside_aggregates);
    }
}

bool has_aggregate(const Expr& e) {
    if (e.kind == ExprKind::Aggregate) {
        return true;
    }
    for (const auto& a : e.args) {
        if (has_aggregate(*a)) {
            return true;
        }
    }
    return false;
}

// Declared early because check_expr and check_group call each other.
void check_group(const GroupPattern& group, const Fail& fail);

// Variables an element of a group puts in scope (FILTER and MINUS add none).
void element_variables(const Element& el, std::set<std::string>& out) {
    switch (el.kind) {
        case ElementKind::Triples:
            for (const TriplePattern& t : el.triples) {
                for (const Node* n : {&t.subject, &t.predicate, &t.object}) {
                    if (n->is_var) {
                        out.insert(n->var);
                    }
                }
            }
            break;
        case ElementKind::Bind: out.insert(el.var); break;
        case ElementKind::Values: out.insert(el.values.vars.begin(), el.values.vars.end()); break;
        case ElementKind::Optional:
        case ElementKind::Union:
        case ElementKind::Group:
        case ElementKind::Graph:
            for (const auto& g : el.groups) {
                in_scope_variables(*g, out);
            }
            if (el.kind == ElementKind::Graph && el.graph.is_var) {
                out.insert(el.graph.var);
            }
            break;
        // Only projected names leave a subquery; its other WHERE variables stay hidden unless it
        // is SELECT *, which exposes the whole inner scope.
        case ElementKind::SubSelect:
            for (const Projection& p : el.subquery->projection) {
                out.insert(p.var);
            }
            if (el.subquery->select_all && el.subquery->where) {
                in_scope_variables(*el.subquery->where, out);
            }
            break;
        default: break;
    }
}

void check_expr(const Expr& e, const Fail& fail) {
    if (e.pattern) {
        check_group(*e.pattern, fail);
    }
    for (const auto& a : e.args) {
        check_expr(*a, fail);
    }
}

// Each call starts with an empty seen set, so a nested group is not compared with variables bound
// outside it.
void check_group(const GroupPattern& group, const Fail& fail) {
    std::set<std::string> seen;
    for (const Element& el : group.elements) {
        if (el.kind == ElementKind::Bind) {
            // Order matters: { ?s ?p ?o BIND(1 AS ?o) } fails, while the same BIND placed before
            // the triple passes. seen must therefore gain this element's variables only after the
            // test, or every BIND would clash with itself.
            if (seen.count(el.var) != 0) {
                fail("BIND assigns ?" + el.var + ", which is already in scope");
            }
        }
        if (el.expr) {
            check_expr(*el.expr, fail);
        }
        for (const auto& g : el.groups) {
            check_group(*g, fail);
        }
        if (el.subquery) {
            check_query(*el.subquery, fail);
        }
        // Scope grows element by element.
        element_variables(el, seen);
    }
}

}  // namespace

void in_scope_variables(const GroupPattern& group, std::set<std::string>& out) {
    for (const Element& el : group.elements) {
        element_variables(el, out);
    }
}

void check_query(const Query& query, const Fail& fail) {
    if (query.where) {
        check_group(*query.where, fail);
    }
    // A query counts as grouped through GROUP BY, or through an aggregate in the SELECT list or
    // HAVING alone.
    bool aggregated = !query.group_by.empty();
    for (const Projection& p : query.projection) {
        if (p.expr && has_aggregate(*p.expr)) {
            aggregated = true;
        }
    }
    for (const auto& h : query.having) {
        aggregated = aggregated || has_aggregate(*h);
    }
    if (aggregated && query.select_all && query.form == QueryForm::Select) {
        fail("SELECT * is not allowed in a grouped query");
    }
    std::set<std::string> scope;
    if (query.where) {
        in_scope_variables(*query.where, scope);
    }
    std::set<std::string> grouped;
    for (const GroupKey& k : query.group_by) {
        // A key without a variable name adds nothing to grouped.
        if (!k.var.empty()) {
            grouped.insert(k.var);
        }
    }
    std::set<std::string> projected;
    for (const Projection& p : query.projection) {
        if (p.expr) {
            if (scope.count(p.var) != 0 || projected.count(p.var) != 0) {
                fail("SELECT expression assigns ?" + p.var + ", which is already in scope");
            }
            check_expr(*p.expr, fail);
        }
        if (aggregated) {
            std::set<std::string> used;
            if (p.expr) {
                expression_variables(*p.expr, used, false);
            } else {
                used.insert(p.var);
            }
            for (const std::string& v : used) {
                // Earlier projections count as well as group keys: with GROUP BY ?g, SELECT
                // (SUM(?x) AS ?t) (?t * 2 AS ?u) passes because ?t is already in projected.
                if (grouped.count(v) == 0 && projected.count(v) == 0) {
                    fail("variable ?" + v + " is used outside an aggregate but is not grouped");
                }
            }
        }
        // Inserted last, so an expression can't refer to its own alias and the duplicate test
        // above sees only earlier items.
        projected.insert(p.var);
    }
}

}  // namespace sparql
