/*
 * Evaluates expression trees against one row, with an empty optional standing for an expression
 * error throughout. There are three entry points that call one another, so that a caller gets the
 * form it needs: eval_condition gives a truth value, eval_expr a Value and eval_term a Term.
 * Built-ins go to a handler on values or on terms according to their table entry, except a few
 * handled by name. Rows are only read, but BNODE labels are remembered in row_blanks_ between
 * calls.
 */
#include "execution/evaluator.hpp"
#include "functions/compare.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

Term boolean(bool b) { return Term::typed(b ? "true" : "false", std::string(kXsdBoolean)); }

const Builtin* find_builtin(const std::string& name) {
    const auto& table = builtin_functions();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

// The outcomes are true, false and error; stream_filter keeps a row only on true, so false and
// error drop it alike. Comparisons and logic are decided here without first making a boolean term.
std::optional<bool> Evaluator::eval_condition(const Expr& e, const Row& row, TermId graph) {
    switch (e.kind) {
        case ExprKind::Or:
        case ExprKind::And:
        case ExprKind::Not: return logic_condition(e, row, graph);
        case ExprKind::Equal:
        case ExprKind::NotEqual:
        case ExprKind::Less:
        case ExprKind::Greater:
        case ExprKind::LessEqual:
        case ExprKind::GreaterEqual: return compare_condition(e, row, graph);
        case ExprKind::Builtin: {
            // A function of terms is tested on the term it gives.
            const Builtin* fn = find_builtin(e.name);
            if (fn != nullptr && fn->on_terms != nullptr) {
                auto t = call_on_terms(e, fn, row, graph);
                if (!t) {
                    return std::nullopt;
                }
                return effective_boolean(*t);
            }
            break;
        }
        default: break;
    }
    auto v = eval_expr(e, row, graph);
    if (!v) {
        return std::nullopt;
    }
    return effective_boolean(*v);
}

std::optional<bool> Evaluator::logic_condition(const Expr& e, const Row& row, TermId graph) {
    if (e.kind == ExprKind::Not) {
        auto a = eval_condition(*e.args[0], row, graph);
        if (!a) {
            return std::nullopt;
        }
        return !*a;
    }
    // || is true when either side is, && false when either side is, whatever the other side gives.
    const bool decisive = e.kind == ExprKind::Or;
    auto a = eval_condition(*e.args[0], row, graph);
    if (a && *a == decisive) {
        return decisive;
    }
    auto b = eval_condition(*e.args[1], row, graph);
    if (b && *b == decisive) {
        return decisive;
    }
    // Neither side was decisive, so an error on either one now counts: error || false is an error,
    // while error || true has already returned true.
    if (!a || !b) {
        return std::nullopt;
    }
    // Both sides are known and neither is decisive, which means false for || and true for &&.
    return !decisive;
}

std::optional<Value> Evaluator::arithmetic_expr(const Expr& e, const Row& row, TermId graph) {
    auto a = eval_expr(*e.args[0], row, graph);
    if (!a) {
        return std::nullopt;
    }
    const Numeric* na = a->numeric();
    if (na == nullptr) {
        return std::nullopt;
    }
    // The unary operators must be finished before args[1] is read, since only a binary operator
    // needs a second argument.
    if (e.kind == ExprKind::Plus) {
        return Value::number(*na);
    }
    if (e.kind == ExprKind::Negate) {
        Numeric r = *na;
        if (r.type == NumType::Integer) {
            // The smallest 64-bit integer has no positive counterpart, and negating it would be
            // undefined behaviour, so it is an error.
            if (r.integer == INT64_MIN) {
                return std::nullopt;
            }
            r.integer = -r.integer;
        } else {
            r.real = -r.real;
        }
        return Value::number(r);
    }
    auto b = eval_expr(*e.args[1], row, graph);
    if (!b) {
        return std::nullopt;
    }
    const Numeric* nb = b->numeric();
    if (nb == nullptr) {
        return std::nullopt;
    }
    // Addition has no case below and keeps this initial value.
    ArithOp op = ArithOp::Add;
    switch (e.kind) {
        case ExprKind::Subtract: op = ArithOp::Subtract; break;
        case ExprKind::Multiply: op = ArithOp::Multiply; break;
        case ExprKind::Divide: op = ArithOp::Divide; break;
        default: break;
    }
    auto r = arithmetic(op, *na, *nb);
    if (!r) {
        return std::nullopt;
    }
    return Value::number(*r);
}

std::optional<bool> Evaluator::compare_condition(const Expr& e, const Row& row, TermId graph) {
    auto a = eval_expr(*e.args[0], row, graph);
    if (!a) {
        return std::nullopt;
    }
    auto b = eval_expr(*e.args[1], row, graph);
    if (!b) {
        return std::nullopt;
    }
    if (e.kind == ExprKind::Equal || e.kind == ExprKind::NotEqual) {
        // Equality can itself be undecided, and != must then be an error too rather than true.
        auto eq = values_equal(*a, *b);
        if (!eq) {
            return std::nullopt;
        }
        return e.kind == ExprKind::Equal ? *eq : !*eq;
    }
    auto c = values_compare(*a, *b);
    if (!c) {
        return std::nullopt;
    }
    // This has to come before the switch: <= tests for not Greater and >= for not Less, so an
    // unordered pair would pass both.
    if (*c == Order::Unordered) {
        return false;
    }
    switch (e.kind) {
        case ExprKind::Less: return *c == Order::Less;
        case ExprKind::Greater: return *c == Order::Greater;
        case ExprKind::LessEqual: return *c != Order::Greater;
        case ExprKind::GreaterEqual: return *c != Order::Less;
        default: return std::nullopt;
    }
}

std::optional<Value> Evaluator::eval_expr(const Expr& e, const Row& row, TermId graph) {
    switch (e.kind) {
        case ExprKind::Var: {
            if (e.slot < 0) {
                return std::nullopt;
            }
            const TermId id = row[static_cast<std::size_t>(e.slot)];
            if (id == kNoTerm) {
                return std::nullopt;
            }
            return term(id);
        }
        case ExprKind::Constant: return Value::borrow(e.constant);
        // An aggregate's result is read from a row slot, like a variable; a negative index or an
        // empty slot is an error.
        case ExprKind::Aggregate: {
            const TermId id = e.aggregate_index < 0 ? kNoTerm : row[static_cast<std::size_t>(e.aggregate_index)];
            if (id == kNoTerm) {
                return std::nullopt;
            }
            return term(id);
        }
        // These kinds must stay handled inside eval_condition: its fallback calls eval_expr, and
        // the two would otherwise call each other without end.
        case ExprKind::Or:
        case ExprKind::And:
        case ExprKind::Not:
        case ExprKind::Equal:
        case ExprKind::NotEqual:
        case ExprKind::Less:
        case ExprKind::Greater:
        case ExprKind::LessEqual:
        case ExprKind::GreaterEqual: {
            auto b = eval_condition(e, row, graph);
            if (!b) {
                return std::nullopt;
            }
            return boolean(*b);
        }
        case ExprKind::Add:
        case ExprKind::Subtract:
        case ExprKind::Multiply:
        case ExprKind::Divide:
        case ExprKind::Negate:
        case ExprKind::Plus: return arithmetic_expr(e, row, graph);
        case ExprKind::In:
        case ExprKind::NotIn: {
            auto a = eval_expr(*e.args[0], row, graph);
            if (!a) {
                return std::nullopt;
            }
            // An error in the list counts only if no member matches: 2 IN (error, 2) is true, 2 IN
            // (error, 3) is an error, and 2 NOT IN (error, 2) is false.
            bool error = false;
            for (std::size_t i = 1; i < e.args.size(); ++i) {
                auto b = eval_expr(*e.args[i], row, graph);
                if (!b) {
                    error = true;
                    continue;
                }
                auto eq = values_equal(*a, *b);
                if (!eq) {
                    error = true;
                } else if (*eq) {
                    return boolean(e.kind == ExprKind::In);
                }
            }
            if (error) {
                return std::nullopt;
            }
            // No member matched and none failed, so In gives false and NotIn true; an empty list
            // ends here as well.
            return boolean(e.kind == ExprKind::NotIn);
        }
        case ExprKind::Exists:
        case ExprKind::NotExists: {
            // The pattern is found by the address of the expression node, so a copy of the node
            // would miss and give an error.
            auto it = exists_.find(&e);
            if (it == exists_.end()) {
                return std::nullopt;
            }
            const bool found = exists(e, *it->second, row, graph);
            return boolean(e.kind == ExprKind::Exists ? found : !found);
        }
        case ExprKind::Function: {
            if (e.args.size() != 1 || !is_cast_function(e.name)) {
                return std::nullopt;
            }
            auto a = eval_expr(*e.args[0], row, graph);
            if (!a) {
                return std::nullopt;
            }
            return cast_value(e.name, *a);
        }
        case ExprKind::Builtin: return call_builtin(e, row, graph);
    }
    return std::nullopt;
}

// Takes the term straight from the row, the constant or a built-in on terms, and goes through a
// Value only for the remaining kinds.
std::optional<Term> Evaluator::eval_term(const Expr& e, const Row& row, TermId graph) {
    switch (e.kind) {
        case ExprKind::Var: {
            const TermId id = e.slot < 0 ? kNoTerm : row[static_cast<std::size_t>(e.slot)];
            if (id == kNoTerm) {
                return std::nullopt;
            }
            return term(id);
        }
        case ExprKind::Constant: return e.constant;
        case ExprKind::Builtin: {
            const Builtin* fn = find_builtin(e.name);
            if (fn != nullptr && fn->on_terms != nullptr) {
                return call_on_terms(e, fn, row, graph);
            }
            break;
        }
        default: break;
    }
    // A number is written as its literal here.
    auto v = eval_expr(e, row, graph);
    if (!v) {
        return std::nullopt;
    }
    return std::move(*v).take_term();
}

std::optional<Value> Evaluator::call_builtin(const Expr& e, const Row& row, TermId graph) {
    const std::string& name = e.name;
    // BOUND looks at the slot itself, because evaluating an unbound variable would be an error
    // rather than false.
    if (name == "BOUND") {
        if (e.args[0]->kind != ExprKind::Var) {
            return std::nullopt;
        }
        const int slot = e.args[0]->slot;
        return boolean(slot >= 0 && row[static_cast<std::size_t>(slot)] != kNoTerm);
    }
    // Only the chosen branch is evaluated, so an error in the other one does no harm.
    if (name == "IF") {
        auto c = eval_condition(*e.args[0], row, graph);
        if (!c) {
            return std::nullopt;
        }
        return eval_expr(*e.args[*c ? 1 : 2], row, graph);
    }
    // Errors are skipped here; the call is an error only when no argument has a value, as with an
    // empty list.
    if (name == "COALESCE") {
        for (const auto& a : e.args) {
            if (auto v = eval_expr(*a, row, graph)) {
                return v;
            }
        }
        return std::nullopt;
    }
    const Builtin* fn = find_builtin(name);
    if (fn != nullptr && fn->on_values != nullptr) {
        std::vector<Value> values;
        values.reserve(e.args.size());
        for (const auto& a : e.args) {
            // One failing argument makes the whole call an error, before the handler runs.
            auto v = eval_expr(*a, row, graph);
            if (!v) {
                return std::nullopt;
            }
            values.push_back(std::move(*v));
        }
        return fn->on_values(values, functions_);
    }
    // fn may be null here: BNODE is handled by name before call_on_terms looks at fn, and any
    // other unknown name ends as an error.
    auto r = call_on_terms(e, fn, row, graph);
    if (!r) {
        return std::nullopt;
    }
    return std::move(*r);
}

std::optional<Term> Evaluator::call_on_terms(const Expr& e, const Builtin* fn, const Row& row, TermId graph) {
    std::vector<Term> args;
    args.reserve(e.args.size());
    for (const auto& a : e.args) {
        auto v = eval_term(*a, row, graph);
        if (!v) {
            return std::nullopt;
        }
        args.push_back(std::move(*v));
    }
    if (e.name == "BNODE") {
        if (args.empty()) {
            return fresh_blank();
        }
        if (!args[0].is_simple()) {
            return std::nullopt;
        }
        // stream_extend clears row_blanks_ before it evaluates a row. Until then the same label
        // gives the same blank node, and after it the label gets a new one.
        auto [it, inserted] = row_blanks_.try_emplace(args[0].value());
        if (inserted) {
            it->second = fresh_blank();
        }
        return it->second;
    }
    if (fn == nullptr) {
        return std::nullopt;
    }
    return fn->on_terms(args, functions_);
}

}  // namespace sparql
