/*
 * Implements the query functions that take a date-time apart, and NOW. Each accessor parses its
 * first argument afresh and returns nothing if that fails, which covers plain dates as well.
 * Fields are given as written, not shifted to UTC: the hours of 23:00:00-05:00 are 23. The
 * functions read a[0] unchecked, so an argument must be present, except for NOW.
 */
#include <cstdio>

#include "functions/datetime.hpp"
#include "functions/function_context.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

using Args = std::vector<Term>;
using Result = std::optional<Term>;

template <typename F>
Result with_datetime(const Args& a, F f) {
    auto dt = parse_datetime(a[0]);
    if (!dt) {
        return std::nullopt;
    }
    return f(*dt);
}

Result year_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) { return integer_term(d.year); });
}
Result month_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) { return integer_term(d.month); });
}
Result day_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) { return integer_term(d.day); });
}
Result hours_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) { return integer_term(d.hour); });
}
Result minutes_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) { return integer_term(d.minute); });
}
Result seconds_fn(const Args& a, FunctionContext&) {
    return with_datetime(a, [](const DateTime& d) {
        // Built from the text and not from the number, so the digits stay as written: "05.250" is
        // kept and "05" becomes "05.0".
        std::string text = d.second_text;
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return Term::typed(text, std::string(kXsdDecimal));
    });
}

Result timezone_fn(const Args& a, FunctionContext&) {
    auto dt = parse_datetime(a[0]);
    if (!dt || !dt->has_timezone) {
        return std::nullopt;
    }
    const int total = dt->timezone_minutes;
    // Zero needs its own form, because parts equal to zero are left out below and only "PT" would
    // remain. An offset of -330 minutes gives "-PT5H30M", and 120 gives "PT2H".
    if (total == 0) {
        return Term::typed("PT0S", std::string(kXsdDayTimeDuration));
    }
    const int m = total < 0 ? -total : total;
    std::string text = total < 0 ? "-PT" : "PT";
    if (m / 60 != 0) {
        text += std::to_string(m / 60) + "H";
    }
    if (m % 60 != 0) {
        text += std::to_string(m % 60) + "M";
    }
    return Term::typed(text, std::string(kXsdDayTimeDuration));
}

Result tz_fn(const Args& a, FunctionContext&) {
    auto dt = parse_datetime(a[0]);
    if (!dt) {
        return std::nullopt;
    }
    // A missing timezone is an empty string here, whereas timezone_fn treats it as an error.
    if (!dt->has_timezone) {
        return Term::literal("");
    }
    if (dt->timezone_minutes == 0) {
        return Term::literal("Z");
    }
    const int m = dt->timezone_minutes < 0 ? -dt->timezone_minutes : dt->timezone_minutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", dt->timezone_minutes < 0 ? '-' : '+', m / 60, m % 60);
    return Term::literal(buf);
}

Result now_fn(const Args&, FunctionContext& ctx) { return ctx.now(); }

}  // namespace

// The literal is built once from the fixed start time, and later calls return a reference to the
// same term, owned by the context.
const Term& FunctionContext::now() {
    if (!now_) now_ = now_term(started);
    return *now_;
}

void register_datetime_functions(FunctionTable& table) {
    table["YEAR"] = year_fn;
    table["MONTH"] = month_fn;
    table["DAY"] = day_fn;
    table["HOURS"] = hours_fn;
    table["MINUTES"] = minutes_fn;
    table["SECONDS"] = seconds_fn;
    table["TIMEZONE"] = timezone_fn;
    table["TZ"] = tz_fn;
    table["NOW"] = now_fn;
}

}  // namespace sparql
