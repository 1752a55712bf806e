#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "functions/numeric.hpp"
#include "sparql/term.hpp"

namespace sparql {

// The value of an expression while it is evaluated: an RDF term, or a number made by a cast, by
// arithmetic, by a numeric function or by an aggregate. A number keeps its type and value, and its
// literal is written only when something asks for the term (a result bound to a variable, a string
// function, a comparison of terms), so a chain of casts, arithmetic and sums never writes and reads
// back the lexical forms in between.
//
// The two stand for each other exactly: a number's literal is the canonical one, and reading that
// literal back gives the same number. Decimals are the exception the class takes care of: their
// literal keeps 18 significant digits, fewer than the value holds, so a decimal is written at once and
// its value is the one read back from that literal, as for any other term.
class Value {
public:
    // A term; the value of a numeric literal is read from its lexical form once, when first asked for.
    Value(Term&& term)  // NOLINT(google-explicit-constructor): functions return terms as values
        : term_(std::move(term)) {}
    Value(const Term& term) : term_(term) {}  // NOLINT(google-explicit-constructor)
    // A term that outlives the value (a constant of the query), used in place and never copied.
    static Value borrow(const Term& term);
    // A number in its type (an integer, decimal, float or double).
    static Value number(const Numeric& n);

    // The term; a number's canonical literal is made on the first call.
    const Term& term() const;
    // The term, moved out where the value holds it.
    Term take_term() &&;
    // The number, for a number or for a numeric literal with a valid lexical form; null otherwise.
    const Numeric* numeric() const;
    // True when the value was made as an integer, float or double: its literal, made or not yet, is
    // the canonical form of numeric(), so two such values of one type and one value have one literal.
    bool canonical_number() const { return canonical_; }

private:
    Value() = default;

    enum class Read : std::uint8_t { NotYet, Number, NotNumber };

    mutable std::optional<Term> term_;
    const Term* borrowed_ = nullptr;
    mutable Numeric number_;
    mutable Read read_ = Read::NotYet;
    bool canonical_ = false;
};

}  // namespace sparql
