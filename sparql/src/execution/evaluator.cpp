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

void Evaluator::check_size(std::size_t n) const {
  if (n > max_rows_) {
    throw EvaluationError("intermediate result too large (more than " + std::to_string(max_rows_) + " solutions)");
  }
}

Rows Evaluator::eval(const Op& op, const Row& seed, TermId graph) {
  switch (op.kind) {
    case OpKind::Unit:
      return Rows{seed};
    case OpKind::Bgp:
      return extend_bgp(op.triples, Rows{seed}, graph);
    case OpKind::Join: {
      Rows left = eval(*op.children[0], seed, graph);
      if (op.children[1]->kind == OpKind::Bgp) {
        return extend_bgp(op.children[1]->triples, std::move(left), graph);
      }
      if (left.empty()) {
        return left;
      }
      return join(std::move(left), eval(*op.children[1], seed, graph));
    }
    case OpKind::LeftJoin:
      return left_join(op, eval(*op.children[0], seed, graph), seed, graph);
    case OpKind::Filter: {
      Rows rows = eval(*op.children[0], seed, graph);
      Rows out;
      for (Row& r : rows) {
        bool keep = true;
        for (const Expr* c : op.conditions) {
          auto b = eval_condition(*c, r, graph);
          if (!b || !*b) {
            keep = false;
            break;
          }
        }
        if (keep) {
          out.push_back(std::move(r));
        }
      }
      return out;
    }
    case OpKind::Union: {
      Rows out = eval(*op.children[0], seed, graph);
      Rows right = eval(*op.children[1], seed, graph);
      check_size(out.size() + right.size());
      out.insert(out.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
      return out;
    }
    case OpKind::Minus: {
      Rows left = eval(*op.children[0], seed, graph);
      if (left.empty()) {
        return left;
      }
      return minus(std::move(left), eval(*op.children[1], seed, graph));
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
      Rows out;
      for (TermId g : graphs) {
        for (Row& r : eval(*op.children[0], seed, g)) {
          if (op.graph.is_var()) {
            TermId& cell = r[static_cast<std::size_t>(op.graph.slot)];
            if (cell != NO_TERM && cell != g) {
              continue;
            }
            cell = g;
          }
          out.push_back(std::move(r));
        }
        check_size(out.size());
      }
      return out;
    }
    case OpKind::Extend: {
      Rows rows = eval(*op.children[0], seed, graph);
      for (Row& r : rows) {
        row_blanks_.clear();
        TermId& cell = r[static_cast<std::size_t>(op.var)];
        if (cell != NO_TERM) {
          continue;
        }
        if (auto v = eval_expr(*op.expr, r, graph)) {
          cell = intern(*v);
        }
      }
      return rows;
    }
    case OpKind::Table:
      return table(*op.values, seed);
    case OpKind::SubQuery: {
      Rows inner = run(*op.subquery, empty_row(), graph);
      Rows out;
      for (Row& r : inner) {
        if (compatible(r, seed)) {
          out.push_back(merge(r, seed));
        }
      }
      return out;
    }
  }
  return {};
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

Rows Evaluator::join(Rows left, Rows right) {
  Rows out;
  const auto keys = common_keys(left, right, width_);
  if (keys.empty()) {
    for (const Row& a : left) {
      for (const Row& b : right) {
        if (compatible(a, b)) {
          out.push_back(merge(a, b));
        }
      }
      check_size(out.size());
    }
    return out;
  }
  const auto index = index_rows(right, keys);
  for (const Row& a : left) {
    auto it = index.find(key_of(a, keys));
    if (it == index.end()) {
      continue;
    }
    for (std::size_t j : it->second) {
      if (compatible(a, right[j])) {
        out.push_back(merge(a, right[j]));
      }
    }
    check_size(out.size());
  }
  return out;
}

Rows Evaluator::left_join(const Op& op, Rows left, const Row& seed, TermId graph) {
  Rows out;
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
    for (Row& a : left) {
      Rows ext = extend_bgp(right_op.triples, Rows{a}, graph);
      bool any = false;
      for (Row& r : ext) {
        if (passes(r)) {
          out.push_back(std::move(r));
          any = true;
        }
      }
      if (!any) {
        out.push_back(std::move(a));
      }
      check_size(out.size());
    }
    return out;
  }
  Rows right = eval(right_op, seed, graph);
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
          out.push_back(std::move(m));
          any = true;
        }
      }
    }
    if (!any) {
      out.push_back(std::move(a));
    }
    check_size(out.size());
  }
  return out;
}

Rows Evaluator::minus(Rows left, const Rows& right) {
  Rows out;
  for (Row& a : left) {
    bool removed = false;
    for (const Row& b : right) {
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
        removed = true;
        break;
      }
    }
    if (!removed) {
      out.push_back(std::move(a));
    }
  }
  return out;
}

// ---- basic graph patterns ----------------------------------------------------------------------

Rows Evaluator::extend_bgp(const std::vector<BgpTriple>& triples, Rows input, TermId graph) {
  if (input.empty() || triples.empty()) {
    return input;
  }
  std::vector<bool> bound(width_, false);
  for (std::size_t i = 0; i < width_; ++i) {
    bound[i] = input.front()[i] != NO_TERM;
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
  const auto order = plan_bgp(triples, bound, estimate);
  Rows current = std::move(input);
  for (std::size_t index : order) {
    const BgpTriple& t = triples[index];
    Rows next;
    for (const Row& r : current) {
      if (t.path != nullptr) {
        match_path(t, r, graph, next);
      } else {
        match_triple(t, r, graph, next);
      }
      check_size(next.size());
    }
    current = std::move(next);
    if (current.empty()) {
      break;
    }
  }
  return current;
}

void Evaluator::match_triple(const BgpTriple& t, const Row& row, TermId graph, Rows& out) {
  auto value = [&](const PatternTerm& p) {
    return p.is_var() ? row[static_cast<std::size_t>(p.slot)] : constant_id(p);
  };
  const TermId s = value(t.subject);
  const TermId p = value(t.predicate);
  const TermId o = value(t.object);
  if (s >= LOCAL_TERM_BASE || p >= LOCAL_TERM_BASE || o >= LOCAL_TERM_BASE) {
    return;
  }
  for (const Quad& q : store_.match(graph, s, p, o)) {
    Row r = row;
    bool ok = true;
    auto bind = [&](const PatternTerm& pt, TermId id) {
      if (!pt.is_var()) {
        return;
      }
      TermId& cell = r[static_cast<std::size_t>(pt.slot)];
      if (cell != NO_TERM && cell != id) {
        ok = false;
      }
      cell = id;
    };
    bind(t.subject, q.subject);
    bind(t.predicate, q.predicate);
    bind(t.object, q.object);
    if (ok) {
      out.push_back(std::move(r));
    }
  }
}

}  // namespace sparql
