#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sparql/term.hpp"

namespace sparql {

// Numeric type of a literal, in promotion order.
enum class NumType : std::uint8_t { Integer, Decimal, Float, Double };

// A numeric value. Integers are exact 64-bit values; decimals are held as long double and printed
// with 18 significant digits, which keeps sums and quotients of short decimals exact in the output.
struct Numeric {
    NumType type = NumType::Integer;
    std::int64_t integer = 0;
    long double real = 0;
    long double as_real() const { return type == NumType::Integer ? static_cast<long double>(integer) : real; }
};

// True when the datatype IRI names a numeric type (xsd:integer and its derived types, decimal, float,
// double).
bool is_numeric_datatype(std::string_view datatype);

// The value of a numeric literal with a valid lexical form; nothing otherwise.
std::optional<Numeric> parse_numeric(const Term& term);

// The canonical literal of a value.
Term numeric_term(const Numeric& value);
Term integer_term(std::int64_t value);
Term decimal_term(long double value);
Term double_term(double value);

enum class ArithOp : std::uint8_t { Add, Subtract, Multiply, Divide };

// Arithmetic with type promotion; nothing on overflow or division by zero of integers/decimals.
std::optional<Numeric> arithmetic(ArithOp op, const Numeric& a, const Numeric& b);

// Three-way comparison of two numbers (NaN compares unordered: nothing).
std::optional<int> compare_numeric(const Numeric& a, const Numeric& b);

std::string format_decimal(long double value);
std::string format_double(double value);
std::string format_float(float value);

}  // namespace sparql
