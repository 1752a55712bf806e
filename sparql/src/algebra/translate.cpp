/*
 * Turns a parsed query into a tree of algebra operators and numbers the variables it meets into
 * row slots. Control starts at translate_query and recurses: one method handles a SELECT level,
 * another folds the elements of a group into one operator, and the expression walk goes back to
 * the group method for EXISTS patterns. The whole recursion shares one VarTable and one ExistsOps,
 * so equal names get equal slots at every level. Plans keep raw pointers into the parsed query,
 * which therefore has to outlive them.
 */
#include <algorithm>
#include <set>

#include "algebra/algebra.hpp"
#include "sparql/error.hpp"

namespace sparql {

// The new slot is the size of names_ before the push, so slots run densely from 0 and index
// names_. With a and b numbered, a first call for c gives 2, and a later call for a still gives 0.
int VarTable::slot(const std::string& name) {
    auto [it, inserted] = slots_.try_emplace(name, static_cast<int>(names_.size()));
    if (inserted) {
        names_.push_back(name);
    }
    return it->second;
}

int VarTable::find(const std::string& name) const {
    auto it = slots_.find(name);
    return it == slots_.end() ? -1 : it->second;
}

// The suffix is the slot the name is about to get, which keeps hidden names distinct: with 7 names
// numbered, hidden("agg") makes ".agg7" in slot 7.
int VarTable::hidden(const std::string& what) {
    const std::string name = "." + what + std::to_string(names_.size());
    return slot(name);
}

namespace {

class Translator {
public:
    Translator(VarTable& vars, ExistsOps& exists) : vars_(vars), exists_(exists) {}

    // Translates one SELECT level, the top query or a subquery. The pattern goes first, so its
    // variables already have slots when later clauses name them. Without a pattern, where is a
    // Unit operator rather than null.
    std::unique_ptr<QueryPlan> query(const Query& q) {
        auto plan = std::make_unique<QueryPlan>();
        plan->query = &q;
        plan->where = q.where ? group(*q.where) : make(OpKind::Unit);
        for (const GroupKey& k : q.group_by) {
            expr(*k.expr);
            const int slot = k.var.empty() ? vars_.hidden("key") : vars_.slot(k.var);
            plan->group_keys.emplace_back(k.expr.get(), slot);
        }
        // In this loop and the next two, expr has to visit the expression as well: it numbers the
        // variables inside an aggregate's arguments, which collect_aggregates does not enter.
        for (const Projection& p : q.projection) {
            if (p.expr) {
                expr(*p.expr);
                collect_aggregates(*p.expr, *plan);
            }
        }
        for (const auto& h : q.having) {
            expr(*h);
            collect_aggregates(*h, *plan);
        }
        for (const OrderKey& k : q.order_by) {
            expr(*k.expr);
            collect_aggregates(*k.expr, *plan);
        }
        // Must follow the loops above, which fill aggregates. SELECT (COUNT(?x) AS ?n) has no
        // GROUP BY but one aggregate, so it is grouped too.
        plan->grouped = !q.group_by.empty() || !plan->aggregates.empty();
        if (q.values) {
            plan->values = table(*q.values);
        }
        // The names for SELECT * come from the parsed pattern, since VarTable also holds blank
        // nodes, hidden names and variables of other query levels.
        if (q.select_all) {
            std::vector<std::string> names;
            if (q.where) {
                visible_variables(*q.where, names);
            }
            for (const std::string& n : names) {
                plan->projection.push_back(vars_.slot(n));
                plan->projection_names.push_back(n);
            }
        } else {
            // A variable with an expression is also listed in select_exprs. For SELECT ?a (?a + 1
            // AS ?b) with slots 0 and 1, projection is {0, 1} and select_exprs has one entry, for
            // slot 1.
            for (const Projection& p : q.projection) {
                const int slot = vars_.slot(p.var);
                if (p.expr) {
                    plan->select_exprs.emplace_back(slot, p.expr.get());
                }
                plan->projection.push_back(slot);
                plan->projection_names.push_back(p.var);
            }
        }
        return plan;
    }

private:
    static std::unique_ptr<Op> make(OpKind kind) {
        auto op = std::make_unique<Op>();
        op->kind = kind;
        return op;
    }

    // Blank nodes act as variables in patterns but are not returned by SELECT *. The linear search
    // keeps names in order of first appearance.
    static void add_name(std::vector<std::string>& names, const std::string& n) {
        if (n.rfind("_:", 0) == 0) {
            return;
        }
        if (std::find(names.begin(), names.end(), n) == names.end()) {
            names.push_back(n);
        }
    }

    // Variables SELECT * returns, in order of appearance.
    static void visible_variables(const GroupPattern& g, std::vector<std::string>& names) {
        for (const Element& el : g.elements) {
            switch (el.kind) {
                case ElementKind::Triples:
                    for (const TriplePattern& t : el.triples) {
                        for (const Node* n : {&t.subject, &t.predicate, &t.object}) {
                            if (n->is_var) {
                                add_name(names, n->var);
                            }
                        }
                    }
                    break;
                case ElementKind::Bind: add_name(names, el.var); break;
                case ElementKind::Values:
                    for (const auto& v : el.values.vars) {
                        add_name(names, v);
                    }
                    break;
                case ElementKind::Graph:
                    if (el.graph.is_var) {
                        add_name(names, el.graph.var);
                    }
                    [[fallthrough]];
                case ElementKind::Optional:
                case ElementKind::Union:
                case ElementKind::Group:
                    for (const auto& c : el.groups) {
                        visible_variables(*c, names);
                    }
                    break;
                case ElementKind::SubSelect:
                    // A subquery exposes only what it projects, so its pattern is searched just
                    // when it is itself a SELECT *.
                    if (el.subquery->select_all) {
                        visible_variables(*el.subquery->where, names);
                    } else {
                        for (const Projection& p : el.subquery->projection) {
                            add_name(names, p.var);
                        }
                    }
                    break;
                default: break;
            }
        }
    }

    PatternTerm node(const Node& n) {
        PatternTerm p;
        if (n.is_var) {
            p.slot = vars_.slot(n.var);
        } else {
            p.term = n.term;
        }
        return p;
    }

    std::unique_ptr<Op> bgp(const std::vector<TriplePattern>& triples) {
        auto op = make(OpKind::Bgp);
        for (const TriplePattern& t : triples) {
            if (t.path) {
                path_triples(node(t.subject), *t.path, node(t.object), op->triples);
                continue;
            }
            BgpTriple b;
            b.subject = node(t.subject);
            b.predicate = node(t.predicate);
            b.object = node(t.object);
            op->triples.push_back(std::move(b));
        }
        return op;
    }

    // Turns the path forms that are plain joins into triple patterns of the basic graph pattern,
    // where the planner orders and index-matches them like any other: a link is a triple pattern, the
    // inverse of a link one with subject and object swapped, and a sequence the chain of its steps
    // joined by fresh hidden variables. Every other form stays a path triple for the path evaluator.
    // The recursion follows the parsed path, whose nesting the parser bounds.
    void path_triples(const PatternTerm& subject, const Path& path, const PatternTerm& object,
                      std::vector<BgpTriple>& out) {
        // For ^p/q from ?s to ?o, the sequence puts a hidden variable h between the steps; the
        // inverse link gives the triple h p ?s and the link gives h q ?o. In p/q* the first step
        // is a plain triple and q* becomes a path triple that starts at h.
        switch (path.kind) {
            case PathKind::Link: {
                BgpTriple b;
                b.subject = subject;
                b.predicate.term = path.iri;
                b.object = object;
                out.push_back(std::move(b));
                return;
            }
            case PathKind::Inverse:
                // Only the inverse of a single link is swapped; the inverse of any other form is
                // kept whole as a path triple.
                if (path.args[0]->kind == PathKind::Link) {
                    path_triples(object, *path.args[0], subject, out);
                    return;
                }
                break;
            case PathKind::Sequence: {
                PatternTerm from = subject;
                for (std::size_t k = 0; k < path.args.size(); ++k) {
                    PatternTerm to;
                    if (k + 1 == path.args.size()) {
                        to = object;
                    } else {
                        to.slot = vars_.hidden("path");
                    }
                    path_triples(from, *path.args[k], to, out);
                    from = std::move(to);
                }
                return;
            }
            default: break;
        }
        BgpTriple b;
        b.subject = subject;
        b.path = &path;
        b.object = object;
        out.push_back(std::move(b));
    }

    // Numbers the column variables because VALUES may be the only place that names them. The rows
    // stay in the parsed query.
    std::unique_ptr<Op> table(const Values& v) {
        auto op = make(OpKind::Table);
        op->values = &v;
        for (const auto& name : v.vars) {
            vars_.slot(name);
        }
        return op;
    }

    // Unit is the neutral element, so the first pattern of a group replaces it without a Join. Two
    // Bgps become one, left triples first. A FILTER between two triple blocks does not split them,
    // because group sets the filter aside and current is still a Bgp.
    static std::unique_ptr<Op> join(std::unique_ptr<Op> left, std::unique_ptr<Op> right) {
        if (left->kind == OpKind::Unit) {
            return right;
        }
        if (right->kind == OpKind::Unit) {
            return left;
        }
        if (left->kind == OpKind::Bgp && right->kind == OpKind::Bgp) {
            for (auto& t : right->triples) {
                left->triples.push_back(std::move(t));
            }
            return left;
        }
        auto op = make(OpKind::Join);
        op->children.push_back(std::move(left));
        op->children.push_back(std::move(right));
        return op;
    }

    // Folds the elements from left to right; current is the operator for everything so far.
    // OPTIONAL, MINUS and BIND wrap current and so apply to what stands before them, while the
    // other patterns are joined to it. Element order therefore carries meaning. An empty group
    // gives Unit.
    std::unique_ptr<Op> group(const GroupPattern& g) {
        auto current = make(OpKind::Unit);
        std::vector<const Expr*> filters;
        for (const Element& el : g.elements) {
            switch (el.kind) {
                case ElementKind::Triples: current = join(std::move(current), bgp(el.triples)); break;
                case ElementKind::Filter:
                    expr(*el.expr);
                    filters.push_back(el.expr.get());
                    break;
                case ElementKind::Optional: {
                    auto right = group(*el.groups[0]);
                    auto op = make(OpKind::LeftJoin);
                    // Only the optional group's own FILTERs become the condition; a filter of a nested group
                    // stays inside it.
                    const auto& inner = el.groups[0]->elements;
                    // The kind of right alone does not tell whose filter it is: for OPTIONAL { { A
                    // FILTER f } } the join with Unit passes the nested Filter operator through
                    // unchanged.
                    const bool own_filter = std::any_of(inner.begin(), inner.end(),
                                                        [](const Element& e) { return e.kind == ElementKind::Filter; });
                    if (own_filter && right->kind == OpKind::Filter) {
                        // The conditions move out first, because the next line destroys the Filter
                        // node when its child takes its place. As a LeftJoin condition the filter
                        // can use variables of the left side, as in ?x :p ?a OPTIONAL { ?x :q ?b
                        // FILTER(?b > ?a) }.
                        op->conditions = std::move(right->conditions);
                        right = std::move(right->children[0]);
                    }
                    op->children.push_back(std::move(current));
                    op->children.push_back(std::move(right));
                    current = std::move(op);
                    break;
                }
                case ElementKind::Minus: {
                    auto op = make(OpKind::Minus);
                    op->children.push_back(std::move(current));
                    op->children.push_back(group(*el.groups[0]));
                    current = std::move(op);
                    break;
                }
                case ElementKind::Bind: {
                    expr(*el.expr);
                    auto op = make(OpKind::Extend);
                    op->children.push_back(std::move(current));
                    op->expr = el.expr.get();
                    op->var = vars_.slot(el.var);
                    current = std::move(op);
                    break;
                }
                case ElementKind::Union: {
                    // Branches nest to the left in pairs: A, B and C become Union(Union(A, B), C).
                    // A single group makes no Union.
                    auto u = group(*el.groups[0]);
                    for (std::size_t i = 1; i < el.groups.size(); ++i) {
                        auto op = make(OpKind::Union);
                        op->children.push_back(std::move(u));
                        op->children.push_back(group(*el.groups[i]));
                        u = std::move(op);
                    }
                    current = join(std::move(current), std::move(u));
                    break;
                }
                case ElementKind::Graph: {
                    auto op = make(OpKind::Graph);
                    op->graph = node(el.graph);
                    op->children.push_back(group(*el.groups[0]));
                    current = join(std::move(current), std::move(op));
                    break;
                }
                case ElementKind::Values: current = join(std::move(current), table(el.values)); break;
                case ElementKind::SubSelect: {
                    auto op = make(OpKind::SubQuery);
                    op->subquery = query(*el.subquery);
                    current = join(std::move(current), std::move(op));
                    break;
                }
                case ElementKind::Group: {
                    auto inner = group(*el.groups[0]);
                    // A nested group is its own scope: keep it from merging with neighbouring triples.
                    if (inner->kind == OpKind::Bgp && current->kind == OpKind::Bgp) {
                        auto op = make(OpKind::Join);
                        op->children.push_back(std::move(current));
                        op->children.push_back(std::move(inner));
                        current = std::move(op);
                    } else {
                        current = join(std::move(current), std::move(inner));
                    }
                    break;
                }
            }
        }
        // A FILTER applies to its whole group wherever it is written, so the filters go on top
        // after the last element. The OPTIONAL case relies on finding them there.
        if (!filters.empty()) {
            auto op = make(OpKind::Filter);
            op->conditions = std::move(filters);
            op->children.push_back(std::move(current));
            current = std::move(op);
        }
        return current;
    }

    // Numbers the variables of an expression and translates its EXISTS patterns.
    void expr(const Expr& e) {
        if (e.kind == ExprKind::Var) {
            // The slot is written into the parsed expression despite the const reference, so the
            // query carries the numbering of its latest translation.
            e.slot = vars_.slot(e.name);
        }
        // A second visit to the same expression keeps its operators; translating the pattern again
        // would also use up new hidden slots for its paths.
        if (e.pattern && exists_.count(&e) == 0) {
            exists_[&e] = group(*e.pattern);
        }
        for (const auto& a : e.args) {
            expr(*a);
        }
    }

    // Gives each aggregate a hidden slot for its value and stops there, without searching the
    // arguments. SUM(?x) / COUNT(?x) adds two entries, and an aggregate written in both SELECT and
    // HAVING is gathered twice, once for each expression node.
    void collect_aggregates(const Expr& e, QueryPlan& plan) {
        if (e.kind == ExprKind::Aggregate) {
            e.aggregate_index = vars_.hidden("agg");
            plan.aggregates.push_back(AggregateSlot{&e, e.aggregate_index});
            return;
        }
        for (const auto& a : e.args) {
            collect_aggregates(*a, plan);
        }
    }

    VarTable& vars_;
    ExistsOps& exists_;
};

}  // namespace

// Slots in the plan have meaning only together with vars, and the EXISTS operators are reached
// through exists, so the caller keeps all three.
std::unique_ptr<QueryPlan> translate_query(const Query& query, VarTable& vars, ExistsOps& exists) {
    Translator t(vars, exists);
    return t.query(query);
}

}  // namespace sparql
