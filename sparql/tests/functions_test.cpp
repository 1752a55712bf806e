/*
 * Feeds SPARQL expression text to eval and compares the printed result with an expected term, or
 * with the word error when evaluation yields no value. The tests hold tables of such pairs and
 * pass them to run_cases. Results that differ between runs, such as RAND, NOW and UUID, are
 * checked by datatype, length or prefix instead. The last test bypasses eval: it builds Term
 * objects directly and probes order_compare for the properties that sorting relies on.
 */
#include <gtest/gtest.h>

#include "functions/compare.hpp"
#include "test_util.hpp"

namespace sparql {
namespace {

using testing::eval;

// One table row. The expected text must match the printed term exactly, including quotes, language
// tag and the shortened xsd: datatype, so 3.0 and 3 are different results.
struct Case {
    const char* expr;
    const char* expected;  // "error" when the expression has no value
};

// EXPECT lets the remaining rows run after a mismatch. The expression is streamed because the
// reported line is in this shared loop and does not identify the row.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    }
}

// Lengths and positions count code points: the accented word takes five bytes but has STRLEN 3.
// SUBSTR starts at 1, so start 0 with length 3 covers positions 0 to 2 and yields only "fo".
// CONCAT keeps a language tag only when its arguments share it, and a failed STRBEFORE gives an
// untagged empty string.
TEST(Functions, Strings) {
    run_cases({
        {"STRLEN(\"chat\")", "\"4\"^^xsd:integer"},
        {"STRLEN(\"\xC3\xA9t\xC3\xA9\"@fr)", "\"3\"^^xsd:integer"},
        {"STRLEN(<urn:x>)", "error"},
        {"SUBSTR(\"foobar\", 4)", "\"bar\""},
        {"SUBSTR(\"foobar\", 4, 1)", "\"b\""},
        {"SUBSTR(\"foobar\"@en, 0, 3)", "\"fo\"@en"},
        {"SUBSTR(\"\xC3\xA9t\xC3\xA9\", 2)", "\"t\xC3\xA9\""},
        {"UCASE(\"foo\"@en)", "\"FOO\"@en"},
        {"LCASE(\"BAR\")", "\"bar\""},
        {"UCASE(\"\xC3\xA9t\xC3\xA9\")", "\"\xC3\x89T\xC3\x89\""},
        {"CONCAT(\"a\"@en, \"b\"@en)", "\"ab\"@en"},
        {"CONCAT(\"a\"@en, \"b\")", "\"ab\""},
        {"CONCAT()", "\"\""},
        {"STRLEN(CONCAT(\"x\", \"y\"))", "\"2\"^^xsd:integer"},
        {"CONTAINS(\"foobar\", \"oba\")", "\"true\"^^xsd:boolean"},
        {"CONTAINS(\"foobar\"@en, \"x\"@fr)", "error"},
        {"STRSTARTS(\"foobar\"@en, \"foo\")", "\"true\"^^xsd:boolean"},
        {"STRENDS(\"foobar\", \"foo\")", "\"false\"^^xsd:boolean"},
        {"STRBEFORE(\"abc\"@en, \"b\")", "\"a\"@en"},
        {"STRBEFORE(\"abc\", \"z\")", "\"\""},
        {"STRAFTER(\"abc\", \"b\")", "\"c\""},
        {"STRAFTER(\"abc\"@en, \"\")", "\"abc\"@en"},
        {"ENCODE_FOR_URI(\"Los Angeles/\xC3\xA9\")", "\"Los%20Angeles%2F%C3%A9\""},
        {"STR(<urn:x>)", "\"urn:x\""},
        {"STR(1.50)", "\"1.50\""},
        {"LANG(\"a\"@en-GB)", "\"en-gb\""},
        {"LANG(<urn:x>)", "error"},
        {"DATATYPE(\"a\")", "<http://www.w3.org/2001/XMLSchema#string>"},
        {"DATATYPE(\"a\"@en)", "<http://www.w3.org/1999/02/22-rdf-syntax-ns#langString>"},
        {"LANGMATCHES(\"en-GB\", \"en\")", "\"true\"^^xsd:boolean"},
        {"LANGMATCHES(\"en\", \"en-GB\")", "\"false\"^^xsd:boolean"},
        {"LANGMATCHES(\"\", \"*\")", "\"false\"^^xsd:boolean"},
        {"STRLANG(\"a\", \"de\")", "\"a\"@de"},
        {"STRLANG(\"a\"@en, \"de\")", "error"},
        {"STRDT(\"5\", xsd:integer)", "\"5\"^^xsd:integer"},
        {"IRI(\"urn:made\")", "<urn:made>"},
    });
}

// Backslashes pass through two layers of escaping, C++ and then the SPARQL string, so four in the
// source reach the regex as one. Flag q takes the pattern literally. In a replacement, $2$1 swaps
// the groups, turning both "ab" pairs into "ba", while a bare $ is an error and an escaped one is
// a plain dollar sign.
TEST(Functions, RegexAndReplace) {
    run_cases({
        {"REGEX(\"Alice\", \"^ali\")", "\"false\"^^xsd:boolean"},
        {"REGEX(\"Alice\", \"^ali\", \"i\")", "\"true\"^^xsd:boolean"},
        {"REGEX(\"a\\nb\", \"a.b\")", "\"false\"^^xsd:boolean"},
        {"REGEX(\"a\\nb\", \"a.b\", \"s\")", "\"true\"^^xsd:boolean"},
        {"REGEX(\"a\\nb\", \"^b$\", \"m\")", "\"true\"^^xsd:boolean"},
        {"REGEX(\"abc\", \"a b c\", \"x\")", "\"true\"^^xsd:boolean"},
        {"REGEX(\"a.c\", \".\", \"q\")", "\"true\"^^xsd:boolean"},
        {"REGEX(\"abc\", \"a\", \"z\")", "error"},  // unknown flag
        {"REGEX(\"aa\", \"(a)\\\\1\")", "error"},   // back-references: RE2 cannot
        {"REGEX(<urn:x>, \"x\")", "error"},
        {"REPLACE(\"abcd\", \"b\", \"Z\")", "\"aZcd\""},
        {"REPLACE(\"abab\"@en, \"(a)(b)\", \"$2$1\")", "\"baba\"@en"},
        {"REPLACE(\"a.b\", \"\\\\.\", \"\\\\$\")", "\"a$b\""},
        {"REPLACE(\"abc\", \"x*\", \"-\")", "error"},  // pattern matches the empty string
        {"REPLACE(\"abc\", \"b\", \"$\")", "error"},
    });
}

// Integer division yields a decimal, and dividing by zero is an error unless a double is involved,
// which gives INF. A sum beyond the 64-bit integer range becomes a decimal. ROUND sends halves
// upwards, so 2.5 gives 3 but -2.5 gives -2. ISNUMERIC also checks the range of the datatype: 300
// does not fit a byte.
TEST(Functions, Numbers) {
    run_cases({
        {"1 + 2", "\"3\"^^xsd:integer"},
        {"1 + 2.5", "\"3.5\"^^xsd:decimal"},
        {"0.1 + 0.2", "\"0.3\"^^xsd:decimal"},
        {"1 / 4", "\"0.25\"^^xsd:decimal"},
        {"1 / 0", "error"},
        {"1.0e0 / 0", "\"INF\"^^xsd:double"},
        {"2 * 1.5e0", "\"3.0E0\"^^xsd:double"},
        {"xsd:float(\"1.5\") + 1", "\"2.5E0\"^^xsd:float"},
        {"-(3)", "\"-3\"^^xsd:integer"},
        {"9223372036854775807 + 1", "\"9223372036854775808.0\"^^xsd:decimal"},
        {"\"1\" + 1", "error"},
        {"ABS(-2.5)", "\"2.5\"^^xsd:decimal"},
        {"CEIL(1.2)", "\"2.0\"^^xsd:decimal"},
        {"FLOOR(-1.2)", "\"-2.0\"^^xsd:decimal"},
        {"ROUND(2.5)", "\"3.0\"^^xsd:decimal"},
        {"ROUND(-2.5)", "\"-2.0\"^^xsd:decimal"},
        {"ROUND(7)", "\"7\"^^xsd:integer"},
        {"ISNUMERIC(\"12\"^^xsd:byte)", "\"true\"^^xsd:boolean"},
        {"ISNUMERIC(\"300\"^^xsd:byte)", "\"false\"^^xsd:boolean"},
        {"ISNUMERIC(\"1\")", "\"false\"^^xsd:boolean"},
    });
    // The value is random, so only its datatype can be asserted.
    const std::string r = eval("RAND()");
    EXPECT_NE(r.find("^^xsd:double"), std::string::npos) << r;

    // Decimals past the range of double are formatted whole, digit for digit.
    const std::string huge = "1" + std::string(400, '0') + ".5";
    // The integer part has 401 digits, whereas the largest double has 309. The results are
    // expected to end in ".0", so the half is not kept at this size.
    for (const std::string& expr : {huge + " + 1", "-" + huge + " - 1", "(" + huge + ") / 3"}) {
        const std::string value = eval(expr);
        const std::size_t end = value.find(".0\"^^xsd:decimal");
        // This must stop the test, because npos would pass the length check that follows.
        ASSERT_NE(end, std::string::npos) << value;
        EXPECT_GT(end, 390u) << value;
        // Only the opening quote, a sign and digits may precede the point, which rules out an
        // exponent or INF.
        EXPECT_EQ(value.substr(0, end).find_first_not_of("\"-0123456789"), std::string::npos) << value;
    }
}

// The field functions read the time as written, without shifting to UTC: 14:45 at -05:00 has HOURS
// 14, not 19. Comparison uses the instant instead, so 10:00Z equals 05:00-05:00. Without a zone,
// TIMEZONE is an error but TZ is an empty string.
TEST(Functions, DatesAndTimes) {
    run_cases({
        {"YEAR(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"2011\"^^xsd:integer"},
        {"MONTH(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"1\"^^xsd:integer"},
        {"DAY(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"10\"^^xsd:integer"},
        {"HOURS(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"14\"^^xsd:integer"},
        {"MINUTES(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"45\"^^xsd:integer"},
        {"SECONDS(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"13.815\"^^xsd:decimal"},
        {"TIMEZONE(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"-PT5H\"^^xsd:dayTimeDuration"},
        {"TIMEZONE(\"2011-01-10T14:45:13Z\"^^xsd:dateTime)", "\"PT0S\"^^xsd:dayTimeDuration"},
        {"TIMEZONE(\"2011-01-10T14:45:13\"^^xsd:dateTime)", "error"},
        {"TZ(\"2011-01-10T14:45:13.815-05:00\"^^xsd:dateTime)", "\"-05:00\""},
        {"TZ(\"2011-01-10T14:45:13\"^^xsd:dateTime)", "\"\""},
        {"YEAR(\"not a date\"^^xsd:dateTime)", "error"},
        {"\"2011-01-10T10:00:00Z\"^^xsd:dateTime = \"2011-01-10T05:00:00-05:00\"^^xsd:dateTime",
         "\"true\"^^xsd:boolean"},
        {"\"2011-01-10T10:00:00Z\"^^xsd:dateTime < \"2011-01-11T00:00:00Z\"^^xsd:dateTime", "\"true\"^^xsd:boolean"},
    });
    const std::string now = eval("NOW()");
    EXPECT_NE(now.find("^^xsd:dateTime"), std::string::npos) << now;
    // Both calls must see the same instant within one evaluation, however long it takes.
    EXPECT_EQ(eval("NOW() = NOW()"), "\"true\"^^xsd:boolean");
}

// Digests are printed in lower-case hex. A language-tagged string or a number is an error; it is
// not converted to its text first.
TEST(Functions, Hashes) {
    run_cases({
        {"MD5(\"abc\")", "\"900150983cd24fb0d6963f7d28e17f72\""},
        {"SHA1(\"abc\")", "\"a9993e364706816aba3e25717850c26c9cd0d89d\""},
        {"SHA256(\"abc\")", "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
        {"SHA384(\"abc\")",
         "\"cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7\""},
        {"SHA512(\"abc\")",
         "\"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f\""},
        {"MD5(\"abc\"@en)", "error"},
        {"SHA1(1)", "error"},
    });
}

// A cast from a string must match the target's syntax, so "4.2" is no integer, whereas the number
// 4.7 is truncated to 4. SAMETERM compares terms, not values, so 1 and 1.0 differ. COALESCE passes
// over unbound variables and errors, while an error in the condition of IF makes the whole IF an
// error.
TEST(Functions, CastsAndTerms) {
    run_cases({
        {"xsd:integer(\"42\")", "\"42\"^^xsd:integer"},
        {"xsd:integer(\"4.2\")", "error"},
        {"xsd:integer(4.7)", "\"4\"^^xsd:integer"},
        {"xsd:integer(true)", "\"1\"^^xsd:integer"},
        {"xsd:decimal(\"1e3\")", "error"},
        {"xsd:double(\"1e3\")", "\"1.0E3\"^^xsd:double"},
        {"xsd:boolean(\"0\")", "\"false\"^^xsd:boolean"},
        {"xsd:boolean(\"yes\")", "error"},
        {"xsd:boolean(0.0)", "\"false\"^^xsd:boolean"},
        {"xsd:string(1.0e0)", "\"1\""},
        {"xsd:string(<urn:x>)", "\"urn:x\""},
        {"xsd:dateTime(\"2020-02-03T04:05:06Z\")", "\"2020-02-03T04:05:06Z\"^^xsd:dateTime"},
        {"xsd:dateTime(\"yesterday\")", "error"},
        {"xsd:integer(\"1\"@en)", "error"},
        {"<urn:unknown-function>(1)", "error"},
        {"ISIRI(<urn:x>)", "\"true\"^^xsd:boolean"},
        {"ISBLANK(BNODE())", "\"true\"^^xsd:boolean"},
        {"ISLITERAL(1)", "\"true\"^^xsd:boolean"},
        {"SAMETERM(1, 1.0)", "\"false\"^^xsd:boolean"},
        {"SAMETERM(\"a\", \"a\"^^xsd:string)", "\"true\"^^xsd:boolean"},
        {"IF(1 < 2, \"yes\", \"no\")", "\"yes\""},
        {"IF(\"x\" < 2, \"yes\", \"no\")", "error"},
        {"COALESCE(?unbound, 1/0, 3)", "\"3\"^^xsd:integer"},
        {"COALESCE(?unbound)", "error"},
        {"BNODE(\"x\") = BNODE(\"x\")", "\"true\"^^xsd:boolean"},
        {"BNODE() = BNODE()", "\"false\"^^xsd:boolean"},
    });
    // A UUID has 32 hex digits and 4 hyphens. UUID() gives an IRI, hence the STR around it below.
    EXPECT_EQ(eval("STRLEN(STRUUID())"), "\"36\"^^xsd:integer");
    EXPECT_EQ(eval("STRSTARTS(STR(UUID()), \"urn:uuid:\")"), "\"true\"^^xsd:boolean");
}

// An error acts as a third truth value: true || error is true, but false || error stays an error.
// IN follows the same rule as a chain of equalities, so 2 IN (1/0, 2) is true and 3 IN (1/0, 2) is
// an error. With an unknown datatype, identical terms are equal and different ones cannot be
// decided.
TEST(Functions, ComparisonAndThreeValuedLogic) {
    run_cases({
        {"1 = 1.0", "\"true\"^^xsd:boolean"},
        {"1 < 2.5e0", "\"true\"^^xsd:boolean"},
        {"\"a\" < \"b\"", "\"true\"^^xsd:boolean"},
        {"\"a\" = \"a\"@en", "\"false\"^^xsd:boolean"},
        {"\"a\"@en = \"a\"@EN", "\"true\"^^xsd:boolean"},
        {"\"a\"@en < \"b\"@en", "error"},
        {"<urn:a> = <urn:a>", "\"true\"^^xsd:boolean"},
        {"<urn:a> < <urn:b>", "error"},
        {"\"x\"^^<urn:t> = \"y\"^^<urn:t>", "error"},  // unknown datatype, different terms
        {"\"x\"^^<urn:t> = \"x\"^^<urn:t>", "\"true\"^^xsd:boolean"},
        {"\"x\"^^<urn:t> != \"y\"^^<urn:t>", "error"},
        {"1 = \"1\"", "\"false\"^^xsd:boolean"},
        {"\"abc\"^^xsd:integer = 1", "error"},  // ill-typed
        {"(\"NaN\"^^xsd:double) = (\"NaN\"^^xsd:double)", "\"false\"^^xsd:boolean"},
        {"true || (1/0 = 1)", "\"true\"^^xsd:boolean"},
        {"(1/0 = 1) || true", "\"true\"^^xsd:boolean"},
        {"false || (1/0 = 1)", "error"},
        {"false && (1/0 = 1)", "\"false\"^^xsd:boolean"},
        {"true && (1/0 = 1)", "error"},
        {"!(1/0 = 1)", "error"},
        {"!\"\"", "\"true\"^^xsd:boolean"},
        {"!0.0", "\"true\"^^xsd:boolean"},
        {"!\"abc\"^^xsd:integer", "\"true\"^^xsd:boolean"},  // ill-typed number: EBV false
        {"!<urn:x>", "error"},
        {"2 IN (1, 2)", "\"true\"^^xsd:boolean"},
        {"2 IN (1/0, 2)", "\"true\"^^xsd:boolean"},
        {"3 IN (1/0, 2)", "error"},
        {"3 NOT IN (1, 2)", "\"true\"^^xsd:boolean"},
        {"3 IN ()", "\"false\"^^xsd:boolean"},
    });
}

}  // namespace
}  // namespace sparql

namespace sparql {
namespace {

// ORDER BY must be a strict weak order over any mix of terms, or sorting is undefined.
TEST(Functions, OrderIsTotalAndTransitive) {
    // The mix invites cycles: by value 7 < 10, but as text "10" < "5" < "7", so mixing the two
    // rules could loop. The second dateTime is 04:00Z on 1 January, later than the first although
    // its text sorts earlier. The final check uses positions 0 and 2, so keep 10 and 7 there.
    const std::vector<Term> terms = {Term::typed("10", std::string(kXsdInteger)),
                                     Term::literal("5"),
                                     Term::typed("7", std::string(kXsdInteger)),
                                     Term::typed("7.0", std::string(kXsdDecimal)),
                                     Term::typed("NaN", std::string(kXsdDouble)),
                                     Term::typed("abc", std::string(kXsdInteger)),
                                     Term::lang("5", "en"),
                                     Term::typed("true", std::string(kXsdBoolean)),
                                     Term::typed("2020-01-01T00:00:00Z", std::string(kXsdDateTime)),
                                     Term::typed("2019-12-31T23:00:00-05:00", std::string(kXsdDateTime)),
                                     Term::iri("urn:a"),
                                     Term::blank("b"),
                                     Term::typed("x", "urn:unknown")};
    // A null pointer stands for an unbound variable, which ORDER BY must also place.
    std::vector<const Term*> all{nullptr};
    for (const Term& t : terms) {
        all.push_back(&t);
    }
    for (const Term* x : all) {
        // This holds for NaN too, although NaN = NaN is false in an expression.
        EXPECT_EQ(order_compare(x, x), 0);
        for (const Term* y : all) {
            const int xy = order_compare(x, y);
            // Only signs matter. Since the loops visit both orders of a pair, this also forces a
            // zero result to be zero both ways.
            EXPECT_EQ(xy<0, order_compare(y, x)> 0);
            for (const Term* z : all) {
                if (xy < 0 && order_compare(y, z) < 0) {
                    EXPECT_LT(order_compare(x, z), 0)
                        << (x ? x->to_string() : "unbound") << " " << y->to_string() << " " << z->to_string();
                }
            }
        }
    }
    // Numbers sort by value whatever their type.
    EXPECT_LT(order_compare(&terms[2], &terms[0]), 0);
}

}  // namespace
}  // namespace sparql
