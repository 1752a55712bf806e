#include "execution/evaluator.hpp"
#include "functions/compare.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

Term boolean(bool b) { return Term::typed(b ? "true" : "false", std::string(XSD_BOOLEAN)); }

}  // namespace

std::optional<bool> Evaluator::eval_condition(const Expr& e, const Row& row, TermId graph) {
    auto v = eval_expr(e, row, graph);
    if (!v) {
        return std::nullopt;
    }
    return effective_boolean(*v);
}

std::optional<Term> Evaluator::arithmetic_expr(const Expr& e, const Row& row, TermId graph) {
    auto a = eval_expr(*e.args[0], row, graph);
    if (!a) {
        return std::nullopt;
    }
    auto na = parse_numeric(*a);
    if (!na) {
        return std::nullopt;
    }
    if (e.kind == ExprKind::Plus) {
        return numeric_term(*na);
    }
    if (e.kind == ExprKind::Negate) {
        if (na->type == NumType::Integer) {
            if (na->integer == INT64_MIN) {
                return std::nullopt;
            }
            na->integer = -na->integer;
        } else {
            na->real = -na->real;
        }
        return numeric_term(*na);
    }
    auto b = eval_expr(*e.args[1], row, graph);
    if (!b) {
        return std::nullopt;
    }
    auto nb = parse_numeric(*b);
    if (!nb) {
        return std::nullopt;
    }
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
    return numeric_term(*r);
}

std::optional<Term> Evaluator::compare_expr(const Expr& e, const Row& row, TermId graph) {
    auto a = eval_expr(*e.args[0], row, graph);
    if (!a) {
        return std::nullopt;
    }
    auto b = eval_expr(*e.args[1], row, graph);
    if (!b) {
        return std::nullopt;
    }
    if (e.kind == ExprKind::Equal || e.kind == ExprKind::NotEqual) {
        auto eq = values_equal(*a, *b);
        if (!eq) {
            return std::nullopt;
        }
        return boolean(e.kind == ExprKind::Equal ? *eq : !*eq);
    }
    auto c = values_compare(*a, *b);
    if (!c) {
        return std::nullopt;
    }
    if (*c == Order::Unordered) {
        return boolean(false);
    }
    switch (e.kind) {
        case ExprKind::Less: return boolean(*c == Order::Less);
        case ExprKind::Greater: return boolean(*c == Order::Greater);
        case ExprKind::LessEqual: return boolean(*c != Order::Greater);
        case ExprKind::GreaterEqual: return boolean(*c != Order::Less);
        default: return std::nullopt;
    }
}

std::optional<Term> Evaluator::eval_expr(const Expr& e, const Row& row, TermId graph) {
    switch (e.kind) {
        case ExprKind::Var: {
            if (e.slot < 0) {
                return std::nullopt;
            }
            const TermId id = row[static_cast<std::size_t>(e.slot)];
            if (id == NO_TERM) {
                return std::nullopt;
            }
            return term(id);
        }
        case ExprKind::Constant: return e.constant;
        case ExprKind::Aggregate: {
            const TermId id = e.aggregate_index < 0 ? NO_TERM : row[static_cast<std::size_t>(e.aggregate_index)];
            if (id == NO_TERM) {
                return std::nullopt;
            }
            return term(id);
        }
        case ExprKind::Or: {
            auto a = eval_condition(*e.args[0], row, graph);
            if (a && *a) {
                return boolean(true);
            }
            auto b = eval_condition(*e.args[1], row, graph);
            if (b && *b) {
                return boolean(true);
            }
            if (!a || !b) {
                return std::nullopt;
            }
            return boolean(false);
        }
        case ExprKind::And: {
            auto a = eval_condition(*e.args[0], row, graph);
            if (a && !*a) {
                return boolean(false);
            }
            auto b = eval_condition(*e.args[1], row, graph);
            if (b && !*b) {
                return boolean(false);
            }
            if (!a || !b) {
                return std::nullopt;
            }
            return boolean(true);
        }
        case ExprKind::Not: {
            auto a = eval_condition(*e.args[0], row, graph);
            if (!a) {
                return std::nullopt;
            }
            return boolean(!*a);
        }
        case ExprKind::Equal:
        case ExprKind::NotEqual:
        case ExprKind::Less:
        case ExprKind::Greater:
        case ExprKind::LessEqual:
        case ExprKind::GreaterEqual: return compare_expr(e, row, graph);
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
            return boolean(e.kind == ExprKind::NotIn);
        }
        case ExprKind::Exists:
        case ExprKind::NotExists: {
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
            return cast_term(e.name, *a);
        }
        case ExprKind::Builtin: return call_builtin(e, row, graph);
    }
    return std::nullopt;
}

std::optional<Term> Evaluator::call_builtin(const Expr& e, const Row& row, TermId graph) {
    const std::string& name = e.name;
    if (name == "BOUND") {
        if (e.args[0]->kind != ExprKind::Var) {
            return std::nullopt;
        }
        const int slot = e.args[0]->slot;
        return boolean(slot >= 0 && row[static_cast<std::size_t>(slot)] != NO_TERM);
    }
    if (name == "IF") {
        auto c = eval_condition(*e.args[0], row, graph);
        if (!c) {
            return std::nullopt;
        }
        return eval_expr(*e.args[*c ? 1 : 2], row, graph);
    }
    if (name == "COALESCE") {
        for (const auto& a : e.args) {
            if (auto v = eval_expr(*a, row, graph)) {
                return v;
            }
        }
        return std::nullopt;
    }
    std::vector<Term> args;
    args.reserve(e.args.size());
    for (const auto& a : e.args) {
        auto v = eval_expr(*a, row, graph);
        if (!v) {
            return std::nullopt;
        }
        args.push_back(std::move(*v));
    }
    if (name == "BNODE") {
        if (args.empty()) {
            return fresh_blank();
        }
        if (!args[0].is_simple()) {
            return std::nullopt;
        }
        auto [it, inserted] = row_blanks_.try_emplace(args[0].value());
        if (inserted) {
            it->second = fresh_blank();
        }
        return it->second;
    }
    const auto& table = builtin_functions();
    auto it = table.find(name);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->second(args, functions_);
}

}  // namespace sparql
