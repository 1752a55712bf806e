/*
 * Runs a parsed query against a store and hands back its result. Both execute overloads go through
 * start, which prepares plan, slots and evaluator and then chooses by query form. ASK is evaluated
 * at once; the other forms return a source that owns the prepared state and evaluates on the first
 * call to next, so their evaluation errors surface there. Each source builds its full output in
 * memory and then steps through it. The store has to outlive such a result.
 */
#include "sparql/engine.hpp"

#include <map>
#include <set>

#include "algebra/algebra.hpp"
#include "execution/evaluator.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "sparql/error.hpp"

namespace sparql {
namespace {

// Everything an evaluation needs, kept alive by the result that draws from it.
struct Prepared {
    // Template and DESCRIBE variables must have slots before any row is made, because build and
    // describe read row values by these slots. A variable that occurs only in the template gets
    // its slot here.
    Prepared(const Store& store, const Query& query, const ExecuteOptions& options, std::unique_ptr<const Query> owned)
        : owned_query(std::move(owned)), store(store), query(query) {
        plan = translate_query(query, vars, exists);
        for (const TriplePattern& t : query.construct_template) {
            for (const Node* n : {&t.subject, &t.predicate, &t.object}) {
                if (n->is_var) {
                    vars.slot(n->var);
                }
            }
        }
        for (const Node& n : query.describe) {
            if (n.is_var) {
                vars.slot(n.var);
            }
        }
        evaluator = std::make_unique<Evaluator>(store, vars, exists, query.base, options.max_result_bytes,
                                                options.exists_as_join);
    }

    // Every solution. Out of memory is std::bad_alloc, as anywhere else.
    Rows solutions() {
        Rows rows;
        // Many rows take long to free: a stopped query hands them to a worker and ends at once.
        const auto release = runtime::release_if_stopped(rows);
        Evaluator::Charge charge(*evaluator);
        evaluator->run(*plan, evaluator->empty_row(), kDefaultGraph, [&](Row& r) {
            charge.add(1);
            rows.push_back(std::move(r));
            return true;
        });
        return rows;
    }

    // Whether there is a solution at all: evaluation stops at the first.
    bool any_solution() {
        bool found = false;
        evaluator->run(*plan, evaluator->empty_row(), kDefaultGraph, [&](Row&) {
            found = true;
            return false;
        });
        return found;
    }

    // Declared first so that it is destroyed last: plan and exists point into the query.
    std::unique_ptr<const Query> owned_query;  // set when the result owns the query
    const Store& store;
    const Query& query;
    VarTable vars;
    ExistsOps exists;
    std::unique_ptr<QueryPlan> plan;
    std::unique_ptr<Evaluator> evaluator;
};

class RowSolutions : public SolutionSource {
public:
    explicit RowSolutions(std::unique_ptr<Prepared> prepared) : prepared_(std::move(prepared)) {}

    bool next(Solution& out) override {
        if (!started_) {
            // Set before evaluation, so that if solutions throws, another call finds no rows and
            // returns false instead of running the query again.
            started_ = true;
            rows_ = prepared_->solutions();
        }
        if (position_ >= rows_.size()) {
            return false;
        }
        const Row& r = rows_[position_++];
        out.clear();
        // Values come in projection order, not slot order: SELECT ?b ?a with ?a in slot 0 and ?b
        // in slot 1 reads r[1], then r[0]. An unbound variable keeps its place as an empty
        // optional.
        for (int slot : prepared_->plan->projection) {
            const TermId id = r[static_cast<std::size_t>(slot)];
            out.push_back(id == kNoTerm ? std::nullopt : std::optional<Term>(prepared_->evaluator->term(id)));
        }
        return true;
    }

private:
    std::unique_ptr<Prepared> prepared_;
    bool started_ = false;
    Rows rows_;
    std::size_t position_ = 0;
};

class TemplateTriples : public TripleSource {
public:
    explicit TemplateTriples(std::unique_ptr<Prepared> prepared) : prepared_(std::move(prepared)) {}

    bool next(Triple& out) override {
        if (!started_) {
            started_ = true;
            build();
        }
        if (position_ >= triples_.size()) {
            return false;
        }
        out = triples_[position_++];
        return true;
    }

private:
    void add(Triple t) {
        // The text of the three terms is the key for dropping duplicates; the first copy keeps its
        // place in triples_.
        const std::string key = t.subject.to_string() + " " + t.predicate.to_string() + " " + t.object.to_string();
        if (seen_.insert(key).second) {
            triples_.push_back(std::move(t));
        }
    }

    void build() {
        Rows rows = prepared_->solutions();
        Evaluator& ev = *prepared_->evaluator;
        const Query& q = prepared_->query;
        if (q.form == QueryForm::Describe) {
            describe(rows);
            return;
        }
        for (const Row& r : rows) {
            ev.tick();
            // Each solution gets its own blank nodes for the template's blank nodes.
            std::map<std::string, Term> blanks;
            for (const TriplePattern& t : q.construct_template) {
                std::optional<Term> parts[3];
                const Node* nodes[3] = {&t.subject, &t.predicate, &t.object};
                bool ok = true;
                for (int k = 0; k < 3 && ok; ++k) {
                    const Node& n = *nodes[k];
                    if (n.is_var) {
                        const int slot = prepared_->vars.find(n.var);
                        const TermId id = slot < 0 ? kNoTerm : r[static_cast<std::size_t>(slot)];
                        if (id == kNoTerm) {
                            ok = false;
                        } else {
                            parts[k] = ev.term(id);
                        }
                    } else if (n.term.is_blank()) {
                        // The map lives for one row, so _:x used twice in the template is one node
                        // within a solution and a different node in the next.
                        auto [it, inserted] = blanks.try_emplace(n.term.value());
                        if (inserted) {
                            it->second = ev.fresh_blank();
                        }
                        parts[k] = it->second;
                    } else {
                        parts[k] = n.term;
                    }
                }
                // ok is tested first, because an unbound variable leaves its part empty. A literal
                // subject or a predicate that is not an IRI drops this triple alone; the
                // solution's other template triples are still made.
                if (!ok || parts[0]->is_literal() || !parts[1]->is_iri()) {
                    continue;
                }
                add(Triple{*parts[0], *parts[1], *parts[2]});
            }
        }
    }

    // The triples about each described resource, following blank-node objects.
    void describe(const Rows& rows) {
        const Store& store = prepared_->store;
        std::vector<TermId> pending;
        // Seeds may repeat, as when several rows bind the same resource; done filters them below.
        // A constant that the dictionary does not hold is left out.
        for (const Node& n : prepared_->query.describe) {
            if (n.is_var) {
                const int slot = prepared_->vars.find(n.var);
                for (const Row& r : rows) {
                    if (slot >= 0 && r[static_cast<std::size_t>(slot)] != kNoTerm) {
                        pending.push_back(r[static_cast<std::size_t>(slot)]);
                    }
                }
            } else if (auto id = store.dictionary().find(n.term)) {
                pending.push_back(*id);
            }
        }
        if (prepared_->query.select_all) {
            for (const Row& r : rows) {
                for (int slot : prepared_->plan->projection) {
                    if (r[static_cast<std::size_t>(slot)] != kNoTerm) {
                        pending.push_back(r[static_cast<std::size_t>(slot)]);
                    }
                }
            }
        }
        std::set<TermId> done;
        const Dictionary& dict = store.dictionary();
        Evaluator& ev = *prepared_->evaluator;
        while (!pending.empty()) {
            ev.tick();
            const TermId node = pending.back();
            pending.pop_back();
            // Each node is expanded once, which ends cycles such as _:a to _:b and back to _:a.
            // Ids from kLocalTermBase up are not looked up in the store.
            if (node >= kLocalTermBase || !done.insert(node).second) {
                continue;
            }
            // Takes the default graph's quads with node as subject. For X :address _:b the triple
            // is added and _:b is queued, so its own triples follow; an IRI object is not
            // followed.
            for (const Quad& q : store.match(kDefaultGraph, node, kNoTerm, kNoTerm)) {
                ev.tick();
                add(Triple{dict.term(q.subject), dict.term(q.predicate), dict.term(q.object)});
                if (dict.kind(q.object) == TermKind::Blank) {
                    pending.push_back(q.object);
                }
            }
        }
    }

    std::unique_ptr<Prepared> prepared_;
    bool started_ = false;
    std::vector<Triple> triples_;
    std::set<std::string> seen_;
    std::size_t position_ = 0;
};

}  // namespace

namespace {

QueryResult start(const Store& store, const Query& query, const ExecuteOptions& options,
                  std::unique_ptr<const Query> owned) {
    std::unique_ptr<Prepared> prepared;
    // Handlers are tried in order, so Error and Stopped pass through unchanged before the last one
    // wraps other standard exceptions. Evaluation itself runs outside this block.
    try {
        prepared = std::make_unique<Prepared>(store, query, options, std::move(owned));
    } catch (const Error&) {
        throw;
    } catch (const runtime::Stopped&) {
        throw;
    } catch (const std::exception& e) {
        throw EvaluationError(std::string("cannot prepare the query: ") + e.what());
    }
    switch (query.form) {
        case QueryForm::Ask: return QueryResult::boolean(prepared->any_solution());
        case QueryForm::Select: {
            // Copied before prepared is moved, since the order in which the arguments of the next
            // call are evaluated is not fixed.
            std::vector<std::string> names = prepared->plan->projection_names;
            return QueryResult::solutions(std::move(names), std::make_unique<RowSolutions>(std::move(prepared)));
        }
        case QueryForm::Construct:
        case QueryForm::Describe: return QueryResult::triples(std::make_unique<TemplateTriples>(std::move(prepared)));
    }
    return QueryResult::boolean(false);
}

}  // namespace

// With no owner passed on, the result only refers to query, so the caller must keep it alive while
// drawing solutions or triples.
QueryResult execute(const Store& store, const Query& query, const ExecuteOptions& options) {
    return start(store, query, options, nullptr);
}

QueryResult execute(const Store& store, std::unique_ptr<const Query> query, const ExecuteOptions& options) {
    if (!query) {
        throw EvaluationError("no query to execute");
    }
    // Taken before the pointer is moved away. It stays valid, because moving a unique_ptr leaves
    // the object in place, and Prepared then owns it.
    const Query& ref = *query;
    return start(store, ref, options, std::move(query));
}

}  // namespace sparql
