/*
 * Holds a value as an owned term, a borrowed term or a number, and makes the missing form on
 * demand in mutable fields, so even const calls may write.
 */
#include "functions/value.hpp"

namespace sparql {

Value Value::borrow(const Term& term) {
    Value v;
    v.borrowed_ = &term;
    return v;
}

Value Value::number(const Numeric& n) {
    Value v;
    if (n.type == NumType::Decimal) {
        // read_ stays NotYet, so numeric() parses this literal and returns the value as printed.
        v.term_ = decimal_term(n.real);
        return v;
    }
    // The value the literal reads back as: an integer alone, a float or a double rounded to its type.
    v.number_.type = n.type;
    switch (n.type) {
        case NumType::Integer: v.number_.integer = n.integer; break;
        case NumType::Float: v.number_.real = static_cast<float>(n.real); break;
        default: v.number_.real = static_cast<double>(n.real); break;
    }
    v.read_ = Read::Number;
    v.canonical_ = true;
    return v;
}

const Term& Value::term() const {
    if (borrowed_ != nullptr) {
        return *borrowed_;
    }
    if (!term_) {
        term_ = numeric_term(number_);
    }
    return *term_;
}

Term Value::take_term() && {
    if (borrowed_ != nullptr) {
        return *borrowed_;
    }
    // Fills term_ for a number not yet written, so the move has a term to take.
    term();
    return std::move(*term_);
}

const Numeric* Value::numeric() const {
    if (read_ == Read::NotYet) {
        auto n = parse_numeric(term());
        // A failed parse is remembered too, so it is not repeated.
        read_ = n ? Read::Number : Read::NotNumber;
        if (n) {
            number_ = *n;
        }
    }
    return read_ == Read::Number ? &number_ : nullptr;
}

}  // namespace sparql
