#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "algebra/algebra.hpp"
#include "functions/function_context.hpp"
#include "sparql/store.hpp"

namespace sparql {

using Row = std::vector<TermId>;
using Rows = std::vector<Row>;

// Ids at or above this value name terms made during evaluation, which the store does not hold.
inline constexpr TermId LOCAL_TERM_BASE = MAX_STORED_TERMS + 1;

// Evaluates algebra operators bottom-up over a store. Each operator gets a seed row: the bindings
// already fixed around it (an empty row at the top, the current solution inside EXISTS).
class Evaluator {
public:
  // `max_result_bytes`: most memory the rows of one operator may take (rows times their size); beyond
  // it evaluation stops with an EvaluationError rather than exhausting memory.
  Evaluator(const Store& store, const VarTable& vars, const ExistsOps& exists, std::string base,
            std::size_t max_result_bytes);

  std::size_t width() const { return width_; }
  Row empty_row() const { return Row(width_, NO_TERM); }

  // Solutions of a SELECT-level plan, projected (other slots cleared), modifiers applied.
  Rows run(const QueryPlan& plan, const Row& seed, TermId graph = DEFAULT_GRAPH);
  Rows eval(const Op& op, const Row& seed, TermId graph);

  const Term& term(TermId id) const;
  // A blank node that occurs neither in the store nor among the terms made so far.
  Term fresh_blank();
  TermId intern(const Term& term);
  // Id of a constant for matching: the store's id, or a local id the store cannot match.
  TermId constant_id(const Term& term);
  TermId constant_id(const PatternTerm& p);

  // Value of an expression; nothing on error or unbound variable.
  std::optional<Term> eval_expr(const Expr& e, const Row& row, TermId graph);
  std::optional<bool> eval_condition(const Expr& e, const Row& row, TermId graph);

private:
  Rows extend_bgp(const std::vector<BgpTriple>& triples, Rows input, TermId graph);
  void match_triple(const BgpTriple& t, const Row& row, TermId graph, Rows& out);
  void match_path(const BgpTriple& t, const Row& row, TermId graph, Rows& out);
  void path_targets(const Path& path, bool inverted, TermId node, TermId graph, std::vector<TermId>& out);
  void path_closure(const Path& path, bool inverted, TermId node, TermId graph, bool include_start,
                    std::vector<TermId>& out);
  TermId path_iri(const Term& iri);
  // Nodes a path can start from, when it cannot match a zero-length path; nothing means every node.
  std::optional<std::vector<TermId>> path_starts(const Path& path, bool inverted, TermId graph);

  Rows join(Rows left, Rows right);
  Rows left_join(const Op& op, Rows left, const Row& seed, TermId graph);
  Rows minus(Rows left, const Rows& right);
  Rows table(const Values& values, const Row& seed);
  Rows group(const QueryPlan& plan, const Rows& rows);
  std::optional<Term> aggregate(const Expr& agg, const Rows& rows, const std::vector<std::size_t>& members);
  void order(const QueryPlan& plan, Rows& rows);

  void check_size(std::size_t n) const;
  std::optional<Term> call_builtin(const Expr& e, const Row& row, TermId graph);
  std::optional<Term> arithmetic_expr(const Expr& e, const Row& row, TermId graph);
  std::optional<Term> compare_expr(const Expr& e, const Row& row, TermId graph);

  const Store& store_;
  const VarTable& vars_;
  const ExistsOps& exists_;
  std::size_t width_;
  std::size_t max_rows_;
  FunctionContext functions_;
  std::vector<Term> local_terms_;
  std::unordered_map<Term, TermId, TermHash> local_ids_;
  std::unordered_map<const Path*, TermId> path_ids_;
  std::map<std::string, Term> row_blanks_;
  std::uint64_t blank_counter_ = 0;
};

// Rows a and b agree on every slot bound in both.
bool compatible(const Row& a, const Row& b);
// a merged with b (b's bindings fill a's unbound slots).
Row merge(const Row& a, const Row& b);

}  // namespace sparql
