#pragma once

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>

#include "sparql/term.hpp"

namespace sparql {

struct DateTime {
    std::int64_t year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    long double second = 0;
    std::string second_text;  // seconds as written, for SECONDS()
    bool has_timezone = false;
    int timezone_minutes = 0;
    // Seconds since 1970-01-01T00:00:00Z; a value without timezone is taken as UTC.
    long double epoch_seconds() const;
};

// A valid xsd:dateTime literal (lexical form checked), or nothing.
std::optional<DateTime> parse_datetime(const Term& term);

// A valid xsd:date literal, as midnight of that day, or nothing.
std::optional<DateTime> parse_date(const Term& term);

// A moment as an xsd:dateTime literal in UTC, to the millisecond.
Term now_term(std::chrono::system_clock::time_point moment);

}  // namespace sparql
