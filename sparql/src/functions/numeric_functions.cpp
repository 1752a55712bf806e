#include <cmath>

#include "functions/function_context.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

using Args = std::vector<Term>;
using Result = std::optional<Term>;

template <typename F>
Result rounding(const Args& a, F f) {
    auto n = parse_numeric(a[0]);
    if (!n) {
        return std::nullopt;
    }
    if (n->type != NumType::Integer) {
        n->real = f(n->real);
    }
    return numeric_term(*n);
}

Result abs_fn(const Args& a, FunctionContext&) {
    auto n = parse_numeric(a[0]);
    if (!n) {
        return std::nullopt;
    }
    if (n->type == NumType::Integer) {
        if (n->integer == INT64_MIN) {
            return std::nullopt;
        }
        n->integer = n->integer < 0 ? -n->integer : n->integer;
    } else {
        n->real = std::fabs(n->real);
    }
    return numeric_term(*n);
}

Result ceil_fn(const Args& a, FunctionContext&) {
    return rounding(a, [](long double x) { return std::ceil(x); });
}
Result floor_fn(const Args& a, FunctionContext&) {
    return rounding(a, [](long double x) { return std::floor(x); });
}
// XPath rounds halves towards positive infinity.
Result round_fn(const Args& a, FunctionContext&) {
    return rounding(a, [](long double x) { return std::floor(x + 0.5L); });
}

Result rand_fn(const Args&, FunctionContext& ctx) {
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    return double_term(dist(ctx.random));
}

}  // namespace

void register_numeric_functions(FunctionTable& table) {
    table["ABS"] = abs_fn;
    table["CEIL"] = ceil_fn;
    table["FLOOR"] = floor_fn;
    table["ROUND"] = round_fn;
    table["RAND"] = rand_fn;
}

}  // namespace sparql
