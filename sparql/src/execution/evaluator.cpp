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
                     std::size_t max_result_bytes)
    : store_(store),
      vars_(vars),
      exists_(exists),
      width_(vars.size()),
      max_rows_(max_result_bytes / (ROW_OVERHEAD + vars.size() * sizeof(TermId))) {
  functions_.base = std::move(base);
  functions_.now = now_term();
}

const Term& Evaluator::term(TermId id) const {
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
    case OpKind::LeftJoin:
      return left_join(op, seed, graph, sink);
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
          if (auto v = eval_expr(*op.expr, r, graph)) {
            cell = intern(*v);
          }
        }
        return sink(r);
      });
    case OpKind::Table: {
      Rows rows = table(*op.values, seed);
      for (Row& r : rows) {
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

bool Evaluator::exists(const Expr&, const Op& pattern, const Row& row, TermId graph) {
  bool found = false;
  stream(pattern, row, graph, [&](Row&) {
    found = true;
    return false;
  });
  return found;
}

Rows Evaluator::table(const Values& values, const Row& seed) {
  std::vector<int> slots;
  for (const std::string& v : values.vars) {
    slots.push_back(vars_.find(v));
  }
  Rows out;
  for (const auto& vrow : values.rows) {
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
  std::vector<bool> out(width, !rows.empty());
  for (const Row& r : rows) {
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
  std::unordered_map<std::vector<TermId>, std::vector<std::size_t>, KeyHash> index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    index[key_of(rows[i], keys)].push_back(i);
  }
  return index;
}

}  // namespace

bool Evaluator::join(const Rows& left, const Rows& right, Sink sink) {
  const auto keys = common_keys(left, right, width_);
  if (keys.empty()) {
    for (const Row& a : left) {
      for (const Row& b : right) {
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
    auto it = index.find(key_of(a, keys));
    if (it == index.end()) {
      continue;
    }
    for (std::size_t j : it->second) {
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
    const std::vector<std::size_t>* candidates = &all;
    if (!keys.empty()) {
      auto it = index.find(key_of(a, keys));
      candidates = it == index.end() ? nullptr : &it->second;
    }
    bool any = false;
    if (candidates != nullptr) {
      for (std::size_t j : *candidates) {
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

std::vector<std::size_t> Evaluator::plan_triples(const std::vector<BgpTriple>& triples, const Row& row,
                                                 TermId graph) {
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
