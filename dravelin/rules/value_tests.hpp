#pragma once

// How the per-profile and dynamics rules read optional numbers.

#include <cmath>
#include <optional>

namespace dravelin::rules {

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

// A limit that the files of a call may leave unknown (no file gives it). An unknown limit decides
// nothing: a value lies outside only by a limit that is known, and a NaN limit, as every ordered
// comparison with NaN, passes too.
inline bool outside_limits(double value, const std::optional<double>& lo, const std::optional<double>& hi) {
    return (lo.has_value() && value < *lo) || (hi.has_value() && value > *hi);
}

// A limit as a message shows it: an unknown one as the messages show every absent number, 0 (never
// an infinite bound that no file states).
inline double limit_shown(const std::optional<double>& limit) { return limit.value_or(0.0); }

// Rounding down gives the value back: NaN is never whole, -0 and the infinities are.
inline bool is_whole(double value) { return std::floor(value) == value; }

}  // namespace dravelin::rules
