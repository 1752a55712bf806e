/*
 * Turns the solutions of a query plan's pattern into the rows its sink receives. Rows hold term
 * ids by slot, with kNoTerm for an unbound one, and a failed expression is an empty optional
 * rather than an exception. run() streams solutions straight through when it can; otherwise it
 * gathers them, groups and filters them, joins the VALUES table, computes the select expressions
 * and sorts. Both paths end in the same step for projection, DISTINCT, OFFSET and LIMIT. group()
 * partitions rows by index and has aggregate() reduce each group, while order() sorts indexes
 * before it moves a row.
 */
#include <algorithm>
#include <unordered_map>
#include <set>

#include "execution/evaluator.hpp"
#include "execution/row_index.hpp"
#include "functions/compare.hpp"
#include "functions/numeric.hpp"

namespace sparql {

// Returns false only when the sink refused a row; reaching the limit still returns true, so a
// caller can tell the two apart.
bool Evaluator::run(const QueryPlan& plan, const Row& seed, TermId graph, Sink sink) {
    runtime::stop_point();
    const Query& q = *plan.query;
    // LIMIT 0 has to be settled here, because finish() tests the limit only after handing a row on
    // and would let one through.
    if (q.limit && *q.limit == 0) {
        return true;
    }
    // Projection: clear every slot that is not projected. CONSTRUCT, ASK and DESCRIBE keep them all.
    std::vector<bool> keep(width_, q.form != QueryForm::Select);
    for (int slot : plan.projection) {
        keep[static_cast<std::size_t>(slot)] = true;
    }
    Charge charge(*this);
    // What a query gathers (rows, groups, sort keys) can be millions of small allocations, which
    // take longer to free than the stop request may wait: each such container is freed in slices
    // between stop points, and what a stopped query leaves is handed to a worker to free
    // (release_gathered). DISTINCT's set is a hash set in shards, which grows a shard at a time.
    KeySet seen;
    const ReleaseWhenDone release_seen(seen);
    std::uint64_t skipped = 0;
    std::uint64_t emitted = 0;
    bool sink_stopped = false;
    // Projection, DISTINCT, OFFSET and LIMIT, one solution at a time; false once no more are wanted.
    auto finish = [&](Row& r) {
        tick();
        // Projection comes before DISTINCT, so rows that differ only in unprojected slots count as
        // duplicates.
        for (std::size_t i = 0; i < width_; ++i) {
            if (!keep[i]) {
                r[i] = kNoTerm;
            }
        }
        // REDUCED permits but does not require removing duplicates; they are kept.
        if (q.distinct) {
            // The row is passed as an lvalue, so the set stores a copy and r stays intact for the
            // sink.
            if (!seen.try_emplace(r, 0).second) {
                return true;
            }
            charge.add(1);
        }
        // OFFSET counts rows that survived DISTINCT. With OFFSET 2 and LIMIT 3, distinct rows 1
        // and 2 are dropped and 3 to 5 are emitted.
        if (skipped < q.offset) {
            ++skipped;
            return true;
        }
        ++emitted;
        if (!sink(r)) {
            sink_stopped = true;
            return false;
        }
        // Tested after the row is emitted: with LIMIT 3 the third row gives 3 < 3, which is false,
        // so evaluation ends without asking for a fourth.
        return !q.limit || emitted < *q.limit;
    };
    auto select_exprs = [&](Row& r) {
        tick();
        row_blanks_.clear();
        for (const auto& [slot, expr] : plan.select_exprs) {
            // Results are written into the row at once, so a later expression can read the slot of
            // an earlier one. A failed expression leaves its slot as it was.
            if (auto v = eval_term(*expr, r, kDefaultGraph)) {
                r[static_cast<std::size_t>(slot)] = intern(*v);
            }
        }
    };
    if (!plan.grouped && !plan.values && q.order_by.empty()) {
        // Nothing needs every solution first: they flow through, and evaluation stops at the limit.
        stream(*plan.where, seed, graph, [&](Row& r) {
            select_exprs(r);
            return finish(r);
        });
        return !sink_stopped;
    }
    // One group whose aggregates are all COUNT(*): the solutions are counted as they come, not kept.
    const bool count_only = plan.grouped && plan.group_keys.empty() && !plan.aggregates.empty() &&
                            std::all_of(plan.aggregates.begin(), plan.aggregates.end(), [](const AggregateSlot& a) {
                                return a.expr->name == "COUNT" && a.expr->star && !a.expr->distinct;
                            });
    Rows rows;
    const ReleaseWhenDone release_rows(rows);
    if (count_only) {
        std::int64_t n = 0;
        stream(*plan.where, seed, graph, [&](Row&) {
            ++n;
            return true;
        });
        // The count takes the shape of a row from group(), so HAVING, VALUES and the select
        // expressions treat it like any other group. No solutions still give one row, with 0.
        Row r = empty_row();
        for (const AggregateSlot& a : plan.aggregates) {
            r[static_cast<std::size_t>(a.slot)] = intern(integer_term(n));
        }
        rows.push_back(std::move(r));
    } else {
        rows = collect(*plan.where, seed, graph, charge);
    }
    if (plan.grouped) {
        if (!count_only) {
            // The groups are built in a separate container because group() reads the gathered rows
            // by index until it returns.
            Rows groups = group(plan, rows);
            release_gathered(rows);
            rows = std::move(groups);
        }
        if (!q.having.empty()) {
            Rows kept;
            const ReleaseWhenDone release_kept(kept);
            for (Row& r : rows) {
                tick();
                bool pass = true;
                for (const auto& h : q.having) {
                    auto b = eval_condition(*h, r, kDefaultGraph);
                    // A condition that fails to evaluate drops the group just as a false one does.
                    if (!b || !*b) {
                        pass = false;
                        break;
                    }
                }
                if (pass) {
                    kept.push_back(std::move(r));
                }
            }
            release_gathered(rows);
            rows = std::move(kept);
        }
    }
    // The VALUES table joins after grouping and HAVING, so it can't change what the aggregates
    // saw, and before the select expressions, so they can read the slots it binds.
    if (plan.values) {
        Rows table_rows = collect(*plan.values, empty_row(), kDefaultGraph, charge);
        const ReleaseWhenDone release_table(table_rows);
        Rows joined;
        const ReleaseWhenDone release_joined(joined);
        join(rows, table_rows, [&](Row& r) {
            charge.add(1);
            joined.push_back(std::move(r));
            return true;
        });
        release_gathered(rows);
        rows = std::move(joined);
    }
    // Select expressions run before the sort so ORDER BY can use their results. Projection waits
    // until finish(), which leaves unprojected slots readable as sort keys.
    for (Row& r : rows) {
        select_exprs(r);
    }
    if (!q.order_by.empty()) {
        order(plan, rows);
    }
    for (Row& r : rows) {
        // A row handed on is the receiver's to count.
        charge.drop(1);
        if (!finish(r)) {
            break;
        }
    }
    return !sink_stopped;
}

// Gives each distinct key a dense number that indexes both keys and members. Row keys A, B, A get
// numbers 0, 1, 0, so members becomes {0, 2} and {1}. The output has one row per group, holding
// only key and aggregate slots.
Rows Evaluator::group(const QueryPlan& plan, const Rows& rows) {
    // Groups in order of first appearance.
    KeyMap<std::size_t> group_index;
    std::vector<std::vector<TermId>> keys;
    std::vector<std::vector<std::size_t>> members;
    const ReleaseWhenDone release_index(group_index);
    const ReleaseWhenDone release_keys(keys);
    const ReleaseWhenDone release_members(members);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tick();
        std::vector<TermId> key;
        for (const auto& [expr, slot] : plan.group_keys) {
            // A plain variable already has its term id in the row, so it is copied without
            // evaluating and interning again.
            if (expr->kind == ExprKind::Var && expr->slot >= 0) {
                key.push_back(rows[i][static_cast<std::size_t>(expr->slot)]);
                continue;
            }
            auto v = eval_term(*expr, rows[i], kDefaultGraph);
            // A key that fails to evaluate becomes kNoTerm, so such rows share a group with those
            // where the key is unbound.
            key.push_back(v ? intern(*v) : kNoTerm);
        }
        // keys.size() is the number a new group would get; it is stored only if the key is new.
        // The key is passed as an lvalue and copied, which leaves it whole for the move into keys
        // below.
        const auto [at, inserted] = group_index.try_emplace(key, keys.size());
        const std::size_t g = *at;
        if (inserted) {
            keys.push_back(std::move(key));
            members.emplace_back();
        }
        members[g].push_back(i);
    }
    // Without GROUP BY there is one group, even over no solutions.
    if (plan.group_keys.empty() && keys.empty()) {
        keys.emplace_back();
        members.emplace_back();
    }
    Rows out;
    const auto release_out = runtime::release_if_stopped(out);
    for (std::size_t g = 0; g < keys.size(); ++g) {
        tick();
        Row r = empty_row();
        for (std::size_t k = 0; k < plan.group_keys.size(); ++k) {
            r[static_cast<std::size_t>(plan.group_keys[k].second)] = keys[g][k];
        }
        for (const AggregateSlot& a : plan.aggregates) {
            // An aggregate without a value leaves its slot unbound and does not remove the group.
            if (auto v = aggregate(*a.expr, rows, members[g])) {
                r[static_cast<std::size_t>(a.slot)] = intern(v->term());
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Reduces the rows named by members to one value; an empty result means the aggregate is in error.
// The two COUNT shortcuts come first, and everything else works on the evaluated argument.
std::optional<Value> Evaluator::aggregate(const Expr& agg, const Rows& rows, const std::vector<std::size_t>& members) {
    const std::string& name = agg.name;
    if (name == "COUNT" && agg.star) {
        if (!agg.distinct) {
            return integer_term(static_cast<std::int64_t>(members.size()));
        }
        // COUNT(DISTINCT *) compares whole rows, so two solutions are equal only if every slot
        // matches.
        std::set<Row> distinct;
        const ReleaseWhenDone release(distinct);
        for (std::size_t i : members) {
            tick();
            distinct.insert(rows[i]);
        }
        return integer_term(static_cast<std::int64_t>(distinct.size()));
    }
    // COUNT of a variable needs only the ids.
    if (name == "COUNT" && agg.args[0]->kind == ExprKind::Var) {
        const int slot = agg.args[0]->slot;
        std::set<TermId> distinct;
        const ReleaseWhenDone release(distinct);
        std::int64_t n = 0;
        for (std::size_t i : members) {
            tick();
            // A negative slot means the variable has no place in the row; it reads as unbound and
            // is never counted.
            const TermId id = slot < 0 ? kNoTerm : rows[i][static_cast<std::size_t>(slot)];
            if (id != kNoTerm && (!agg.distinct || distinct.insert(id).second)) {
                ++n;
            }
        }
        return integer_term(n);
    }
    // Values of the argument; an error is kept as nothing.
    std::vector<std::optional<Value>> values;
    values.reserve(members.size());
    std::set<TermId> seen;
    const ReleaseWhenDone release_values(values);
    const ReleaseWhenDone release_seen(seen);
    for (std::size_t i : members) {
        tick();
        auto v = eval_expr(*agg.args[0], rows[i], kDefaultGraph);
        // Only successful values are checked for duplicates. Errors are all kept, since SUM, AVG,
        // MIN, MAX and GROUP_CONCAT must see them to fail.
        if (agg.distinct && v) {
            if (!seen.insert(intern(v->term())).second) {
                continue;
            }
        }
        values.push_back(std::move(v));
    }
    if (name == "COUNT") {
        std::int64_t n = 0;
        for (const auto& v : values) {
            n += v ? 1 : 0;
        }
        return integer_term(n);
    }
    if (name == "SAMPLE") {
        for (const auto& v : values) {
            if (v) {
                return v;
            }
        }
        return std::nullopt;
    }
    if (name == "SUM" || name == "AVG") {
        Numeric total;
        std::int64_t count = 0;
        // One error or non-numeric value voids the whole sum or average instead of being skipped.
        for (const auto& v : values) {
            if (!v) {
                return std::nullopt;
            }
            const Numeric* n = v->numeric();
            if (n == nullptr) {
                return std::nullopt;
            }
            auto sum = arithmetic(ArithOp::Add, total, *n);
            if (!sum) {
                return std::nullopt;
            }
            total = *sum;
            ++count;
        }
        if (name == "SUM") {
            return Value::number(total);
        }
        // AVG over no values is 0, answered before the division. For 1, 2 and 6 the total 9 is
        // divided by the count 3, giving 3.
        if (count == 0) {
            return integer_term(0);
        }
        Numeric divisor;
        divisor.integer = count;
        auto avg = arithmetic(ArithOp::Divide, total, divisor);
        if (!avg) {
            return std::nullopt;
        }
        return Value::number(*avg);
    }
    if (name == "MIN" || name == "MAX") {
        const Value* best = nullptr;
        for (const auto& v : values) {
            if (!v) {
                return std::nullopt;
            }
            const int c = best == nullptr ? 0 : order_compare(&*v, best);
            // The comparison is strict, so the first of several equal values wins. best points
            // into values, which no longer changes, and is copied on return.
            if (best == nullptr || (name == "MIN" ? c < 0 : c > 0)) {
                best = &*v;
            }
        }
        if (best == nullptr) {
            return std::nullopt;
        }
        return *best;
    }
    if (name == "GROUP_CONCAT") {
        std::string out;
        // A flag is needed because an empty out does not mean nothing was joined: "" and "a" with
        // separator "," must give ",a".
        bool first = true;
        for (const auto& v : values) {
            if (!v || !v->term().is_literal()) {
                return std::nullopt;
            }
            if (!first) {
                out += agg.separator;
            }
            first = false;
            out += v->term().value();
            // Checked after each append, so an oversized result is given up early as an error.
            if (out.size() > kMaxStringBytes) {
                return std::nullopt;
            }
        }
        return Term::literal(std::move(out));
    }
    return std::nullopt;
}

// Evaluates every sort key once per row up front, then sorts row numbers by them, so comparisons
// never evaluate an expression. For ascending keys 3, 1, 2 the index becomes 1, 2, 0.
void Evaluator::order(const QueryPlan& plan, Rows& rows) {
    const auto& keys = plan.query->order_by;
    std::vector<std::vector<std::optional<Value>>> values(rows.size());
    const ReleaseWhenDone release_values(values);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tick();
        for (const OrderKey& k : keys) {
            values[i].push_back(eval_expr(*k.expr, rows[i], kDefaultGraph));
        }
    }
    std::vector<std::size_t> index(rows.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        index[i] = i;
    }
    // The comparisons count as steps: a sort of many rows ends soon when the query is stopped (the
    // rows themselves are not moved until the order is known).
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        tick();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // A key that failed to evaluate is passed to order_compare as a null pointer, which
            // leaves its place in the order to that function.
            const Value* ta = values[a][k] ? &*values[a][k] : nullptr;
            const Value* tb = values[b][k] ? &*values[b][k] : nullptr;
            int c = order_compare(ta, tb);
            // The first key that differs decides; later keys only break ties.
            if (c != 0) {
                return keys[k].descending ? c > 0 : c < 0;
            }
        }
        // Rows equal on every key must compare as not less, as the sort requires; being stable, it
        // then keeps their earlier order.
        return false;
    });
    Rows sorted;
    const ReleaseWhenDone release_sorted(sorted);
    sorted.reserve(rows.size());
    for (std::size_t i : index) {
        // The index holds each row number exactly once, so no row is moved from twice.
        sorted.push_back(std::move(rows[i]));
    }
    rows = std::move(sorted);
}

}  // namespace sparql
