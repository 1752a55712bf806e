// Numbers carried through casts, arithmetic, comparisons and aggregates as values: the results, their
// lexical forms and their errors are those of the literals written out at every step.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "functions/numeric.hpp"
#include "test_util.hpp"

namespace sparql {
namespace {

using testing::eval;
using testing::make_store;
using testing::select;

// The definition the fast search must meet: the fewest significant digits whose correctly rounded
// text (printf's "%.*e") reads back as the value, by strtod, by strtof, or by strtod then a float.
std::string reference_scientific(double value, ReadBack read_back) {
    // 17 significant digits identify any double and 9 any float, so the search needs no longer
    // text.
    const int last = read_back == ReadBack::Double ? 17 : 9;
    char buf[64];
    // Counting upwards makes the first match the shortest: 0.1 stops at one digit, while the
    // double nearest to 1/3 needs 16.
    for (int digits = 1; digits <= last; ++digits) {
        // The precision of %e counts digits after the point, hence one less than the significant
        // digits. The result keeps printf's layout, such as 1e-01, and shortest_scientific must
        // produce that same text, not the canonical 1.0E-1.
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
        bool same = false;
        switch (read_back) {
            case ReadBack::Double: same = std::strtod(buf, nullptr) == value; break;
            case ReadBack::Float: same = std::strtof(buf, nullptr) == static_cast<float>(value); break;
            // Reading through a double rounds twice. If the first rounding lands halfway between
            // two floats, the second can choose a different float than strtof would, so this mode
            // may need different digits.
            case ReadBack::FloatThroughDouble:
                same = static_cast<float>(std::strtod(buf, nullptr)) == static_cast<float>(value);
                break;
        }
        if (same) {
            break;
        }
    }
    // The buffer holds the text of the first match, or the longest attempt if none matched.
    return buf;
}

// Copying the bytes gives the double with exactly this bit pattern without breaking aliasing
// rules. The pattern may be an infinity or a NaN, so callers must filter the result.
double double_from_bits(std::uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The 32-bit counterpart of double_from_bits, with the same need to filter out infinities and
// NaNs.
float float_from_bits(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Values where the shortest text and the correctly rounded one part ways, or reading back is close:
// powers of two (their lower neighbour is nearer), the ends of the ranges, subnormals, long integers.
std::vector<double> edge_doubles() {
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal becomes the even
    // neighbour ending in 992. 4.35e-310 is subnormal and has fewer significant bits than a normal
    // double.
    std::vector<double> out = {DBL_MAX,
                               DBL_MIN,
                               std::numeric_limits<double>::denorm_min(),
                               9007199254740993.0,
                               1e23,
                               8.41e21,
                               5e-324,
                               0.1,
                               0.3,
                               1.0 / 3,
                               2.0 / 3,
                               123456789012345678.0,
                               1e-7,
                               1e6,
                               100000,
                               0.5,
                               1.5e-5,
                               4.35e-310};
    // These exponents cover every power of two a double can represent, from the smallest subnormal
    // to the top of the range: 2098 powers, each with two neighbours.
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        // Just below 1.0 the gap between doubles is half of that above, so the interval that reads
        // back is lopsided, which a search assuming symmetry would get wrong. The lower neighbour
        // of the smallest subnormal is zero, which the test skips.
        out.insert(out.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
    }
    // Adds numbers of at most four digits scaled by powers of ten. Many have very short texts, but
    // the multiplication rounds, so some products miss the nearest double and need many digits.
    for (long long k = 1; k < 2000; k += 7) {
        for (int scale = -20; scale <= 20; scale += 5) {
            out.push_back(static_cast<double>(k) * std::pow(10.0, scale));
        }
    }
    return out;
}

// Compares shortest_scientific with the slow reference for doubles and for both ways of reading
// floats, over the edge values and random bit patterns.
TEST(NumberValues, ShortestTextIsTheFewestCorrectlyRoundedDigitsThatReadBack) {
    // The fixed seed makes failures repeatable. The float section below draws from the same
    // generator, so changing the number of draws for doubles also changes the floats tested.
    std::mt19937_64 random(20240611);
    std::vector<double> doubles = edge_doubles();
    for (int i = 0; i < 5000; ++i) {
        // Random bits spread the samples evenly over the exponents. Uniformly drawn values would
        // nearly all be close to the largest magnitude and leave small and subnormal numbers
        // untested.
        const double d = double_from_bits(random());
        if (std::isfinite(d)) {
            doubles.push_back(d);
        }
    }
    for (double d : doubles) {
        for (double v : {d, -d}) {
            // Zero is left out here; its two signed forms are checked in CanonicalFloatingForms.
            if (v == 0) {
                continue;
            }
            // ASSERT stops at the first mismatch, as a broken search could otherwise report
            // thousands. Hexfloat prints the value exactly, which decimal output might not.
            ASSERT_EQ(shortest_scientific(v, ReadBack::Double).view(), reference_scientific(v, ReadBack::Double))
                << std::hexfloat << v;
        }
    }
    // 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216. 3e-39 lies below
    // FLT_MIN and is subnormal.
    std::vector<float> floats = {FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 16777217.0f, 0.1f, 3e-39f};
    // Covers every power of two a float can represent, again with both neighbours.
    for (int e = -149; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        floats.insert(floats.end(), {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY)});
    }
    for (int i = 0; i < 5000; ++i) {
        // Keeps the low 32 bits of a 64-bit draw, giving each float bit pattern the same chance.
        const float f = float_from_bits(static_cast<std::uint32_t>(random()));
        if (std::isfinite(f)) {
            floats.push_back(f);
        }
    }
    for (float f : floats) {
        if (f == 0) {
            continue;
        }
        // Both modes must be tried because they can disagree on which text is enough. Widening the
        // float to double for the reference is exact and adds no rounding.
        for (ReadBack r : {ReadBack::Float, ReadBack::FloatThroughDouble}) {
            ASSERT_EQ(shortest_scientific(f, r).view(), reference_scientific(f, r)) << std::hexfloat << f;
        }
    }
}

// The canonical form has one digit before the point, at least one after it, and an exponent
// without a plus sign or padding. Negative zero keeps its sign. The smallest subnormal is about
// 4.94E-324 but prints as 5.0E-324, since one digit is enough to read it back.
TEST(NumberValues, CanonicalFloatingForms) {
    const std::vector<std::pair<double, const char*>> doubles = {
        {1, "1.0E0"},
        {-0.0, "-0.0E0"},
        {0, "0.0E0"},
        {35.41782, "3.541782E1"},
        {0.1 + 0.2, "3.0000000000000004E-1"},
        {1e23, "1.0E23"},
        {DBL_MAX, "1.7976931348623157E308"},
        {DBL_MIN, "2.2250738585072014E-308"},
        {std::numeric_limits<double>::denorm_min(), "5.0E-324"},
        {9007199254740993.0, "9.007199254740992E15"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
        {NAN, "NaN"},
    };
    for (const auto& [value, text] : doubles) {
        EXPECT_EQ(format_double(value), text) << value;
    }
    const std::vector<std::pair<float, const char*>> floats = {
        {0.1f, "1.0E-1"},  {16777217.0f, "1.6777216E7"}, {FLT_MAX, "3.4028235E38"}, {1e-45f, "1.0E-45"},
        {-0.0f, "-0.0E0"}, {1.0f / 3, "3.3333334E-1"},   {INFINITY, "INF"},         {NAN, "NaN"},
    };
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(format_float(value), text) << value;
    }
}

// The anonymous namespace keeps this type apart from a Case in another test file.
struct Case {
    const char* expr;
    const char* expected;  // "error" when the expression has no value
};

// A double cast to decimal is rounded to 18 places: 0.1 is really 0.10000000000000000555, hence
// the final 6. Decimal steps keep those places too, so 1/3 times 3 gives eighteen nines. A cast to
// string uses plain notation for 100000 but an exponent from 1e6. Adding 1 to the float 16777216
// changes nothing, because floats are 2 apart there.
TEST(NumberValues, CastsAndArithmetic) {
    const std::vector<Case> cases = {
        // Casts to double and float, from every kind of source.
        {"xsd:double(1)", "\"1.0E0\"^^xsd:double"},
        {"xsd:double(\" 12 \")", "\"1.2E1\"^^xsd:double"},
        {"xsd:double(0.1)", "\"1.0E-1\"^^xsd:double"},
        {"xsd:double(\"-0\")", "\"-0.0E0\"^^xsd:double"},
        {"xsd:double(\"-INF\")", "\"-INF\"^^xsd:double"},
        {"xsd:double(\"1e400\")", "\"INF\"^^xsd:double"},
        {"xsd:double(true)", "\"1.0E0\"^^xsd:double"},
        {"xsd:double(123456789012345678)", "\"1.2345678901234568E17\"^^xsd:double"},
        {"xsd:double(\"abc\")", "error"},
        {"xsd:double(\"1\"@en)", "error"},
        {"xsd:double(<urn:x>)", "error"},
        {"xsd:double(\"2020-01-01T00:00:00Z\"^^xsd:dateTime)", "error"},
        {"xsd:double(xsd:float(\"0.1\"))", "\"1.0000000149011612E-1\"^^xsd:double"},
        {"xsd:float(1e40)", "\"INF\"^^xsd:float"},
        {"xsd:float(xsd:double(\"0.3\"))", "\"3.0E-1\"^^xsd:float"},
        // From numbers to the other types.
        {"xsd:integer(xsd:double(\"-2.7\"))", "\"-2\"^^xsd:integer"},
        {"xsd:integer(xsd:double(\"NaN\"))", "error"},
        {"xsd:integer(xsd:double(\"1e19\"))", "error"},
        {"xsd:integer(xsd:float(\"2.5\"))", "\"2\"^^xsd:integer"},
        {"xsd:decimal(xsd:double(\"0.1\"))", "\"0.100000000000000006\"^^xsd:decimal"},
        {"xsd:decimal(xsd:double(\"INF\"))", "error"},
        {"xsd:decimal(xsd:double(3))", "\"3.0\"^^xsd:decimal"},
        {"xsd:string(xsd:double(\"0.1\"))", "\"0.1\""},
        {"xsd:string(xsd:double(100000))", "\"100000\""},
        {"xsd:string(xsd:double(1e6))", "\"1.0E6\""},
        {"xsd:string(xsd:double(\"1.5e-5\"))", "\"0.000015\""},
        {"xsd:string(xsd:double(\"123456.7\"))", "\"123456.7\""},
        {"xsd:string(xsd:float(\"0.1\"))", "\"0.1\""},
        {"xsd:string(-0.0e0)", "\"-0\""},
        {"xsd:string(xsd:double(1) / 3)", "\"0.3333333333333333\""},
        {"xsd:string(xsd:decimal(1) / 3)", "\"0.333333333333333333\""},
        {"xsd:boolean(xsd:double(\"NaN\"))", "\"false\"^^xsd:boolean"},
        {"xsd:boolean(xsd:double(\"-0\"))", "\"false\"^^xsd:boolean"},
        {"xsd:boolean(xsd:double(2))", "\"true\"^^xsd:boolean"},
        {"xsd:dateTime(xsd:double(2))", "error"},
        // Functions of terms see the literal; functions of numbers see the number.
        {"STR(xsd:double(1))", "\"1.0E0\""},
        {"STRLEN(STR(xsd:float(1.5)))", "\"5\"^^xsd:integer"},
        {"CONCAT(xsd:double(2), \"x\")", "error"},
        {"DATATYPE(xsd:float(1) + 1)", "<http://www.w3.org/2001/XMLSchema#float>"},
        {"SAMETERM(xsd:double(1), \"1.0E0\"^^xsd:double)", "\"true\"^^xsd:boolean"},
        {"SAMETERM(xsd:double(1), 1.0e0)", "\"false\"^^xsd:boolean"},
        {"ISNUMERIC(xsd:double(1) * 2)", "\"true\"^^xsd:boolean"},
        {"ABS(xsd:float(\"-0\"))", "\"0.0E0\"^^xsd:float"},
        {"ROUND(xsd:double(\"-2.5\"))", "\"-2.0E0\"^^xsd:double"},
        {"CEIL(xsd:float(\"1.1\"))", "\"2.0E0\"^^xsd:float"},
        {"FLOOR(xsd:double(\"-0.5\"))", "\"-1.0E0\"^^xsd:double"},
        {"ROUND(xsd:double(\"NaN\"))", "\"NaN\"^^xsd:double"},
        // Arithmetic on numbers made by casts.
        {"-xsd:double(\"0\")", "\"-0.0E0\"^^xsd:double"},
        {"+xsd:double(\"3\")", "\"3.0E0\"^^xsd:double"},
        {"xsd:double(1) / 3", "\"3.333333333333333E-1\"^^xsd:double"},
        {"xsd:double(0.1) + xsd:double(0.2)", "\"3.0000000000000004E-1\"^^xsd:double"},
        {"-xsd:double(2) + xsd:double(2)", "\"0.0E0\"^^xsd:double"},
        {"xsd:float(0.1) + xsd:float(0.2)", "\"3.0E-1\"^^xsd:float"},
        {"xsd:float(1) / 3", "\"3.3333334E-1\"^^xsd:float"},
        {"xsd:float(1) + xsd:double(1)", "\"2.0E0\"^^xsd:double"},
        {"xsd:float(16777216) + 1", "\"1.6777216E7\"^^xsd:float"},
        {"xsd:double(1e308) * 10", "\"INF\"^^xsd:double"},
        {"-xsd:double(1) / 0", "\"-INF\"^^xsd:double"},
        {"0 / xsd:double(0)", "\"NaN\"^^xsd:double"},
        {"xsd:double(1e-320) / 1e10", "\"0.0E0\"^^xsd:double"},
        {"xsd:double(xsd:double(2) * 3)", "\"6.0E0\"^^xsd:double"},
        {"xsd:double(xsd:string(xsd:double(\"0.1\")))", "\"1.0E-1\"^^xsd:double"},
        // Decimals hold only what their literal keeps: each step reads the 18 digits written.
        {"(1 / 3) * 3", "\"0.999999999999999999\"^^xsd:decimal"},
        {"(2 / 3) + (1 / 3)", "\"1.0\"^^xsd:decimal"},
        {"9223372036854775807 + 1 - 1", "\"9223372036854775807.0\"^^xsd:decimal"},
        {"-(-9223372036854775807 - 1)", "error"},
        {"xsd:integer(xsd:double(4)) / 2", "\"2.0\"^^xsd:decimal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    }
}

// A double is not equal to a decimal merely because both were written 0.1: the double is slightly
// larger, and rounding the decimal to double first would hide that. The float and double forms of
// 0.5 are equal because both are exact. Against a string, = is false but < is an error. As a
// condition, NaN counts as false.
TEST(NumberValues, ComparisonsAndConditions) {
    const std::vector<Case> cases = {
        {"xsd:double(0.1) * 3 = 0.3", "\"false\"^^xsd:boolean"},
        {"xsd:double(\"0.1\") = 0.1", "\"false\"^^xsd:boolean"},
        {"xsd:double(\"0.1\") = xsd:double(0.1)", "\"true\"^^xsd:boolean"},
        {"xsd:double(\"NaN\") = xsd:double(\"NaN\")", "\"false\"^^xsd:boolean"},
        {"xsd:double(\"NaN\") != xsd:double(\"NaN\")", "\"true\"^^xsd:boolean"},
        {"xsd:double(\"NaN\") < 1", "\"false\"^^xsd:boolean"},
        {"xsd:double(\"NaN\") >= 1", "\"false\"^^xsd:boolean"},
        {"xsd:double(\"-0\") = 0", "\"true\"^^xsd:boolean"},
        {"xsd:float(\"0.1\") = xsd:double(\"0.1\")", "\"false\"^^xsd:boolean"},
        {"xsd:float(\"0.5\") = xsd:double(\"0.5\")", "\"true\"^^xsd:boolean"},
        {"xsd:double(3) = \"3\"", "\"false\"^^xsd:boolean"},
        {"xsd:double(3) < \"3\"", "error"},
        {"xsd:double(2) * xsd:double(3) = 6", "\"true\"^^xsd:boolean"},
        {"xsd:double(1) IN (1, 2)", "\"true\"^^xsd:boolean"},
        {"xsd:double(3) IN (\"3\", <urn:x>)", "\"false\"^^xsd:boolean"},
        {"IF(xsd:double(\"NaN\"), \"t\", \"f\")", "\"f\""},
        {"IF(xsd:double(\"0.5\") * 2, \"t\", \"f\")", "\"t\""},
        {"COALESCE(xsd:double(\"x\"), xsd:double(5))", "\"5.0E0\"^^xsd:double"},
        {"!(xsd:double(1) - 1)", "\"true\"^^xsd:boolean"},
        {"xsd:double(1) && true", "\"true\"^^xsd:boolean"},
        {"\"x\" || xsd:double(0)", "\"true\"^^xsd:boolean"},
        {"xsd:double(0) || <urn:x>", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    }
}

// Each test gets its own store. The ex:v values add up to 71.75 over seven subjects, so their
// average is 10.25. NaN and the non-number sit under ex:w, because either one would spoil every
// sum over ex:v.
class NumberAggregates : public ::testing::Test {
protected:
    // Two spellings of 34, both zeros, a string, an integer and a decimal; NaN and a non-number apart.
    Store store = make_store({
        {"ex:a", "ex:v", "\"34\"^^xsd:double"},
        {"ex:b", "ex:v", "\"3.4E1\"^^xsd:double"},
        {"ex:c", "ex:v", "\"-0\"^^xsd:double"},
        {"ex:d", "ex:v", "\"0\"^^xsd:double"},
        {"ex:e", "ex:v", "\"1.5\""},
        {"ex:f", "ex:v", "2"},
        {"ex:g", "ex:v", "0.25"},
        {"ex:a", "ex:grp", "ex:one"},
        {"ex:b", "ex:grp", "ex:one"},
        {"ex:c", "ex:grp", "ex:two"},
        {"ex:d", "ex:grp", "ex:two"},
        {"ex:e", "ex:grp", "ex:three"},
        {"ex:f", "ex:grp", "ex:three"},
        {"ex:g", "ex:grp", "ex:three"},
        {"ex:h", "ex:w", "\"NaN\"^^xsd:double"},
        {"ex:i", "ex:w", "\"x\""},
    });
};

// Covers aggregates over computed numbers. COUNT DISTINCT gives 6 of 7, as the two spellings of 34
// merge while -0 and 0 stay apart. Without ex:e, six values total 70.25; cast to integer they
// total 70, since 0.25 becomes 0. Reciprocals include INF and -INF, whose sum is NaN. Among equal
// numbers the literal text decides, so "2" comes before "2.0" and "2.0E0". HAVING drops ex:two,
// whose sum is zero.
TEST_F(NumberAggregates, OverCastsAndArithmetic) {
    // Each expected string is one result row, with variables in SELECT order. A variable left
    // without a value is missing from its row, as ?s and ?m are when an aggregate fails. Rows are
    // listed in text order, which is why 2.5E-1 follows 2.0E0.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"SELECT (SUM(xsd:double(?v)) AS ?s) (AVG(xsd:double(?v)) AS ?a) (MIN(xsd:double(?v)) AS ?lo) "
         "(MAX(xsd:double(?v)) AS ?hi) (COUNT(DISTINCT xsd:double(?v)) AS ?n) { ?x ex:v ?v }",
         {"?s=\"7.175E1\"^^xsd:double ?a=\"1.025E1\"^^xsd:double ?lo=\"-0.0E0\"^^xsd:double "
          "?hi=\"3.4E1\"^^xsd:double ?n=\"6\"^^xsd:integer"}},
        {"SELECT (SUM(xsd:float(?v)) AS ?s) (AVG(xsd:float(?v)) AS ?a) { ?x ex:v ?v }",
         {"?s=\"7.175E1\"^^xsd:float ?a=\"1.025E1\"^^xsd:float"}},
        {"SELECT (SUM(xsd:decimal(?v)) AS ?s) (AVG(xsd:decimal(?v)) AS ?a) { ?x ex:v ?v FILTER(?x != ex:e) }",
         {"?s=\"70.25\"^^xsd:decimal ?a=\"11.7083333333333333\"^^xsd:decimal"}},
        {"SELECT (SUM(xsd:integer(?v)) AS ?s) (AVG(xsd:integer(?v)) AS ?a) { ?x ex:v ?v FILTER(?x != ex:e) }",
         {"?s=\"70\"^^xsd:integer ?a=\"11.6666666666666667\"^^xsd:decimal"}},
        {"SELECT (SUM(xsd:double(?v) * 2) AS ?t) (AVG(?v * 1.0e0) AS ?a) { ?x ex:v ?v FILTER(?x != ex:e) }",
         {"?t=\"1.405E2\"^^xsd:double ?a=\"1.1708333333333334E1\"^^xsd:double"}},
        {"SELECT (SUM(1 / xsd:double(?v)) AS ?s) (MAX(1 / xsd:double(?v)) AS ?hi) (MIN(1 / xsd:double(?v)) AS ?lo) "
         "{ ?x ex:v ?v FILTER(?x != ex:e) }",
         {"?s=\"NaN\"^^xsd:double ?hi=\"INF\"^^xsd:double ?lo=\"-INF\"^^xsd:double"}},
        {"SELECT (AVG(xsd:double(?v) + 0.1) AS ?a) (SUM(xsd:float(?v) / 3) AS ?s) { ?x ex:v ?v }",
         {"?a=\"1.0349999999999996E1\"^^xsd:double ?s=\"2.3916666E1\"^^xsd:float"}},
        // One value that is no number makes the sum and the maximum errors; COUNT skips it.
        {"SELECT (SUM(xsd:double(?w)) AS ?s) (MAX(xsd:double(?w)) AS ?m) (COUNT(xsd:double(?w)) AS ?n) "
         "{ ?x ex:w ?w }",
         {"?n=\"1\"^^xsd:integer"}},
        {"SELECT (SUM(xsd:double(?w)) AS ?s) (MIN(xsd:double(?w)) AS ?lo) { ?x ex:w ?w FILTER(?x = ex:h) }",
         {"?s=\"NaN\"^^xsd:double ?lo=\"NaN\"^^xsd:double"}},
        {"SELECT (SUM(xsd:double(?v)) AS ?s) (AVG(xsd:double(?v)) AS ?a) (MIN(xsd:double(?v)) AS ?lo) "
         "{ ?x ex:none ?v }",
         {"?s=\"0\"^^xsd:integer ?a=\"0\"^^xsd:integer"}},
        // Equal numbers are ordered by their literals: -0 before 0, whichever comes first.
        {"SELECT (MIN(xsd:double(?v)) AS ?lo) (MAX(xsd:double(?v)) AS ?hi) { ?x ex:v ?v FILTER(?x IN (ex:c, ex:d)) }",
         {"?lo=\"-0.0E0\"^^xsd:double ?hi=\"0.0E0\"^^xsd:double"}},
        {"SELECT (MIN(xsd:double(?v)) AS ?lo) (MAX(xsd:double(?v)) AS ?hi) { ?x ex:v ?v FILTER(?x IN (ex:d, ex:c)) }",
         {"?lo=\"-0.0E0\"^^xsd:double ?hi=\"0.0E0\"^^xsd:double"}},
        {"SELECT (MIN(IF(ISNUMERIC(?v), ?v, xsd:double(?v))) AS ?lo) (MAX(IF(ISNUMERIC(?v), ?v, xsd:double(?v))) AS ?hi)"
         " { VALUES ?v { 2 \"2\" 2.0 } }",
         {"?lo=\"2\"^^xsd:integer ?hi=\"2.0E0\"^^xsd:double"}},
        {"SELECT (MIN(IF(ISNUMERIC(?v), ?v, xsd:float(?v))) AS ?lo) (MAX(IF(ISNUMERIC(?v), ?v, xsd:float(?v))) AS ?hi)"
         " { VALUES ?v { \"2\" 2.0e0 } }",
         {"?lo=\"2.0E0\"^^xsd:float ?hi=\"2.0e0\"^^xsd:double"}},
        // Grouping and DISTINCT see the literal: both spellings of 34 are one.
        {"SELECT ?d (COUNT(*) AS ?n) { ?x ex:v ?v } GROUP BY (xsd:double(?v) AS ?d)",
         {"?d=\"-0.0E0\"^^xsd:double ?n=\"1\"^^xsd:integer", "?d=\"0.0E0\"^^xsd:double ?n=\"1\"^^xsd:integer",
          "?d=\"1.5E0\"^^xsd:double ?n=\"1\"^^xsd:integer", "?d=\"2.0E0\"^^xsd:double ?n=\"1\"^^xsd:integer",
          "?d=\"2.5E-1\"^^xsd:double ?n=\"1\"^^xsd:integer", "?d=\"3.4E1\"^^xsd:double ?n=\"2\"^^xsd:integer"}},
        {"SELECT ?g (SUM(xsd:double(?v)) AS ?s) { ?x ex:v ?v ; ex:grp ?g } GROUP BY ?g "
         "HAVING (SUM(xsd:double(?v)) > 1)",
         {"?g=ex:one ?s=\"6.8E1\"^^xsd:double", "?g=ex:three ?s=\"3.75E0\"^^xsd:double"}},
        {"SELECT ?x (GROUP_CONCAT(xsd:double(?v)) AS ?c) (SAMPLE(xsd:float(?v)) AS ?f) { ?x ex:v ?v "
         "FILTER(?x IN (ex:a, ex:c)) } GROUP BY ?x",
         {"?x=ex:a ?c=\"3.4E1\" ?f=\"3.4E1\"^^xsd:float", "?x=ex:c ?c=\"-0.0E0\" ?f=\"-0.0E0\"^^xsd:float"}},
        {"SELECT DISTINCT (xsd:double(?v) / 4 AS ?d) { ?x ex:v ?v FILTER(?x IN (ex:a, ex:b, ex:e)) }",
         {"?d=\"3.75E-1\"^^xsd:double", "?d=\"8.5E0\"^^xsd:double"}},
        {"SELECT ?x ?d { ?x ex:v ?v BIND(xsd:double(?v) AS ?d) FILTER(?d > 1 && ?x != ex:b) }",
         {"?x=ex:a ?d=\"3.4E1\"^^xsd:double", "?x=ex:e ?d=\"1.5E0\"^^xsd:double", "?x=ex:f ?d=\"2.0E0\"^^xsd:double"}},
        {"SELECT ?s { { SELECT (SUM(xsd:double(?v)) AS ?s) { ?x ex:v ?v } } FILTER(?s > 70) }",
         {"?s=\"7.175E1\"^^xsd:double"}},
        {"SELECT (SUM(?d) AS ?s) { ?x ex:v ?v BIND(xsd:double(?v) * 0.1 AS ?d) }",
         {"?s=\"7.175000000000001E0\"^^xsd:double"}},
        {"SELECT ?x { ?x ex:v ?v FILTER(xsd:double(?v) >= 0 && xsd:double(?v) < 2) }",
         {"?x=ex:c", "?x=ex:d", "?x=ex:e", "?x=ex:g"}},
        {"SELECT ?x { ?x ex:v ?v FILTER(xsd:double(?v)) }", {"?x=ex:a", "?x=ex:b", "?x=ex:e", "?x=ex:f", "?x=ex:g"}},
    };
    for (const auto& [query, expected] : cases) {
        // The vectors are compared whole, so a missing, extra or misplaced row fails as well as a
        // wrong value.
        EXPECT_EQ(select(store, query), expected) << query;
    }
}

// After the cast, ex:a and ex:b hold the same number, so ?x decides between them and keeps ex:a
// first in both directions. The two zeros are not tied: -0 sorts before 0.
TEST_F(NumberAggregates, OrderByNumbersMadeByCasts) {
    EXPECT_EQ(select(store, "SELECT ?x { ?x ex:v ?v } ORDER BY xsd:double(?v) ?x", true),
              (std::vector<std::string>{"?x=ex:c", "?x=ex:d", "?x=ex:g", "?x=ex:e", "?x=ex:f", "?x=ex:a", "?x=ex:b"}));
    // DESC applies to the first key only. With ex:d ahead of ex:c, the row shows that 0 and -0 are
    // separated by the number, since a tie would have let ?x put ex:c first.
    EXPECT_EQ(select(store, "SELECT ?x { ?x ex:v ?v } ORDER BY DESC(xsd:float(?v) * 2) ?x", true),
              (std::vector<std::string>{"?x=ex:a", "?x=ex:b", "?x=ex:f", "?x=ex:e", "?x=ex:g", "?x=ex:d", "?x=ex:c"}));
}

}  // namespace
}  // namespace sparql
