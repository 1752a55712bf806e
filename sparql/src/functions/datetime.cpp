/*
 * Turns date and date-time literals into fields, fields into seconds on one time line, and a clock
 * reading into a literal. parse_datetime walks the text once with a single index, and each step
 * relies on the one before it having left that index just past its own part. parse_date rewrites
 * its input and goes through the same reader, so both share one set of checks.
 */
#include "functions/datetime.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sparql {
namespace {

// Moves i forward only on success. On failure out may already hold part of the number, so callers
// must drop it.
bool read_digits(std::string_view s, std::size_t& i, std::size_t count, int& out) {
    if (i + count > s.size()) {
        return false;
    }
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + (c - '0');
    }
    i += count;
    return true;
}

// Counts years from March, which puts the leap day last, in eras of 400 years or 146097 days. For
// 1970-01-01 the year becomes 1969, era 4, year of era 369 and day of year 306; that makes 584388
// + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

long double DateTime::epoch_seconds() const {
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    long double s = static_cast<long double>(days) * 86400 + hour * 3600 + minute * 60 + second;
    if (has_timezone) {
        // The offset is taken away to reach UTC: 12:00 at +02:00 loses 7200 seconds and becomes
        // 10:00.
        s -= timezone_minutes * 60;
    }
    return s;
}

std::optional<DateTime> parse_datetime(const Term& term) {
    if (!term.is_literal() || term.datatype() != kXsdDateTime) {
        return std::nullopt;
    }
    const std::string_view s = term.value();
    DateTime dt;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
    }
    if (i - start < 4 || i >= s.size() || s[i] != '-') {
        return std::nullopt;
    }
    dt.year = std::strtoll(std::string(s.substr(start, i - start)).c_str(), nullptr, 10) * (negative ? -1 : 1);
    ++i;
    int sec = 0;
    // Each bounds test must stand before its s[i++], which reads the separator and steps over it.
    if (!read_digits(s, i, 2, dt.month) || i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, dt.day) ||
        i >= s.size() || s[i++] != 'T' || !read_digits(s, i, 2, dt.hour) || i >= s.size() || s[i++] != ':' ||
        !read_digits(s, i, 2, dt.minute) || i >= s.size() || s[i++] != ':') {
        return std::nullopt;
    }
    const std::size_t sec_start = i;
    if (!read_digits(s, i, 2, sec)) {
        return std::nullopt;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
        }
        if (i == frac) {
            return std::nullopt;
        }
    }
    dt.second_text = std::string(s.substr(sec_start, i - sec_start));
    dt.second = std::strtold(dt.second_text.c_str(), nullptr);
    if (i < s.size()) {
        if (s[i] == 'Z') {
            dt.has_timezone = true;
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i] == '-' ? -1 : 1;
            ++i;
            int th = 0;
            int tm = 0;
            if (!read_digits(s, i, 2, th) || i >= s.size() || s[i++] != ':' || !read_digits(s, i, 2, tm) || th > 14 ||
                tm > 59) {
                return std::nullopt;
            }
            dt.has_timezone = true;
            // The sign covers hours and minutes together: "-05:30" gives -330.
            dt.timezone_minutes = sign * (th * 60 + tm);
        }
    }
    // Rejects text left over after the timezone, and also a character after the seconds that
    // starts no timezone.
    if (i != s.size() || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 24 || dt.minute > 59 ||
        dt.second >= 61) {
        return std::nullopt;
    }
    return dt;
}

std::optional<DateTime> parse_date(const Term& term) {
    if (!term.is_literal() || term.datatype() != kXsdDate) {
        return std::nullopt;
    }
    // Reuse the dateTime reader: insert a midnight time before any timezone.
    const std::string& v = term.value();
    std::size_t end = v.size();
    // The colon test tells an offset from the date's own hyphens: in "1970-01-01" the sixth
    // character from the end is a hyphen too. "1970-01-01+02:00" is split before the plus sign and
    // becomes "1970-01-01T00:00:00+02:00".
    if (!v.empty() && v.back() == 'Z') {
        end = v.size() - 1;
    } else if (v.size() > 6 && (v[v.size() - 6] == '+' || v[v.size() - 6] == '-') && v[v.size() - 3] == ':') {
        end = v.size() - 6;
    }
    return parse_datetime(Term::typed(v.substr(0, end) + "T00:00:00" + v.substr(end), std::string(kXsdDateTime)));
}

Term now_term(std::chrono::system_clock::time_point moment) {
    // Seconds and milliseconds come from one count, so they belong to the same instant.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return Term::typed(buf, std::string(kXsdDateTime));
}

}  // namespace sparql
