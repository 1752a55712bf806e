#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A number as a boolean: false for zero and NaN, true otherwise.
bool number_is_true(const Numeric& n);

// Three-way comparison of two numbers (NaN compares unordered: nothing).
std::optional<int> compare_numeric(const Numeric& a, const Numeric& b);

std::string format_decimal(long double value);
// The xsd:double and xsd:float canonical lexical forms ("1.0E0", "-2.5E-3", "INF", "NaN").
std::string format_double(double value);
std::string format_float(float value);

// How a decimal text reads back as the number it was written from: as a double, as a float, or as
// the float nearest to the double it reads as.
enum class ReadBack : std::uint8_t { Double, Float, FloatThroughDouble };

// A finite number in the scientific form of printf's "%.*e" ("-d.ddde+XX").
struct ScientificText {
    char text[32];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
    // The sign and digits before the exponent ("-d.ddd").
    std::string_view mantissa() const { return view().substr(0, view().find('e')); }
    int exponent() const;
    int digits() const;
};

// A finite `value` correctly rounded to the fewest significant digits (at most 17 for a double, 9
// for a float) whose text reads back as the same number.
ScientificText shortest_scientific(double value, ReadBack read_back);

}  // namespace sparql
