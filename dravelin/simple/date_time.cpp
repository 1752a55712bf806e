#include "simple/date_time.hpp"

#include "morvane/text.hpp"

namespace dravelin::simple {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly two digits at text[at] into value.
bool two_digits(std::string_view text, std::size_t at, int& value) {
    if (at + 2 > text.size() || !is_digit(text[at]) || !is_digit(text[at + 1])) return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// The year: an optional "-", then four or more digits, with no leading zero beyond four
// digits. Leaves `at` after the year and sets leap to whether February has 29 days.
bool read_year(std::string_view text, std::size_t& at, bool& leap) {
    if (at < text.size() && text[at] == '-') ++at;
    const std::size_t first = at;
    // The year's value modulo 400 decides leap years; years may have any number of digits.
    int mod400 = 0;
    while (at < text.size() && is_digit(text[at])) {
        mod400 = (mod400 * 10 + (text[at] - '0')) % 400;
        ++at;
    }
    const std::size_t digits = at - first;
    if (digits < 4 || (digits > 4 && text[first] == '0')) return false;
    leap = mod400 == 0 || (mod400 % 4 == 0 && mod400 % 100 != 0);
    return true;
}

int days_in_month(int month, bool leap) {
    switch (month) {
        case 2: return leap ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        default: return 31;
    }
}

// "." and one or more digits, when text holds a point at `at`; only zeros when zeros_only.
bool read_fraction(std::string_view text, std::size_t& at, bool zeros_only) {
    if (at >= text.size() || text[at] != '.') return true;
    const std::size_t first = ++at;
    while (at < text.size() && is_digit(text[at])) {
        if (zeros_only && text[at] != '0') return false;
        ++at;
    }
    return at > first;
}

// hh:mm:ss with an optional fraction, or 24:00:00 with an optional fraction of zeros.
bool read_time(std::string_view text, std::size_t& at) {
    int hour = 0, minute = 0, second = 0;
    if (!two_digits(text, at, hour) || at + 8 > text.size() || text[at + 2] != ':' || text[at + 5] != ':' ||
        !two_digits(text, at + 3, minute) || !two_digits(text, at + 6, second)) {
        return false;
    }
    at += 8;
    if (hour == 24) return minute == 0 && second == 0 && read_fraction(text, at, true);
    return hour <= 23 && minute <= 59 && second <= 59 && read_fraction(text, at, false);
}

// Nothing, "Z", or "+" or "-" and hh:mm no further than 14:00 from UTC; then the text ends.
bool read_time_zone(std::string_view text, std::size_t at) {
    if (at == text.size()) return true;
    if (text[at] == 'Z') return at + 1 == text.size();
    if (text[at] != '+' && text[at] != '-') return false;
    int hour = 0, minute = 0;
    if (at + 6 != text.size() || text[at + 3] != ':' || !two_digits(text, at + 1, hour) ||
        !two_digits(text, at + 4, minute)) {
        return false;
    }
    return minute <= 59 && (hour < 14 || (hour == 14 && minute == 0));
}

}  // namespace

bool is_xsd_date_time_value(std::string_view text) {
    const std::string_view t = morvane::trim_white_space(text);
    std::size_t at = 0;
    bool leap = false;
    if (!read_year(t, at, leap)) return false;
    int month = 0, day = 0;
    if (at + 7 > t.size() || t[at] != '-' || !two_digits(t, at + 1, month) || t[at + 3] != '-' ||
        !two_digits(t, at + 4, day) || t[at + 6] != 'T') {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(month, leap)) return false;
    at += 7;
    return read_time(t, at) && read_time_zone(t, at);
}

}  // namespace dravelin::simple
