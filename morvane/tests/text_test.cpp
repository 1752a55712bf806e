/*
 * Pins down how text is trimmed and turned into a double, an integer or a boolean, and how a
 * double becomes text again. The parser tests walk tables of inputs, where an empty optional means
 * that the text must be refused, not read in part. Their tables also hold padded inputs, so white
 * space at both ends must be accepted. The last test feeds formatted doubles back to parse_float,
 * which ties the two functions together.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "morvane/text.hpp"

namespace morvane {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space("  a b\t\n"), "a b");
    EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");      // U+00A0, U+3000
    EXPECT_EQ(trim_white_space("\xE2\x80\xAFx\xC2\x85"), "x");      // U+202F, U+0085
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
    EXPECT_EQ(trim_white_space(" \xE2\x80\xA8 "), "");              // U+2028
    // 0xFF starts no UTF-8 sequence, and the final 0xC2 lacks the second byte that would make it
    // U+00A0 or U+0085.
    EXPECT_EQ(trim_white_space("\xFFx\xC2"), "\xFFx\xC2");          // broken UTF-8 stays
}

struct FloatCase {
    const char* text;
    std::optional<double> value;
};

TEST(ParseFloat, FollowsTheGrammar) {
    const double inf = std::numeric_limits<double>::infinity();
    // Magnitudes out of range are accepted, not refused: 1e400 becomes infinity and 1e-400 becomes
    // zero.
    const FloatCase cases[] = {
        {"1e5", 100000},
        {".5", 0.5},
        {"5.", 5},
        {"+1", 1},
        {"-Infinity", -inf},
        {"iNf", inf},
        {" 1.5\t", 1.5},
        {"1E-2", 0.01},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0},
        {"0.1", 0.1},
        {"-0.0", -0.0},
        {"00012", 12},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"1e", std::nullopt},
        {"1 2", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5x", std::nullopt},
        {"infinit", std::nullopt},
        {"1_000", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_float(c.text);
        // Ends the test at the first mismatch, since the comparisons below read *c.value, which an
        // empty optional does not allow.
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.value);
            // -0.0 == 0.0 holds, so only the sign bit shows that the minus of "-0.0" was kept.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value));
        }
    }
    // NaN equals nothing, itself included, so it cannot go through the table's equality check.
    EXPECT_TRUE(std::isnan(*parse_float("NaN")));
    EXPECT_TRUE(std::isnan(*parse_float("-nan")));
    EXPECT_EQ(*parse_float("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(ParseInteger, AcceptsSignedDigitsWithinRange) {
    // The lowest value's magnitude is one above the highest, so digits read as a positive int64
    // and then negated would lose -9223372036854775808.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {" 42 ", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_integer(text), value);
    }
}

TEST(ParseBoolean, TheSchemaFormsOnly) {
    // The no-break space row is split into two literals because a hex escape takes in every hex
    // digit after it, the "0" included.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"true", true},
        {"1", true},
        {" 1\n", true},
        {"\ttrue ", true},
        {"false", false},
        {"0", false},
        {"\n false\t", false},
        {"\xC2\xA0"
         "0",
         false},
        {"TRUE", std::nullopt},
        {"True", std::nullopt},
        {"FALSE", std::nullopt},
        {"01", std::nullopt},
        {"", std::nullopt},
        {"yes", std::nullopt},
        {"t", std::nullopt},
        {"1.0", std::nullopt},
        {"true false", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_boolean(text), value);
    }
}

TEST(FormatFloat, ShortestPlainPositional) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {2.5e-5, "0.000025"},
        {1e21, "1000000000000000000000"},
        {-0.0, "-0"},
        {0.0, "0"},
        {400.0, "400"},
        {-1.5, "-1.5"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_float(value), text);
    }
    // The single digit lands in the 324th decimal place, after 323 zeros.
    EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
    // Every formatted value reads back as the same double.
    for (double v : {1.7976931348623157e308, 2.2250738585072014e-308, 1.0 / 3, 6.02214076e23, -9.109e-31}) {
        std::string s = format_float(v);
        // 1.7976931348623157e308 must come out as 309 digits, not with an exponent.
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(*parse_float(s), v) << s;
    }
}

}  // namespace
}  // namespace morvane
