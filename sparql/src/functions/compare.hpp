#pragma once

#include <optional>

#include "functions/value.hpp"
#include "sparql/term.hpp"

namespace sparql {

// Outcome of an ordering comparison: less, equal, greater, or unordered (NaN).
enum class Order : signed char { Less = -1, Equal = 0, Greater = 1, Unordered = 2 };

// The "=" operator: value equality for known datatypes, term equality otherwise; nothing on a type
// error (two literals of unknown or ill-typed datatypes that are not the same term).
std::optional<bool> values_equal(const Term& a, const Term& b);

// The "<" family: numbers, strings, booleans and date-times; nothing for other pairs (type error).
std::optional<Order> values_compare(const Term& a, const Term& b);

// Total order for ORDER BY: unbound, blank nodes, IRIs, literals.
int order_compare(const Term* a, const Term* b);

// Effective boolean value; nothing when the term has none.
std::optional<bool> effective_boolean(const Term& term);

// The same over values: numbers are compared as numbers, and their literals are made only where the
// order of two equal numbers depends on them.
std::optional<bool> values_equal(const Value& a, const Value& b);
std::optional<Order> values_compare(const Value& a, const Value& b);
int order_compare(const Value* a, const Value* b);
std::optional<bool> effective_boolean(const Value& value);

}  // namespace sparql
