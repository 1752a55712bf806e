/*
 * Reads numeric literals into Numeric, calculates and compares with them, and writes them back as
 * text. Reading checks the text by hand before the C library converts it, because strtod and its
 * relatives accept forms such as hexadecimal and stop quietly at bad characters. Integers stay in
 * 64 bits, while the other types travel in a long double that is rounded to the type's own
 * precision. Writing looks for a short text that yields the same number when read back.
 */
#include "functions/numeric.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace sparql {
namespace {

constexpr std::string_view kIntegerTypes[] = {
    "integer",        "nonPositiveInteger", "negativeInteger", "long",        "int",           "short",
    "byte",           "nonNegativeInteger", "unsignedLong",    "unsignedInt", "unsignedShort", "unsignedByte",
    "positiveInteger"};

// Sets local only on success, as a view into datatype that must not outlive it.
bool xsd_local(std::string_view datatype, std::string_view& local) {
    if (datatype.substr(0, kXsd.size()) != kXsd) {
        return false;
    }
    local = datatype.substr(kXsd.size());
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool valid_integer(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    return digits(s);
}

// Digits may be missing on one side of the point but not on both: "1." and ".5" pass, "." does
// not.
bool valid_decimal(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) {
        return digits(s);
    }
    const std::string_view a = s.substr(0, dot);
    const std::string_view b = s.substr(dot + 1);
    return (a.empty() || digits(a)) && (b.empty() || digits(b)) && !(a.empty() && b.empty());
}

bool valid_double(std::string_view s) {
    if (s == "INF" || s == "-INF" || s == "+INF" || s == "NaN") {
        return true;
    }
    const std::size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos) {
        return valid_decimal(s);
    }
    // An exponent needs at least one digit, so "1e" fails in valid_integer.
    return valid_decimal(s.substr(0, e)) && valid_integer(s.substr(e + 1));
}

double parse_double_text(std::string_view s) {
    if (s == "INF" || s == "+INF") {
        return HUGE_VAL;
    }
    if (s == "-INF") {
        return -HUGE_VAL;
    }
    if (s == "NaN") {
        return NAN;
    }
    return std::strtod(std::string(s).c_str(), nullptr);
}

// Leaves exactly one zero when the fraction is empty: "1.500" becomes "1.5", "2.000" becomes "2.0"
// and "3" becomes "3.0". The text must have no exponent, whose zeros would be cut off as well.
std::string trim_zeros(std::string s) {
    if (s.find('.') == std::string::npos) {
        return s + ".0";
    }
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s += '0';
    }
    return s;
}

}  // namespace

// Looks at the datatype alone; whether the text is a number is for parse_numeric to tell.
bool is_numeric_datatype(std::string_view datatype) {
    std::string_view local;
    if (!xsd_local(datatype, local)) {
        return false;
    }
    if (local == "decimal" || local == "float" || local == "double") {
        return true;
    }
    for (std::string_view t : kIntegerTypes) {
        if (local == t) {
            return true;
        }
    }
    return false;
}

std::optional<Numeric> parse_numeric(const Term& term) {
    std::string_view local;
    if (!term.is_literal() || !xsd_local(term.datatype(), local)) {
        return std::nullopt;
    }
    // Space around the number is allowed, so " 42 " reads as 42, but space inside it fails the
    // checks below.
    const std::string_view text = trim(term.value());
    Numeric n;
    if (local == "decimal") {
        if (!valid_decimal(text)) {
            return std::nullopt;
        }
        n.type = NumType::Decimal;
        n.real = std::strtold(std::string(text).c_str(), nullptr);
        return n;
    }
    if (local == "double" || local == "float") {
        if (!valid_double(text)) {
            return std::nullopt;
        }
        n.type = local == "double" ? NumType::Double : NumType::Float;
        const double d = parse_double_text(text);
        // A float is read as a double first and then narrowed, so it is rounded twice.
        // format_float counts on this same route when it tests its text.
        n.real = local == "double" ? static_cast<long double>(d) : static_cast<long double>(static_cast<float>(d));
        return n;
    }
    for (std::string_view t : kIntegerTypes) {
        if (local != t) {
            continue;
        }
        if (!valid_integer(text)) {
            return std::nullopt;
        }
        // strtoll leaves errno alone on success, so an old ERANGE would make a good number fail.
        errno = 0;
        const long long v = std::strtoll(std::string(text).c_str(), nullptr, 10);
        if (errno == ERANGE) {
            return std::nullopt;
        }
        const bool negative = v < 0;
        const bool zero = v == 0;
        // Applies the range of each derived type: "200" is an unsignedByte but not a byte, and "0"
        // is a nonPositiveInteger but not a negativeInteger. The prefix test refuses negative
        // values for the unsigned types in one go.
        if ((local == "nonPositiveInteger" && !(negative || zero)) || (local == "negativeInteger" && !negative) ||
            (local == "positiveInteger" && (negative || zero)) ||
            ((local == "nonNegativeInteger" || local.substr(0, 8) == "unsigned") && negative) ||
            (local == "int" && (v < INT32_MIN || v > INT32_MAX)) || (local == "short" && (v < -32768 || v > 32767)) ||
            (local == "byte" && (v < -128 || v > 127)) || (local == "unsignedByte" && v > 255) ||
            (local == "unsignedShort" && v > 65535) || (local == "unsignedInt" && v > 4294967295LL)) {
            return std::nullopt;
        }
        n.type = NumType::Integer;
        n.integer = v;
        return n;
    }
    return std::nullopt;
}

std::string format_decimal(long double value) {
    // Zero is settled first, which hides the sign of a negative zero and keeps the logarithm below
    // from being taken of zero.
    if (value == 0) {
        return "0.0";
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.18Lg", value);
    std::string s = buf;
    // %Lg switches to an exponent for very large and very small numbers, a form that decimals do
    // not have, so those are printed again in fixed notation.
    if (s.find('e') == std::string::npos) {
        return trim_zeros(s);
    }
    // The exponent is taken in long double: a decimal past the range of double is still finite
    // here, and its digits may be many more than the buffer above holds.
    const long double exponent = std::floor(std::log10(std::fabs(value)));
    // Small numbers get enough places for 18 significant digits: 0.00002 has exponent -5 and so 22
    // places, and trimming brings it back to "0.00002".
    const int precision = exponent >= 16 ? 1 : std::min(60, 17 - static_cast<int>(exponent));
    // The first call only measures. Its result leaves out the terminator, hence one more byte for
    // the second call, removed again afterwards.
    const int length = std::snprintf(nullptr, 0, "%.*Lf", precision, value);
    if (length <= 0) {
        return s;
    }
    std::string fixed(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(fixed.data(), fixed.size(), "%.*Lf", precision, value);
    fixed.resize(static_cast<std::size_t>(length));
    return trim_zeros(fixed);
}

namespace {

constexpr int kDoubleDigits = 17;  // significant digits that always read back as the same double
constexpr int kFloatDigits = 9;    // and as the same float

// The double a decimal text reads as, correctly rounded (as strtod reads it).
double read_double(std::string_view text) {
    double d = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (error == std::errc::result_out_of_range) {
        // Past the range, or below it: strtod gives the infinity, zero or subnormal that stands for it.
        return std::strtod(std::string(text).c_str(), nullptr);
    }
    return d;
}

float read_float(std::string_view text) {
    float f = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), f);
    if (error == std::errc::result_out_of_range) {
        return std::strtof(std::string(text).c_str(), nullptr);
    }
    return f;
}

// Tests a text by the route its reader will take. The two float routes can disagree, since
// rounding to double and then to float may land on another float than rounding once.
bool reads_back(std::string_view text, double value, ReadBack read_back) {
    switch (read_back) {
        case ReadBack::Double: return read_double(text) == value;
        case ReadBack::Float: return read_float(text) == static_cast<float>(value);
        case ReadBack::FloatThroughDouble: return static_cast<float>(read_double(text)) == static_cast<float>(value);
    }
    return false;
}

// The xsd:double and xsd:float canonical form: "NaN", "INF", "-INF", or a mantissa with at least one
// digit after its point and an exponent without sign or leading zeros ("1.0E0", "-2.5E-3").
std::string format_floating(double value, ReadBack read_back) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    if (value == 0) {
        return std::signbit(value) ? "-0.0E0" : "0.0E0";
    }
    const ScientificText text = shortest_scientific(value, read_back);
    std::string out(text.mantissa());
    // A single digit comes without a point, so 100, written as "1e+02", becomes "1.0E2".
    if (text.digits() == 1) {
        out += ".0";
    }
    out += 'E';
    out += std::to_string(text.exponent());
    return out;
}

}  // namespace

int ScientificText::exponent() const {
    const std::string_view s = view();
    std::size_t at = s.find('e') + 1;
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over. Leading zeros
    // vanish in the conversion: "e+02" gives 2.
    at += s[at] == '+' ? 1 : 0;
    int exponent = 0;
    std::from_chars(s.data() + at, s.data() + s.size(), exponent);
    return exponent;
}

int ScientificText::digits() const {
    int n = 0;
    for (char c : mantissa()) {
        n += c >= '0' && c <= '9' ? 1 : 0;
    }
    return n;
}

ScientificText shortest_scientific(double value, ReadBack read_back) {
    ScientificText out;
    char* const end = out.text + sizeof out.text;
    // No text with fewer digits than the shortest one that reads back can read back, so the search
    // starts at its length; when it is also the correctly rounded text, it needs no reading. (The
    // shortest text may instead be a neighbour of the correctly rounded one, which then takes more
    // digits.) Read through a double, a float may read back from a text that does not read back
    // directly: that search starts at one digit.
    ScientificText shortest;
    char* const shortest_end = shortest.text + sizeof shortest.text;
    if (read_back == ReadBack::Double) {
        shortest.size = static_cast<std::size_t>(
            std::to_chars(shortest.text, shortest_end, value, std::chars_format::scientific).ptr - shortest.text);
    } else if (read_back == ReadBack::Float) {
        shortest.size = static_cast<std::size_t>(
            std::to_chars(shortest.text, shortest_end, static_cast<float>(value), std::chars_format::scientific).ptr -
            shortest.text);
    }
    const int first = shortest.size == 0 ? 1 : shortest.digits();
    // The upper bound guarantees an end: with this many digits the text reads back, so the last
    // attempt is good even if no earlier one was.
    const int last = read_back == ReadBack::Double ? kDoubleDigits : kFloatDigits;
    for (int digits = first; digits <= last; ++digits) {
        // The precision counts digits after the point, and one stands before it, hence digits - 1.
        out.size = static_cast<std::size_t>(
            std::to_chars(out.text, end, value, std::chars_format::scientific, digits - 1).ptr - out.text);
        if ((digits == first && out.view() == shortest.view()) || reads_back(out.view(), value, read_back)) {
            break;
        }
    }
    return out;
}

std::string format_double(double value) { return format_floating(value, ReadBack::Double); }
// Uses the route of parse_numeric, so a float written here and parsed again is the same float.
std::string format_float(float value) { return format_floating(value, ReadBack::FloatThroughDouble); }

Term integer_term(std::int64_t value) { return Term::typed(std::to_string(value), std::string(kXsdInteger)); }
Term decimal_term(long double value) { return Term::typed(format_decimal(value), std::string(kXsdDecimal)); }
Term double_term(double value) { return Term::typed(format_double(value), std::string(kXsdDouble)); }

Term numeric_term(const Numeric& value) {
    switch (value.type) {
        case NumType::Integer: return integer_term(value.integer);
        case NumType::Decimal: return decimal_term(value.real);
        case NumType::Float: return Term::typed(format_float(static_cast<float>(value.real)), std::string(kXsdFloat));
        case NumType::Double: return double_term(static_cast<double>(value.real));
    }
    return integer_term(0);
}

std::optional<Numeric> arithmetic(ArithOp op, const Numeric& a, const Numeric& b) {
    Numeric out;
    // The wider type wins by its place in NumType, so changing the order of the enumerators would
    // change promotion.
    out.type = std::max(a.type, b.type);
    // Dividing integers gives a decimal, so 7 / 2 is 3.5 and not 3.
    if (op == ArithOp::Divide && out.type == NumType::Integer) {
        out.type = NumType::Decimal;
    }
    if (out.type == NumType::Integer) {
        long long r = 0;
        bool overflow = false;
        switch (op) {
            case ArithOp::Add: overflow = __builtin_add_overflow(a.integer, b.integer, &r); break;
            case ArithOp::Subtract: overflow = __builtin_sub_overflow(a.integer, b.integer, &r); break;
            case ArithOp::Multiply: overflow = __builtin_mul_overflow(a.integer, b.integer, &r); break;
            case ArithOp::Divide: break;
        }
        if (!overflow) {
            out.integer = r;
            return out;
        }
        // An overflowing integer result is not an error: it is calculated again in long double
        // below and returned as a decimal.
        out.type = NumType::Decimal;
    }
    const long double x = a.as_real();
    const long double y = b.as_real();
    // Division by zero has no decimal result, and integers count as decimals by now. For floats
    // and doubles it goes through and gives an infinity or NaN.
    if (op == ArithOp::Divide && y == 0 && out.type == NumType::Decimal) {
        return std::nullopt;
    }
    switch (op) {
        case ArithOp::Add: out.real = x + y; break;
        case ArithOp::Subtract: out.real = x - y; break;
        case ArithOp::Multiply: out.real = x * y; break;
        case ArithOp::Divide: out.real = x / y; break;
    }
    // Rounds to the precision of the result type, so that extra long double digits do not leak
    // into later steps or comparisons.
    if (out.type == NumType::Double) {
        out.real = static_cast<double>(out.real);
    } else if (out.type == NumType::Float) {
        out.real = static_cast<float>(out.real);
    }
    return out;
}

bool number_is_true(const Numeric& n) {
    if (n.type == NumType::Integer) {
        return n.integer != 0;
    }
    // Zero of either sign and NaN are false; the infinities are true.
    return !(n.real == 0 || std::isnan(n.real));
}

// Two integers are compared exactly, without a conversion. Other pairs meet in long double, so
// integer 1 equals decimal 1.0. NaN on either side gives nothing, which callers turn into false or
// Unordered.
std::optional<int> compare_numeric(const Numeric& a, const Numeric& b) {
    if (a.type == NumType::Integer && b.type == NumType::Integer) {
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    }
    const long double x = a.as_real();
    const long double y = b.as_real();
    if (std::isnan(x) || std::isnan(y)) {
        return std::nullopt;
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace sparql
