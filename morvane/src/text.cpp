/*
 * Trims text, parses it into floats, integers and booleans, and writes numbers back as text. The
 * parsers first strip Unicode white space and return nullopt for anything that is not wholly a
 * value. Floats are checked against a strict grammar before conversion, and are written without an
 * exponent in the shortest digits that read back to the same double. Number handling does not
 * depend on the program's locale.
 */
#include "morvane/text.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>

namespace morvane {
namespace {

// The code points with Unicode's White_Space property. The zero-width space U+200B lacks it and is
// not trimmed.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with byte b, or 0 for a continuation or bad byte.
int utf8_length(unsigned char b) {
    // Judges by the lead byte alone; callers check that the sequence fits in the text.
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Needs len bytes from at. The bytes E2 80 83 give (2 << 12) | (0 << 6) | 3 = 0x2003, an em space.
char32_t decode(std::string_view s, std::size_t at, int len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (len) {
        case 1: return b(at);
        case 2: return ((b(at) & 0x1F) << 6) | (b(at + 1) & 0x3F);
        case 3: return ((b(at) & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F);
        default:
            return ((b(at) & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) | (b(at + 3) & 0x3F);
    }
}

// Folds only ASCII letters of a; the second argument must already be lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when s is digits with at most one point and at least one digit, then an optional exponent.
bool is_decimal_number(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Accepts "5." and ".5" but refuses "." and the empty text. A sign is refused too, so
    // parse_float removes it beforehand.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

double strtod_c_locale(const std::string& text) {
    // Made once and kept, so that the decimal separator is a point even if the program sets
    // another locale.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        int len = utf8_length(static_cast<unsigned char>(text[begin]));
        // Stops at a malformed or cut-off sequence, which stays in the result.
        if (len == 0 || begin + len > text.size() || !is_white_space(decode(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, at most four bytes from end, the
        // longest UTF-8 sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        int len = utf8_length(static_cast<unsigned char>(text[start]));
        // The sequence must finish exactly at end; otherwise the last bytes are not one whole
        // character and trimming stops.
        if (len == 0 || start + len != end || !is_white_space(decode(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Trims only the four characters XML calls white space, so a no-break space survives here but not
// in trim_white_space.
std::string_view trim_xml_white_space(std::string_view text) {
    constexpr std::string_view kXmlSpace = " \t\n\r";
    const std::size_t begin = text.find_first_not_of(kXmlSpace);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kXmlSpace) - begin + 1);
}

std::optional<double> parse_float(std::string_view text) {
    std::string_view s = trim_white_space(text);
    bool negative = false;
    // Takes one sign only: "+-1" leaves "-1", which is_decimal_number refuses. from_chars would
    // not accept a leading plus itself.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignore_case(s, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    }
    // Keeps the other forms that from_chars reads, such as "nan(1)", from being accepted.
    if (!is_decimal_number(s)) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars leaves value untouched here. "1e400" becomes infinity and "1e-400" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: strtod gives the infinity or the zero that rounding asks for.
        value = strtod_c_locale(std::string(s));
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::string_view s = trim_white_space(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. With magnitude 1844674407370955161
        // the digit 5 still fits, giving the largest 64-bit value, while 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive: -9223372036854775808 is valid.
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        // Negates in unsigned arithmetic, since the lowest value has no positive counterpart in
        // int64_t.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Case matters: "TRUE" gives nullopt.
std::optional<bool> parse_boolean(std::string_view text) {
    const std::string_view s = trim_white_space(text);
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
    return std::nullopt;
}

void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // signbit also catches negative zero, written "-0", which a comparison with 0 would miss.
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) {
        out += '0';
        return;
    }
    // Shortest round-trip digits in scientific form, then laid out positionally.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars reads a minus but not a plus, so a plus is skipped.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    // The value is 0.d1d2d3... x 10^(exponent + 1).
    int point = exponent + 1;
    int n = static_cast<int>(digits.size());
    // 0.0015 is 1.5e-03: digits "15" and point -2, so two zeros go between "0." and the digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // Whole numbers get no point: 1500 has digits "15" and point 4, so two zeros follow.
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        // 123.45 has point 3 among five digits and is split there.
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

std::string format_integer(std::int64_t value) { return std::to_string(value); }

}  // namespace morvane
