#include "execution/evaluator.hpp"

#include <algorithm>
#include <unordered_map>

#include "functions/datetime.hpp"
#include "planner/bgp_planner.hpp"
#include "sparql/error.hpp"

namespace sparql {

bool compatible(const Row& a, const Row& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != NO_TERM && b[i] != NO_TERM && a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

Row merge(const Row& a, const Row& b) {
    Row out = a;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == NO_TERM) {
            out[i] = b[i];
        }
    }
    return out;
}

namespace {
// Bytes a row costs beyond its cells: the vector and the allocator's bookkeeping.
constexpr std::size_t ROW_OVERHEAD = 48;
}  // namespace

Evaluator::Evaluator(const Store& store, const VarTable& vars, const ExistsOps& exists, std::string base,
                     std::size_t max_result_bytes, bool exists_as_join)
    : store_(store),
      vars_(vars),
      exists_(exists),
      width_(vars.size()),
      max_rows_(max_result_bytes / (ROW_OVERHEAD + vars.size() * sizeof(TermId))),
      exists_as_join_(exists_as_join) {
    functions_.base = std::move(base);
    functions_.now = now_term();
}

Term Evaluator::term(TermId id) const {
    if (id >= LOCAL_TERM_BASE) {
        return local_terms_[id - LOCAL_TERM_BASE];
    }
    return store_.dictionary().term(id);
}

TermId Evaluator::intern(const Term& t) {
    if (auto id = store_.dictionary().find(t)) {
        return *id;
    }
    auto [it, inserted] = local_ids_.try_emplace(t, static_cast<TermId>(LOCAL_TERM_BASE + local_terms_.size()));
    if (inserted) {
        local_terms_.push_back(t);
    }
    return it->second;
}

TermId Evaluator::constant_id(const Term& t) { return intern(t); }

Term Evaluator::fresh_blank() {
    while (true) {
        Term t = Term::blank("n" + std::to_string(++blank_counter_));
        if (!store_.dictionary().find(t) && local_ids_.count(t) == 0) {
            intern(t);
            return t;
        }
    }
}

TermId Evaluator::constant_id(const PatternTerm& p) {
    if (p.id == NO_TERM) {
        p.id = intern(p.term);
    }
    return p.id;
}

void Evaluator::charge(std::size_t n) {
    if (n > max_rows_ - std::min(live_rows_, max_rows_)) {
        throw EvaluationError("intermediate result too large (more than " + std::to_string(max_rows_) + " solutions)");
    }
    live_rows_ += n;
}

void Evaluator::check_size(std::size_t n) const {
    if (n > max_rows_ - std::min(live_rows_, max_rows_)) {
        throw EvaluationError("intermediate result too large (more than " + std::to_string(max_rows_) + " solutions)");
    }
}

Rows Evaluator::collect(const Op& op, const Row& seed, TermId graph, Charge& charge) {
    Rows out;
    stream(op, seed, graph, [&](Row& r) {
        charge.add(1);
        out.push_back(std::move(r));
        return true;
    });
    return out;
}

bool Evaluator::stream(const Op& op, const Row& seed, TermId graph, Sink sink) {
    tick();
    switch (op.kind) {
        case OpKind::Unit: {
            Row r = seed;
            return sink(r);
        }
        case OpKind::Bgp: {
            const auto order = plan_triples(op.triples, seed, graph);
            Row work = seed;
            return stream_bgp(op.triples, order, 0, work, graph, sink);
        }
        case OpKind::Join: {
            const Op& right = *op.children[1];
            if (right.kind == OpKind::Bgp) {
                // The right side's triples extend each left solution; their order is planned once, from
                // the variables the first left solution binds.
                std::vector<std::size_t> order;
                bool planned = false;
                return stream(*op.children[0], seed, graph, [&](Row& r) {
                    if (!planned) {
                        order = plan_triples(right.triples, r, graph);
                        planned = true;
                    }
                    return stream_bgp(right.triples, order, 0, r, graph, sink);
                });
            }
            Charge charge(*this);
            const Rows left = collect(*op.children[0], seed, graph, charge);
            if (left.empty()) {
                return true;
            }
            return join(left, collect(right, seed, graph, charge), sink);
        }
        case OpKind::LeftJoin: return left_join(op, seed, graph, sink);
        case OpKind::Filter:
            return stream(*op.children[0], seed, graph, [&](Row& r) {
                for (const Expr* c : op.conditions) {
                    auto b = eval_condition(*c, r, graph);
                    if (!b || !*b) {
                        return true;
                    }
                }
                return sink(r);
            });
        case OpKind::Union:
            return stream(*op.children[0], seed, graph, sink) && stream(*op.children[1], seed, graph, sink);
        case OpKind::Minus: {
            // The right side is evaluated once, when the left side has a first solution.
            Charge charge(*this);
            std::optional<Rows> right;
            return stream(*op.children[0], seed, graph, [&](Row& a) {
                if (!right) {
                    right = collect(*op.children[1], seed, graph, charge);
                }
                for (const Row& b : *right) {
                    tick();
                    bool shared = false;
                    bool agree = true;
                    for (std::size_t i = 0; i < width_; ++i) {
                        if (a[i] != NO_TERM && b[i] != NO_TERM) {
                            shared = true;
                            if (a[i] != b[i]) {
                                agree = false;
                                break;
                            }
                        }
                    }
                    if (shared && agree) {
                        return true;
                    }
                }
                return sink(a);
            });
        }
        case OpKind::Graph: {
            std::vector<TermId> graphs;
            if (!op.graph.is_var()) {
                const TermId g = constant_id(op.graph);
                if (store_.has_graph(g)) {
                    graphs.push_back(g);
                }
            } else if (seed[static_cast<std::size_t>(op.graph.slot)] != NO_TERM) {
                const TermId g = seed[static_cast<std::size_t>(op.graph.slot)];
                if (store_.has_graph(g)) {
                    graphs.push_back(g);
                }
            } else {
                graphs = store_.named_graphs();
            }
            for (TermId g : graphs) {
                const bool go_on = stream(*op.children[0], seed, g, [&](Row& r) {
                    if (op.graph.is_var()) {
                        TermId& cell = r[static_cast<std::size_t>(op.graph.slot)];
                        if (cell != NO_TERM && cell != g) {
                            return true;
                        }
                        cell = g;
                    }
                    return sink(r);
                });
                if (!go_on) {
                    return false;
                }
            }
            return true;
        }
        case OpKind::Extend:
            return stream(*op.children[0], seed, graph, [&](Row& r) {
                row_blanks_.clear();
                TermId& cell = r[static_cast<std::size_t>(op.var)];
                if (cell == NO_TERM) {
                    if (auto v = eval_term(*op.expr, r, graph)) {
                        cell = intern(*v);
                    }
                }
                return sink(r);
            });
        case OpKind::Table: {
            Rows rows = table(*op.values, seed);
            for (Row& r : rows) {
                tick();
                if (!sink(r)) {
                    return false;
                }
            }
            return true;
        }
        case OpKind::SubQuery:
            return run(*op.subquery, empty_row(), graph, [&](Row& r) {
                if (!compatible(r, seed)) {
                    return true;
                }
                Row m = merge(r, seed);
                return sink(m);
            });
    }
    return true;
}

Rows Evaluator::table(const Values& values, const Row& seed) {
    std::vector<int> slots;
    for (const std::string& v : values.vars) {
        slots.push_back(vars_.find(v));
    }
    Rows out;
    for (const auto& vrow : values.rows) {
        tick();
        Row r = seed;
        bool ok = true;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!vrow[i]) {
                continue;
            }
            const TermId id = intern(*vrow[i]);
            TermId& cell = r[static_cast<std::size_t>(slots[i])];
            if (cell != NO_TERM && cell != id) {
                ok = false;
                break;
            }
            cell = id;
        }
        if (ok) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

namespace {

// Slots bound in every row of `rows`.
std::vector<bool> certain_slots(const Rows& rows, std::size_t width) {
    runtime::StopCounter stop;
    std::vector<bool> out(width, !rows.empty());
    for (const Row& r : rows) {
        stop.tick();
        for (std::size_t i = 0; i < width; ++i) {
            if (r[i] == NO_TERM) {
                out[i] = false;
            }
        }
    }
    return out;
}

struct KeyHash {
    std::size_t operator()(const std::vector<TermId>& key) const {
        std::size_t h = 1469598103934665603ULL;
        for (TermId id : key) {
            h = (h ^ id) * 1099511628211ULL;
        }
        return h;
    }
};

std::vector<std::size_t> common_keys(const Rows& a, const Rows& b, std::size_t width) {
    const auto ca = certain_slots(a, width);
    const auto cb = certain_slots(b, width);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < width; ++i) {
        if (ca[i] && cb[i]) {
            keys.push_back(i);
        }
    }
    return keys;
}

std::vector<TermId> key_of(const Row& r, const std::vector<std::size_t>& keys) {
    std::vector<TermId> k;
    k.reserve(keys.size());
    for (std::size_t i : keys) {
        k.push_back(r[i]);
    }
    return k;
}

// Index of `rows` by the values of `keys`.
std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash> index_rows(
    const Rows& rows, const std::vector<std::size_t>& keys) {
    runtime::StopCounter stop;
    std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash> index;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        stop.tick();
        index[key_of(rows[i], keys)].push_back(i);
    }
    return index;
}

}  // namespace

// ---- EXISTS as a semi-join ----------------------------------------------------------------------
//
// EXISTS substitutes the current solution into its pattern and asks for one match. When the pattern
// is triples joined and filtered, and a filter reads a variable of the triples only where its own
// operand binds it, substituting commutes with evaluating: the pattern matches under a solution
// exactly when one of its solutions evaluated once, on its own, agrees with it on the triples'
// variables (filters that read the outer solution's other variables are checked per candidate).
// The solutions are gathered once and indexed by the variables each outer solution binds, so a
// correlated EXISTS costs a look-up per row instead of a new evaluation. Whether gathering pays is
// not known in advance: the pattern is evaluated per row at first, and gathering is tried after a
// number of rows with a row cap that grows with the rows seen, given up when the cap is reached.

struct Evaluator::ExistsJoin {
    enum class State : std::uint8_t { PerRow, Gathered, Never };
    State state = State::PerRow;
    std::size_t calls = 0;
    std::size_t next_try = 16;
    Op core;                              // the triples, as one basic graph pattern
    std::vector<const Expr*> local;       // filters on the triples' variables alone
    std::vector<const Expr*> correlated;  // filters that read the outer solution too
    std::vector<std::size_t> slots;       // the triples' variables
    // From correlated filters: a triple variable equal to an outer one (`?inner = ?outer` as one of
    // the filter's conjuncts, or sameTerm). When the outer value is an IRI or a blank node (any
    // term for sameTerm), only rows holding that very term can pass: it narrows the look-up.
    struct Equality {
        std::size_t inner;
        std::size_t outer;
        bool same_term;
    };
    std::vector<Equality> equalities;
    Rows rows;  // the core's solutions that pass the local filters
    // Row indexes by the values of the slots an outer solution binds (bit i: slots[i]).
    std::unordered_map<std::uint64_t, std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash>>
        indexes;
};

Evaluator::~Evaluator() = default;

namespace {

void expr_slots(const Expr& e, std::vector<std::size_t>& out, bool& unsafe) {
    switch (e.kind) {
        case ExprKind::Var:
            if (e.slot >= 0) {
                out.push_back(static_cast<std::size_t>(e.slot));
            }
            return;
        case ExprKind::Exists:
        case ExprKind::NotExists:
        case ExprKind::Aggregate: unsafe = true; return;
        case ExprKind::Builtin:
            // Fresh values on every call: evaluated once per outer solution, as substitution does.
            if (e.name == "RAND" || e.name == "BNODE" || e.name == "UUID" || e.name == "STRUUID") {
                unsafe = true;
            }
            break;
        default: break;
    }
    for (const auto& a : e.args) {
        expr_slots(*a, out, unsafe);
    }
}

void conjuncts(const Expr& e, std::vector<const Expr*>& out) {
    if (e.kind == ExprKind::And) {
        for (const auto& a : e.args) {
            conjuncts(*a, out);
        }
    } else {
        out.push_back(&e);
    }
}

void triple_slots(const Op& op, std::vector<std::size_t>& out) {
    for (const BgpTriple& t : op.triples) {
        for (const PatternTerm* p : {&t.subject, &t.predicate, &t.object}) {
            if (p->is_var()) {
                out.push_back(static_cast<std::size_t>(p->slot));
            }
        }
    }
    for (const auto& c : op.children) {
        triple_slots(*c, out);
    }
}

// Gathers the triples and filters of a pattern made only of triples (no paths), joins and filters.
bool flatten_pattern(const Op& op, std::vector<BgpTriple>& triples,
                     std::vector<std::pair<const Expr*, const Op*>>& filters) {
    switch (op.kind) {
        case OpKind::Unit: return true;
        case OpKind::Bgp:
            for (const BgpTriple& t : op.triples) {
                if (t.path != nullptr) {
                    return false;
                }
                triples.push_back(t);
            }
            return true;
        case OpKind::Join:
            return flatten_pattern(*op.children[0], triples, filters) &&
                   flatten_pattern(*op.children[1], triples, filters);
        case OpKind::Filter:
            for (const Expr* c : op.conditions) {
                filters.emplace_back(c, op.children[0].get());
            }
            return flatten_pattern(*op.children[0], triples, filters);
        default: return false;
    }
}

}  // namespace

Evaluator::ExistsJoin& Evaluator::exists_join(const Expr& e, const Op& pattern, TermId graph) {
    auto& slot = exists_joins_[{&e, graph}];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<ExistsJoin>();
    ExistsJoin& j = *slot;
    j.core.kind = OpKind::Bgp;
    std::vector<std::pair<const Expr*, const Op*>> filters;
    if (!exists_as_join_ || !flatten_pattern(pattern, j.core.triples, filters)) {
        j.state = ExistsJoin::State::Never;
        return j;
    }
    triple_slots(j.core, j.slots);
    std::sort(j.slots.begin(), j.slots.end());
    j.slots.erase(std::unique(j.slots.begin(), j.slots.end()), j.slots.end());
    if (j.slots.size() > 64) {
        j.state = ExistsJoin::State::Never;
        return j;
    }
    auto in_triples = [&](std::size_t s) { return std::binary_search(j.slots.begin(), j.slots.end(), s); };
    for (const auto& [cond, operand] : filters) {
        std::vector<std::size_t> read;
        bool unsafe = false;
        expr_slots(*cond, read, unsafe);
        std::vector<std::size_t> own;
        triple_slots(*operand, own);
        bool all_own = true;
        for (std::size_t s : read) {
            const bool is_own = std::find(own.begin(), own.end(), s) != own.end();
            // A variable of the triples that its filter's operand does not bind: the filter sees it
            // unbound (or bound from outside) under substitution, bound after the join here.
            if (in_triples(s) && !is_own) {
                j.state = ExistsJoin::State::Never;
                return j;
            }
            all_own = all_own && is_own;
        }
        (all_own && !unsafe ? j.local : j.correlated).push_back(cond);
    }
    for (const Expr* cond : j.correlated) {
        std::vector<const Expr*> parts;
        conjuncts(*cond, parts);
        for (const Expr* c : parts) {
            const bool same_term = c->kind == ExprKind::Builtin && c->name == "SAMETERM";
            if ((c->kind != ExprKind::Equal && !same_term) || c->args.size() != 2 ||
                c->args[0]->kind != ExprKind::Var || c->args[1]->kind != ExprKind::Var || c->args[0]->slot < 0 ||
                c->args[1]->slot < 0) {
                continue;
            }
            const auto a = static_cast<std::size_t>(c->args[0]->slot);
            const auto b = static_cast<std::size_t>(c->args[1]->slot);
            if (in_triples(a) && !in_triples(b)) {
                j.equalities.push_back({a, b, same_term});
            } else if (in_triples(b) && !in_triples(a)) {
                j.equalities.push_back({b, a, same_term});
            }
        }
    }
    return j;
}

bool Evaluator::build_exists_rows(ExistsJoin& j, TermId graph) {
    const std::size_t cap = 32 * j.calls;
    Rows rows;
    const bool complete = stream(j.core, empty_row(), graph, [&](Row& r) {
        for (const Expr* c : j.local) {
            auto b = eval_condition(*c, r, graph);
            if (!b || !*b) {
                return true;
            }
        }
        if (rows.size() >= cap) {
            return false;
        }
        rows.push_back(std::move(r));
        return true;
    });
    if (!complete) {
        return false;
    }
    // Held until the query ends.
    charge(rows.size());
    j.rows = std::move(rows);
    return true;
}

bool Evaluator::exists(const Expr& e, const Op& pattern, const Row& row, TermId graph) {
    ExistsJoin& j = exists_join(e, pattern, graph);
    if (j.state == ExistsJoin::State::PerRow && ++j.calls >= j.next_try) {
        if (build_exists_rows(j, graph)) {
            j.state = ExistsJoin::State::Gathered;
        } else {
            j.next_try *= 4;
        }
    }
    if (j.state != ExistsJoin::State::Gathered) {
        bool found = false;
        stream(pattern, row, graph, [&](Row&) {
            found = true;
            return false;
        });
        return found;
    }
    std::uint64_t mask = 0;
    std::vector<TermId> key;
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < j.slots.size(); ++i) {
        TermId v = row[j.slots[i]];
        for (const ExistsJoin::Equality& eq : j.equalities) {
            if (v != NO_TERM) {
                break;
            }
            const TermId outer = row[eq.outer];
            if (eq.inner == j.slots[i] && outer != NO_TERM &&
                (eq.same_term || (outer < LOCAL_TERM_BASE && store_.dictionary().kind(outer) != TermKind::Literal))) {
                v = outer;
            }
        }
        if (v != NO_TERM) {
            mask |= std::uint64_t{1} << i;
            key.push_back(v);
            keys.push_back(j.slots[i]);
        }
    }
    auto passes = [&](const Row& r) {
        tick();
        if (j.correlated.empty()) {
            return true;
        }
        const Row m = merge(r, row);
        for (const Expr* c : j.correlated) {
            auto b = eval_condition(*c, m, graph);
            if (!b || !*b) {
                return false;
            }
        }
        return true;
    };
    if (mask == 0) {
        return std::any_of(j.rows.begin(), j.rows.end(), passes);
    }
    auto it = j.indexes.find(mask);
    if (it == j.indexes.end()) {
        it = j.indexes.emplace(mask, index_rows(j.rows, keys)).first;
    }
    auto hit = it->second.find(key);
    if (hit == it->second.end()) {
        return false;
    }
    return std::any_of(hit->second.begin(), hit->second.end(), [&](std::size_t i) { return passes(j.rows[i]); });
}

bool Evaluator::join(const Rows& left, const Rows& right, Sink sink) {
    const auto keys = common_keys(left, right, width_);
    if (keys.empty()) {
        for (const Row& a : left) {
            for (const Row& b : right) {
                tick();
                if (compatible(a, b)) {
                    Row m = merge(a, b);
                    if (!sink(m)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }
    const auto index = index_rows(right, keys);
    for (const Row& a : left) {
        tick();
        auto it = index.find(key_of(a, keys));
        if (it == index.end()) {
            continue;
        }
        for (std::size_t j : it->second) {
            tick();
            if (compatible(a, right[j])) {
                Row m = merge(a, right[j]);
                if (!sink(m)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool Evaluator::left_join(const Op& op, const Row& seed, TermId graph, Sink sink) {
    auto passes = [&](const Row& r) {
        for (const Expr* c : op.conditions) {
            auto b = eval_condition(*c, r, graph);
            if (!b || !*b) {
                return false;
            }
        }
        return true;
    };
    const Op& right_op = *op.children[1];
    if (right_op.kind == OpKind::Bgp) {
        // Each left solution is extended by the right side's triples, planned for the variables that
        // solution binds.
        std::map<std::vector<bool>, std::vector<std::size_t>> plans;
        std::vector<bool> bound(width_);
        return stream(*op.children[0], seed, graph, [&](Row& a) {
            for (std::size_t i = 0; i < width_; ++i) {
                bound[i] = a[i] != NO_TERM;
            }
            auto it = plans.find(bound);
            if (it == plans.end()) {
                it = plans.emplace(bound, plan_triples(right_op.triples, a, graph)).first;
            }
            bool any = false;
            const bool go_on = stream_bgp(right_op.triples, it->second, 0, a, graph, [&](Row& r) {
                if (!passes(r)) {
                    return true;
                }
                any = true;
                return sink(r);
            });
            if (!go_on) {
                return false;
            }
            return any || sink(a);
        });
    }
    Charge charge(*this);
    Rows left = collect(*op.children[0], seed, graph, charge);
    if (left.empty()) {
        return true;
    }
    const Rows right = collect(right_op, seed, graph, charge);
    const auto keys = common_keys(left, right, width_);
    const auto index = index_rows(right, keys);
    std::vector<std::size_t> all(right.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    for (Row& a : left) {
        tick();
        const std::vector<std::size_t>* candidates = &all;
        if (!keys.empty()) {
            auto it = index.find(key_of(a, keys));
            candidates = it == index.end() ? nullptr : &it->second;
        }
        bool any = false;
        if (candidates != nullptr) {
            for (std::size_t j : *candidates) {
                tick();
                if (!compatible(a, right[j])) {
                    continue;
                }
                Row m = merge(a, right[j]);
                if (passes(m)) {
                    any = true;
                    if (!sink(m)) {
                        return false;
                    }
                }
            }
        }
        if (!any && !sink(a)) {
            return false;
        }
    }
    return true;
}

// ---- basic graph patterns ----------------------------------------------------------------------

std::vector<std::size_t> Evaluator::plan_triples(const std::vector<BgpTriple>& triples, const Row& row, TermId graph) {
    std::vector<bool> bound(width_, false);
    for (std::size_t i = 0; i < width_; ++i) {
        bound[i] = row[i] != NO_TERM;
    }
    auto estimate = [&](const BgpTriple& t, const std::vector<bool>& b) -> double {
        auto is_bound = [&](const PatternTerm& p) { return !p.is_var() || b[static_cast<std::size_t>(p.slot)]; };
        if (t.path != nullptr) {
            if (is_bound(t.subject) || is_bound(t.object)) {
                return 1000.0;
            }
            return 1e12;
        }
        auto id = [&](const PatternTerm& p) { return p.is_var() ? NO_TERM : constant_id(p); };
        double n = static_cast<double>(store_.count(graph, id(t.subject), id(t.predicate), id(t.object)));
        for (const PatternTerm* p : {&t.subject, &t.predicate, &t.object}) {
            if (p->is_var() && b[static_cast<std::size_t>(p->slot)]) {
                n = n / 100.0;
            }
        }
        return n;
    };
    return plan_bgp(triples, bound, estimate);
}

bool Evaluator::stream_bgp(const std::vector<BgpTriple>& triples, const std::vector<std::size_t>& order,
                           std::size_t depth, Row& row, TermId graph, Sink sink) {
    tick();
    if (depth == order.size()) {
        Row out = row;
        return sink(out);
    }
    const BgpTriple& t = triples[order[depth]];
    if (t.path != nullptr) {
        Rows next;
        match_path(t, row, graph, next);
        Charge charge(*this);
        charge.add(next.size());
        for (Row& r : next) {
            if (!stream_bgp(triples, order, depth + 1, r, graph, sink)) {
                return false;
            }
        }
        return true;
    }
    auto value = [&](const PatternTerm& p) {
        return p.is_var() ? row[static_cast<std::size_t>(p.slot)] : constant_id(p);
    };
    const TermId s = value(t.subject);
    const TermId p = value(t.predicate);
    const TermId o = value(t.object);
    if (s >= LOCAL_TERM_BASE || p >= LOCAL_TERM_BASE || o >= LOCAL_TERM_BASE) {
        return true;
    }
    // The slots this triple binds; a variable repeated in the triple must take one value.
    const PatternTerm* positions[3] = {&t.subject, &t.predicate, &t.object};
    const TermId fixed[3] = {s, p, o};
    for (const Quad& q : store_.match(graph, s, p, o)) {
        tick();
        const TermId values[3] = {q.subject, q.predicate, q.object};
        std::size_t set[3];
        std::size_t n_set = 0;
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const PatternTerm& pt = *positions[k];
            if (!pt.is_var() || fixed[k] != NO_TERM) {
                continue;
            }
            TermId& cell = row[static_cast<std::size_t>(pt.slot)];
            if (cell == NO_TERM) {
                cell = values[k];
                set[n_set++] = static_cast<std::size_t>(pt.slot);
            } else if (cell != values[k]) {
                ok = false;
                break;
            }
        }
        const bool go_on = !ok || stream_bgp(triples, order, depth + 1, row, graph, sink);
        for (std::size_t i = 0; i < n_set; ++i) {
            row[set[i]] = NO_TERM;
        }
        if (!go_on) {
            return false;
        }
    }
    return true;
}

}  // namespace sparql
