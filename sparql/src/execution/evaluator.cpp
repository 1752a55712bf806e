#include "execution/evaluator.hpp"

#include <algorithm>
#include <unordered_map>

#include "execution/row_index.hpp"
#include "functions/datetime.hpp"
#include "sparql/error.hpp"

namespace sparql {

bool compatible(const Row& a, const Row& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != kNoTerm && b[i] != kNoTerm && a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

Row merge(const Row& a, const Row& b) {
    Row out = a;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == kNoTerm) {
            out[i] = b[i];
        }
    }
    return out;
}

namespace {
// Bytes a row costs beyond its cells: the vector and the allocator's bookkeeping.
constexpr std::size_t kRowOverhead = 48;
}  // namespace

Evaluator::Evaluator(const Store& store, const VarTable& vars, const ExistsOps& exists, std::string base,
                     std::size_t max_result_bytes, bool exists_as_join)
    : store_(store),
      vars_(vars),
      exists_(exists),
      width_(vars.size()),
      max_rows_(max_result_bytes / (kRowOverhead + vars.size() * sizeof(TermId))),
      exists_as_join_(exists_as_join) {
    functions_.base = std::move(base);
}

Term Evaluator::term(TermId id) const {
    if (id >= kLocalTermBase) {
        return local_terms_[id - kLocalTermBase];
    }
    return store_.dictionary().term(id);
}

TermId Evaluator::intern(const Term& t) {
    if (auto id = store_.dictionary().find(t)) {
        return *id;
    }
    auto [it, inserted] = local_ids_.try_emplace(t, static_cast<TermId>(kLocalTermBase + local_terms_.size()));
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
    if (p.id == kNoTerm) {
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
    const auto release = runtime::release_if_stopped(out);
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
        case OpKind::Unit: return stream_unit(op, seed, graph, sink);
        case OpKind::Bgp: return stream_triples(op, seed, graph, sink);
        case OpKind::Join: return stream_join(op, seed, graph, sink);
        case OpKind::LeftJoin: return left_join(op, seed, graph, sink);
        case OpKind::Filter: return stream_filter(op, seed, graph, sink);
        case OpKind::Union: return stream_union(op, seed, graph, sink);
        case OpKind::Minus: return stream_minus(op, seed, graph, sink);
        case OpKind::Graph: return stream_graph(op, seed, graph, sink);
        case OpKind::Extend: return stream_extend(op, seed, graph, sink);
        case OpKind::Table: return stream_table(op, seed, graph, sink);
        case OpKind::SubQuery: return stream_subquery(op, seed, graph, sink);
    }
    return true;
}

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
    std::unordered_map<std::uint64_t, RowIndex> indexes;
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
    const ReleaseWhenDone release(rows);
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
            if (v != kNoTerm) {
                break;
            }
            const TermId outer = row[eq.outer];
            if (eq.inner == j.slots[i] && outer != kNoTerm &&
                (eq.same_term || (outer < kLocalTermBase && store_.dictionary().kind(outer) != TermKind::Literal))) {
                v = outer;
            }
        }
        if (v != kNoTerm) {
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
    const std::vector<std::size_t>* hit = it->second.find(key);
    if (hit == nullptr) {
        return false;
    }
    return std::any_of(hit->begin(), hit->end(), [&](std::size_t i) { return passes(j.rows[i]); });
}

}  // namespace sparql
