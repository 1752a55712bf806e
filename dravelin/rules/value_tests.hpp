#pragma once

// How the per-profile and dynamics rules read optional numbers.

#include <cmath>
#include <optional>

namespace dravelin::sparql {

// Present and not equal to 0: 0 and -0 are not provided, NaN is.
inline bool provided(const std::optional<double>& value) { return value.has_value() && *value != 0.0; }

// Absent or equal to 0 (NaN is neither).
inline bool absent_or_zero(const std::optional<double>& value) { return !value.has_value() || *value == 0.0; }

// The value with its sign reversed, as the limit rules compare injections: an absent value and
// a zero of either sign give +0, so that the text never reads "-0"; NaN stays NaN.
inline double negated(const std::optional<double>& value) {
    if (!value.has_value() || *value == 0.0) return 0.0;
    return -*value;
}

// Rounding down gives the value back: NaN is never whole, -0 and the infinities are.
inline bool is_whole(double value) { return std::floor(value) == value; }

}  // namespace dravelin::sparql
