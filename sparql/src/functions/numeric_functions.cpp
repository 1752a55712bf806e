/*
 * Implements rounding, absolute value, random numbers and a numeric test over Value arguments, and
 * enters them in a table by upper-case name. Numeric results go back through Value::number, so an
 * argument's type survives the call. Rounding and ABS give nothing for a non-number, while
 * ISNUMERIC answers false.
 */
#include <cmath>

#include "functions/function_context.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

using Args = std::vector<Value>;
using Result = std::optional<Value>;

template <typename F>
Result rounding(const Args& a, F f) {
    const Numeric* n = a[0].numeric();
    if (n == nullptr) {
        return std::nullopt;
    }
    Numeric r = *n;
    // An integer is already whole and its value lives in the integer field, so f has nothing to
    // do.
    if (r.type != NumType::Integer) {
        r.real = f(r.real);
    }
    return Value::number(r);
}

Result abs_fn(const Args& a, FunctionContext&) {
    const Numeric* n = a[0].numeric();
    if (n == nullptr) {
        return std::nullopt;
    }
    Numeric r = *n;
    if (r.type == NumType::Integer) {
        // The positive counterpart of INT64_MIN does not fit in 64 bits and negating it would
        // overflow, so the call yields nothing.
        if (r.integer == INT64_MIN) {
            return std::nullopt;
        }
        r.integer = r.integer < 0 ? -r.integer : r.integer;
    } else {
        r.real = std::fabs(r.real);
    }
    return Value::number(r);
}

Result ceil_fn(const Args& a, FunctionContext&) {
    return rounding(a, [](long double x) { return std::ceil(x); });
}
Result floor_fn(const Args& a, FunctionContext&) {
    return rounding(a, [](long double x) { return std::floor(x); });
}
// XPath rounds halves towards positive infinity.
Result round_fn(const Args& a, FunctionContext&) {
    // 2.5 gives floor(3.0) = 3, and -2.5 gives floor(-2.0) = -2.
    return rounding(a, [](long double x) { return std::floor(x + 0.5L); });
}

Result rand_fn(const Args&, FunctionContext& ctx) {
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    Numeric n;
    n.type = NumType::Double;
    n.real = dist(ctx.random());
    return Value::number(n);
}

Result isnumeric_fn(const Args& a, FunctionContext&) {
    return Value(Term::typed(a[0].numeric() != nullptr ? "true" : "false", std::string(kXsdBoolean)));
}

}  // namespace

void register_numeric_functions(FunctionTable& table) {
    table["ABS"] = abs_fn;
    table["CEIL"] = ceil_fn;
    table["FLOOR"] = floor_fn;
    table["ROUND"] = round_fn;
    table["RAND"] = rand_fn;
    table["ISNUMERIC"] = isnumeric_fn;
}

}  // namespace sparql
