#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Removes every character with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);
// Removes XML's white space (space, tab, line feed, carriage return) from both ends, and nothing
// else: a no-break space is text.
std::string_view trim_xml_white_space(std::string_view text);

// The float grammar: optional sign, then a decimal number with optional exponent, or inf,
// infinity or nan in any letter case; nothing else. Applied to the trimmed text.
std::optional<double> parse_float(std::string_view text);
// Optional sign and ASCII digits within the signed 64-bit range. Applied to the trimmed text.
std::optional<std::int64_t> parse_integer(std::string_view text);
// A boolean as XML Schema writes it: the trimmed text "true" or "1" is true, "false" or "0" is
// false; any other text ("True", "TRUE", "yes", "") is no boolean.
std::optional<bool> parse_boolean(std::string_view text);

// The shortest digits that read back as the same double, in plain positional notation:
// 1, 0.1, 0.0000001, "-0", "NaN", "inf", "-inf".
std::string format_float(double value);
void append_float(std::string& out, double value);
std::string format_integer(std::int64_t value);

}  // namespace morvane
