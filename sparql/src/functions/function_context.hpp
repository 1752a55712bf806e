#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "functions/value.hpp"
#include "sparql/term.hpp"

namespace re2 {
class RE2;
}

namespace sparql {

// Compiled regular expressions by (pattern, flags); a pattern RE2 cannot compile is remembered as such.
class RegexCache {
public:
    RegexCache();
    ~RegexCache();
    RegexCache(const RegexCache&) = delete;
    RegexCache& operator=(const RegexCache&) = delete;
    // Nothing when the flags are invalid or RE2 cannot compile the pattern.
    const re2::RE2* get(const std::string& pattern, const std::string& flags);

private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<re2::RE2>> cache_;
};

// Longest text a function may build (CONCAT, REPLACE, GROUP_CONCAT, ...); longer results are errors,
// so that a query cannot double a string until memory runs out.
inline constexpr std::size_t kMaxStringBytes = std::size_t{16} << 20;

// State shared by the function calls of one query evaluation.
struct FunctionContext {
    std::string base;
    // The moment the evaluation began: every NOW() of one query gives it.
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    RegexCache regex;

    // NOW()'s literal, written on first use.
    const Term& now();

    // The generator of RAND, UUID and STRUUID, seeded on first use: seeding asks the processor for
    // entropy, which costs more than a whole small query, and most queries never draw a number.
    std::mt19937_64& random() {
        if (!random_) random_.emplace(std::random_device{}());
        return *random_;
    }

private:
    std::optional<Term> now_;
    std::optional<std::mt19937_64> random_;
};

// A built-in function over evaluated arguments; nothing is a type or evaluation error.
using BuiltinFn = std::optional<Term> (*)(const std::vector<Term>& args, FunctionContext& ctx);
// The same over values, for the functions of numbers (ABS, CEIL, FLOOR, ROUND, RAND, ISNUMERIC), so
// that numbers pass through them without being written as literals.
using NumericFn = std::optional<Value> (*)(const std::vector<Value>& args, FunctionContext& ctx);

// One built-in function: either kind.
struct Builtin {
    Builtin() = default;
    Builtin(BuiltinFn f) : on_terms(f) {}   // NOLINT(google-explicit-constructor): registered by name
    Builtin(NumericFn f) : on_values(f) {}  // NOLINT(google-explicit-constructor): registered by name
    BuiltinFn on_terms = nullptr;
    NumericFn on_values = nullptr;
};
using FunctionTable = std::unordered_map<std::string_view, Builtin>;

void register_string_functions(FunctionTable& table);
void register_numeric_functions(FunctionTable& table);
void register_datetime_functions(FunctionTable& table);
void register_hash_functions(FunctionTable& table);
void register_term_functions(FunctionTable& table);

// Every built-in keyword function evaluated from plain arguments (not BOUND, IF, COALESCE, BNODE).
const FunctionTable& builtin_functions();

// XSD constructor functions (casts) by datatype IRI; nothing when the cast fails or is unknown.
std::optional<Value> cast_value(std::string_view datatype, const Value& value);
bool is_cast_function(std::string_view iri);

// Text of a string literal argument (simple, xsd:string or language-tagged); nothing otherwise.
const std::string* string_value(const Term& term);

}  // namespace sparql
