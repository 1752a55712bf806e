#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "algebra/algebra.hpp"
#include "functions/function_context.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "sparql/error.hpp"
#include "sparql/store.hpp"

namespace sparql {

using Row = std::vector<TermId>;
using Rows = std::vector<Row>;

// A non-owning reference to a callable, cheap to pass down the operator tree.
template <typename Signature>
class FunctionRef;
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
        // The constraint leaves copies and moves of a FunctionRef to the copy and move constructors.
        FunctionRef(F&& f)  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// Receives solutions one at a time (it may move from the row); returns false to stop the stream.
using Sink = FunctionRef<bool(Row&)>;

// Ids at or above this value name terms made during evaluation, which the store does not hold.
inline constexpr TermId kLocalTermBase = kMaxStoredTerms + 1;

// Evaluates algebra operators over a store. Each operator gets a seed row: the bindings already
// fixed around it (an empty row at the top, the current solution inside EXISTS), and hands its
// solutions one at a time to a sink, which can stop the evaluation once it has what it needs (ASK,
// LIMIT, EXISTS). Operators that need all the rows of an operand (hash joins, grouping, ordering)
// gather them; every row gathered counts against one budget for the whole query. Every loop of the
// evaluation counts its steps with tick(), so that a query whose call is asked to stop ends soon
// with runtime::Stopped, however its time is spent.
class Evaluator {
public:
    // `max_result_bytes`: most memory the rows held at one time by the whole query may take (rows
    // times their size); beyond it evaluation stops with an EvaluationError rather than exhausting
    // memory.
    Evaluator(const Store& store, const VarTable& vars, const ExistsOps& exists, std::string base,
              std::size_t max_result_bytes, bool exists_as_join = true);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    std::size_t width() const { return width_; }
    Row empty_row() const { return Row(width_, kNoTerm); }

    // Rows held against the query's budget; released when the charge ends.
    class Charge {
    public:
        explicit Charge(Evaluator& ev) : ev_(ev) {}
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { ev_.live_rows_ -= rows_; }
        void add(std::size_t n) {
            ev_.charge(n);
            rows_ += n;
        }
        void drop(std::size_t n) {
            n = std::min(n, rows_);
            ev_.live_rows_ -= n;
            rows_ -= n;
        }

    private:
        Evaluator& ev_;
        std::size_t rows_ = 0;
    };

    // Solutions of a SELECT-level plan, projected (other slots cleared), modifiers applied, handed to
    // `sink`. Returns false when the sink stopped the stream.
    bool run(const QueryPlan& plan, const Row& seed, TermId graph, Sink sink);
    // Solutions of an operator extended from `seed`; returns false when the sink stopped the stream.
    bool stream(const Op& op, const Row& seed, TermId graph, Sink sink);
    // All solutions of an operator, counted against the budget by `charge`.
    Rows collect(const Op& op, const Row& seed, TermId graph, Charge& charge);

    // One step of a loop: looks for a stop request of the current call once every kStopSteps steps
    // (throws runtime::Stopped). Cheap enough for the innermost loops, often enough for steps that
    // take microseconds each.
    void tick() {
        if ((++steps_ & (kStopSteps - 1)) == 0) {
            runtime::stop_point();
        }
    }

    Term term(TermId id) const;
    // A blank node that occurs neither in the store nor among the terms made so far.
    Term fresh_blank();
    TermId intern(const Term& term);
    // Id of a constant for matching: the store's id, or a local id the store cannot match.
    TermId constant_id(const Term& term);
    TermId constant_id(const PatternTerm& p);

    // Value of an expression; nothing on error or unbound variable.
    std::optional<Value> eval_expr(const Expr& e, const Row& row, TermId graph);
    std::optional<bool> eval_condition(const Expr& e, const Row& row, TermId graph);
    // Value of an expression as a term (to bind, or to pass to a function of terms): a number's
    // literal is written, and a variable's, a constant's or a function's term is not wrapped first.
    std::optional<Term> eval_term(const Expr& e, const Row& row, TermId graph);

private:
    std::vector<std::size_t> plan_triples(const std::vector<BgpTriple>& triples, const Row& row, TermId graph);
    // Extends `row` (restored on return) with the triples from `order[depth]` on, depth first.
    bool stream_bgp(const std::vector<BgpTriple>& triples, const std::vector<std::size_t>& order, std::size_t depth,
                    Row& row, TermId graph, Sink sink);
    void match_path(const BgpTriple& t, const Row& row, TermId graph, Rows& out);
    void path_targets(const Path& path, bool inverted, TermId node, TermId graph, std::vector<TermId>& out);
    void path_closure(const Path& path, bool inverted, TermId node, TermId graph, bool include_start,
                      std::vector<TermId>& out);
    TermId path_iri(const Term& iri);
    // Nodes a path can start from, when it cannot match a zero-length path; nothing means every node.
    std::optional<std::vector<TermId>> path_starts(const Path& path, bool inverted, TermId graph);

    // One member per operator, each family in a file of its own (evaluator_<family>.cpp); stream()
    // only dispatches on the operator's kind.
    bool stream_unit(const Op& op, const Row& seed, TermId graph, Sink sink);      // evaluator_values.cpp
    bool stream_table(const Op& op, const Row& seed, TermId graph, Sink sink);     // evaluator_values.cpp
    bool stream_triples(const Op& op, const Row& seed, TermId graph, Sink sink);   // evaluator_bgp.cpp
    bool stream_join(const Op& op, const Row& seed, TermId graph, Sink sink);      // evaluator_join.cpp
    bool left_join(const Op& op, const Row& seed, TermId graph, Sink sink);        // evaluator_join.cpp
    bool stream_minus(const Op& op, const Row& seed, TermId graph, Sink sink);     // evaluator_join.cpp
    bool stream_filter(const Op& op, const Row& seed, TermId graph, Sink sink);    // evaluator_filter.cpp
    bool stream_extend(const Op& op, const Row& seed, TermId graph, Sink sink);    // evaluator_filter.cpp
    bool stream_union(const Op& op, const Row& seed, TermId graph, Sink sink);     // evaluator_union.cpp
    bool stream_graph(const Op& op, const Row& seed, TermId graph, Sink sink);     // evaluator_graph.cpp
    bool stream_subquery(const Op& op, const Row& seed, TermId graph, Sink sink);  // evaluator_subquery.cpp
    // Gathers both operands of `op` against one charge, the right one only when the left one has
    // solutions, and hands them to `joined`; true (no solution) when the left one has none.
    bool join_gathered(const Op& op, const Row& seed, TermId graph, FunctionRef<bool(Rows&, const Rows&)> joined);
    // The hash join of two gathered operands.
    bool join(const Rows& left, const Rows& right, Sink sink);
    bool exists(const Expr& e, const Op& pattern, const Row& row, TermId graph);
    struct ExistsJoin;
    ExistsJoin& exists_join(const Expr& e, const Op& pattern, TermId graph);
    bool build_exists_rows(ExistsJoin& j, TermId graph);
    Rows table(const Values& values, const Row& seed);
    Rows group(const QueryPlan& plan, const Rows& rows);
    std::optional<Value> aggregate(const Expr& agg, const Rows& rows, const std::vector<std::size_t>& members);
    void order(const QueryPlan& plan, Rows& rows);

    // Counts n more rows against the budget; throws EvaluationError beyond it.
    void charge(std::size_t n);
    // Throws EvaluationError when n more transient items would pass the budget.
    void check_size(std::size_t n) const;
    std::optional<Value> call_builtin(const Expr& e, const Row& row, TermId graph);
    // A built-in function of terms (`fn`, or BNODE when null) called on the terms of its arguments.
    std::optional<Term> call_on_terms(const Expr& e, const Builtin* fn, const Row& row, TermId graph);

    std::optional<Value> arithmetic_expr(const Expr& e, const Row& row, TermId graph);
    // The comparisons (=, !=, <, ...) and the logical operators (||, &&, !) as booleans.
    std::optional<bool> compare_condition(const Expr& e, const Row& row, TermId graph);
    std::optional<bool> logic_condition(const Expr& e, const Row& row, TermId graph);

    const Store& store_;
    const VarTable& vars_;
    const ExistsOps& exists_;
    std::size_t width_;
    std::size_t max_rows_;
    std::size_t live_rows_ = 0;
    bool exists_as_join_;
    FunctionContext functions_;
    std::vector<Term> local_terms_;
    std::unordered_map<Term, TermId, TermHash> local_ids_;
    std::unordered_map<const Path*, TermId> path_ids_;
    std::map<std::string, Term> row_blanks_;
    std::uint64_t blank_counter_ = 0;
    std::map<std::pair<const Expr*, TermId>, std::unique_ptr<ExistsJoin>> exists_joins_;
    static constexpr std::uint32_t kStopSteps = 256;
    std::uint32_t steps_ = 0;
};

// Frees up to n of `held`'s entries: from the back of a sequence, from the front of a set or map.
template <class T>
void drop_slice(T& held, std::size_t n) {
    if constexpr (requires { held.pop_back(); }) {
        held.erase(held.end() - static_cast<std::ptrdiff_t>(std::min(n, held.size())), held.end());
    } else if constexpr (requires { held.drop_slice(n); }) {
        held.drop_slice(n);
    } else {
        for (; n > 0 && !held.empty(); --n) {
            held.erase(held.begin());
        }
    }
}

// Frees a large gathered container (rows, groups, sort keys, hash indexes) a slice at a time,
// with a stop point between slices: millions of small blocks take hundreds of milliseconds to
// free, longer than a stop request may wait. Once the call is asked to stop, what is left is
// handed to a worker of the executor to free and this returns (the next stop point throws).
// Freed here, not on a worker, while the call runs on: a worker freeing blocks of this thread's
// heap contends with its allocations and slows the query down. `held` is left empty.
template <class T>
void release_gathered(T& held) noexcept {
    constexpr std::size_t kSlicesFrom = 4096;  // smaller ones are freed in well under a millisecond
    constexpr std::size_t kSlice = 1024;
    if (held.size() < kSlicesFrom) {
        return;
    }
    try {
        while (!held.empty() && !runtime::stop_requested()) {
            drop_slice(held, kSlice);
            runtime::stop_point();
        }
    } catch (const runtime::Stopped&) {
        // Asked to stop meanwhile: the rest is handed on below.
    }
    if (!held.empty()) {
        try {
            runtime::release_later(std::make_shared<T>(std::move(held)));
        } catch (...) {
            // No room for the hand-over: freed where it is.
        }
    }
}
template <class T>
void release_gathered(std::optional<T>& held) noexcept {
    if (held) {
        release_gathered(*held);
    }
}

// release_gathered(held) when the scope ends, however it ends: for a local container that the
// scope does not return. (One it returns is handed on only when a stop unwinds the scope:
// runtime::release_if_stopped.)
template <class T>
class ReleaseWhenDone {
public:
    explicit ReleaseWhenDone(T& held) noexcept : held_(held) {}
    ~ReleaseWhenDone() { release_gathered(held_); }
    ReleaseWhenDone(const ReleaseWhenDone&) = delete;
    ReleaseWhenDone& operator=(const ReleaseWhenDone&) = delete;

private:
    T& held_;
};

// Rows a and b agree on every slot bound in both.
bool compatible(const Row& a, const Row& b);
// a merged with b (b's bindings fill a's unbound slots).
Row merge(const Row& a, const Row& b);

}  // namespace sparql
