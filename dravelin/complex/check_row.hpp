#pragma once

// One generated complex check as plain data, and the tables the build compiles from
// complex/data/*.tsv (complex/gen/gen_complex.py writes complex_tables.cpp into the build tree).

#include <cstdint>
#include <span>
#include <string_view>

namespace dravelin::complex {

// The test a row applies. Rows of the first group read the target object's own record; the
// others count the objects that refer to the target or count the listings themselves.
enum class Test : std::uint8_t {
    Bound,            // optional float `attr` against `bound`; NaN and absence never fail
    IntBound,         // optional integer `attr` against `int_bound`
    Pair,             // `attr` `relation` `other`, both present as numbers; NaN fails
    Required,         // `attr` absent (empty text, empty list)
    RequiredIfCurve,  // `attr` and `other` both needed when `link` resolves to a `via` object
    Forbidden,        // finding when `attr` or `other` is present
    Allowed,          // `attr` present and none of `names`; `absent_fails` reports absence too
    Length,           // non-empty text `attr` with fewer (Min) or more (Max) characters than `int_bound`
    RefClass,         // reference(s) `attr` resolve to an object whose class is none of `names`
    RefNotClass,      // reference `attr`, as stored, resolves to an object of class `via`
    ExactlyOne,       // `attr` and `other` both present or both absent
    TwoHop,           // `attr` -> exactly `via` -> `other` -> class none of `names`
    // Count rows: the target object itself is not read, only its listed mRID.
    Count,           // referring objects of `sources` through `attr` (filtered by `link`/`match`)
    CountEither,     // AC count through `attr` or DC count through `other` equals `int_bound`
    CountConnected,  // exactly one referring object through `attr`, and that one has `link`
    Listings,        // more than `int_bound` listings of the target class: one finding per dataset
};

// Direction of a bound: Min fails below (or at, when exclusive) the bound, Max above it.
enum class Cmp : std::uint8_t { MinIncl, MinExcl, MaxIncl, MaxExcl };

enum class Relation : std::uint8_t { Less, LessEq };

struct CheckRow {
    std::string_view name = {};  // the check's function name
    Test test = Test::Bound;
    Cmp cmp = Cmp::MinIncl;
    Relation relation = Relation::Less;
    bool strip_hash = false;       // remove leading '#' from reference texts before use
    bool absent_fails = false;     // Allowed: an absent value is a finding
    std::string_view target = {};  // class list name, down-cast class and class_ text
    std::string_view attr = {};    // attribute keys ("Class.attribute")
    std::string_view other = {};
    std::string_view link = {};
    std::string_view via = {};    // a class name the test asks for
    std::string_view match = {};  // Count: the text `link` must equal (empty: presence of `link`)
    double bound = 0;
    std::int64_t int_bound = 0;
    std::span<const std::string_view> names = {};    // allowed class names or texts
    std::span<const std::string_view> sources = {};  // Count: the referring classes
    std::string_view rule_id = {};
    std::string_view property = {};
    std::string_view message = {};
    std::string_view severity = {};
    std::string_view constraint_name = {};
    std::string_view description = {};
};

struct ModuleTable {
    std::string_view module;         // module name without the generated_ prefix
    std::string_view entry;          // the function the dispatch calls
    std::span<const CheckRow> rows;  // in call order
};

// Every module, in byte order of its name.
std::span<const ModuleTable> all_modules();

}  // namespace dravelin::complex
