/*
 * Decides how two terms or values relate under the query operators, how they sort, and whether one
 * counts as true. The operators go through classify, which parses the text as well as reading the
 * datatype, so the code after it may dereference the parsers' results unchecked. Sorting takes
 * another path: it must place each pair, so it parses for itself and falls back on text. The
 * overloads on Value compare two numbers directly and hand other pairs to the overloads on Term.
 */
#include "functions/compare.hpp"

#include <cmath>

#include "functions/datetime.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

enum class ValueClass { Numeric, String, LangString, Boolean, DateTime, Date, Other, Iri, Blank };

std::optional<bool> parse_boolean(const Term& t) {
    if (t.value() == "true" || t.value() == "1") {
        return true;
    }
    if (t.value() == "false" || t.value() == "0") {
        return false;
    }
    return std::nullopt;
}

// A result of Numeric, Boolean, DateTime or Date promises that the matching parser succeeds on the
// same term; a literal whose text fails to parse becomes Other. The language is tested before the
// empty datatype, or a tagged literal without datatype would count as a plain String.
ValueClass classify(const Term& t) {
    if (t.is_iri()) {
        return ValueClass::Iri;
    }
    if (t.is_blank()) {
        return ValueClass::Blank;
    }
    if (!t.language().empty()) {
        return ValueClass::LangString;
    }
    if (t.datatype().empty()) {
        return ValueClass::String;
    }
    if (is_numeric_datatype(t.datatype())) {
        return parse_numeric(t) ? ValueClass::Numeric : ValueClass::Other;
    }
    if (t.datatype() == kXsdBoolean) {
        return parse_boolean(t) ? ValueClass::Boolean : ValueClass::Other;
    }
    if (t.datatype() == kXsdDateTime) {
        return parse_datetime(t) ? ValueClass::DateTime : ValueClass::Other;
    }
    if (t.datatype() == kXsdDate) {
        return parse_date(t) ? ValueClass::Date : ValueClass::Other;
    }
    return ValueClass::Other;
}

bool is_nan(const Numeric& n) { return n.type != NumType::Integer && std::isnan(n.real); }

// Whether two numbers of canonical literals have one literal: one type, and one value with one sign.
bool same_canonical_literal(const Numeric& x, const Numeric& y) {
    if (x.type != y.type) {
        return false;
    }
    if (x.type == NumType::Integer) {
        return x.integer == y.integer;
    }
    if (is_nan(x) || is_nan(y)) {
        return is_nan(x) && is_nan(y);
    }
    // Zero and negative zero are equal under ==, yet as doubles they are written 0.0E0 and -0.0E0,
    // so the signs must agree too.
    return x.real == y.real && std::signbit(x.real) == std::signbit(y.real);
}

// Compares two instants. When only one carries a timezone, the other may lie anywhere within 14 hours
// of UTC; inside that window the order is unknown.
std::optional<int> temporal_compare(const DateTime& a, const DateTime& b) {
    const long double x = a.epoch_seconds();
    const long double y = b.epoch_seconds();
    // Midnight without a timezone against 15:00:00Z of the same day is 54000 seconds apart, beyond
    // the window of 50400, so the result is -1. Against 14:00:00Z the gap is exactly 50400 and the
    // order stays unknown.
    if (a.has_timezone != b.has_timezone) {
        constexpr long double window = 14 * 3600;
        if (x + window < y) {
            return -1;
        }
        if (x > y + window) {
            return 1;
        }
        return std::nullopt;
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

// Compares two terms of one temporal class, DateTime or Date (which classify found them to parse as).
std::optional<int> temporal_compare(ValueClass temporal, const Term& a, const Term& b) {
    const auto parse = temporal == ValueClass::Date ? parse_date : parse_datetime;
    return temporal_compare(*parse(a), *parse(b));
}

}  // namespace

std::optional<bool> values_equal(const Term& a, const Term& b) {
    const ValueClass ca = classify(a);
    const ValueClass cb = classify(b);
    if (ca == cb) {
        switch (ca) {
            // NaN makes compare_numeric return nothing, which becomes false here and not an error,
            // even when both sides are the same NaN term.
            case ValueClass::Numeric: {
                auto c = compare_numeric(*parse_numeric(a), *parse_numeric(b));
                return c && *c == 0;
            }
            case ValueClass::String: return a.value() == b.value();
            case ValueClass::LangString: return a.value() == b.value() && a.language() == b.language();
            case ValueClass::Boolean: return *parse_boolean(a) == *parse_boolean(b);
            case ValueClass::DateTime:
            case ValueClass::Date: {
                auto c = temporal_compare(ca, a, b);
                if (!c) {
                    return std::nullopt;
                }
                return *c == 0;
            }
            case ValueClass::Iri:
            case ValueClass::Blank: return a == b;
            // The same term twice is equal whatever its datatype means, but two different terms
            // might still denote one value, so the answer stays open.
            case ValueClass::Other:
                if (a == b) {
                    return true;
                }
                return std::nullopt;
        }
    }
    if (a == b) {
        return true;
    }
    // Must come before the test for Other: a tagged literal against a literal of unknown datatype
    // is unequal, not an error.
    if (ca == ValueClass::LangString || cb == ValueClass::LangString) {
        return false;
    }
    if (ca == ValueClass::Other || cb == ValueClass::Other) {
        if (a.is_literal() && b.is_literal()) {
            return std::nullopt;
        }
    }
    return false;
}

// Terms of different classes have no order. Neither have IRIs, blank nodes, tagged strings and
// Other, which reach the default branch even when both terms are the same.
std::optional<Order> values_compare(const Term& a, const Term& b) {
    const ValueClass ca = classify(a);
    const ValueClass cb = classify(b);
    if (ca != cb) {
        return std::nullopt;
    }
    auto three = [](auto x, auto y) { return x < y ? Order::Less : y < x ? Order::Greater : Order::Equal; };
    switch (ca) {
        case ValueClass::Numeric: {
            auto c = compare_numeric(*parse_numeric(a), *parse_numeric(b));
            // NaN gives Unordered, which is an answer, so a caller can tell it from the empty
            // result of a type error.
            if (!c) {
                return Order::Unordered;
            }
            // The cast relies on compare_numeric returning exactly -1, 0 or 1, the numbers behind
            // Less, Equal and Greater.
            return static_cast<Order>(*c);
        }
        case ValueClass::String: return three(a.value(), b.value());
        case ValueClass::Boolean: return three(*parse_boolean(a), *parse_boolean(b));
        case ValueClass::DateTime:
        case ValueClass::Date: {
            auto c = temporal_compare(ca, a, b);
            if (!c) {
                return std::nullopt;
            }
            return static_cast<Order>(*c);
        }
        default: return std::nullopt;
    }
}

// Only the sign of the result carries meaning. Two unbound operands return 0 at the rank test,
// before either pointer is dereferenced.
int order_compare(const Term* a, const Term* b) {
    auto rank = [](const Term* t) {
        if (t == nullptr) {
            return 0;
        }
        switch (t->kind()) {
            case TermKind::Blank: return 1;
            case TermKind::Iri: return 2;
            case TermKind::Literal: return 3;
        }
        return 0;
    };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb || ra == 0) {
        return ra - rb;
    }
    if (ra != 3) {
        return a->value().compare(b->value());
    }
    // Literals: numbers by value, then date-times by instant, then everything else by text. Each group
    // is ordered totally (ties broken by the lexical form and datatype), so sorting is well defined.
    const auto na = parse_numeric(*a);
    const auto nb = parse_numeric(*b);
    const auto da = na ? std::nullopt : parse_datetime(*a);
    const auto db = nb ? std::nullopt : parse_datetime(*b);
    const int ga = na ? 0 : da ? 1 : 2;
    const int gb = nb ? 0 : db ? 1 : 2;
    if (ga != gb) {
        return ga - gb;
    }
    if (ga == 0) {
        const long double x = na->as_real();
        const long double y = nb->as_real();
        const bool xnan = x != x;
        const bool ynan = y != y;
        // NaN sorts before the other numbers, and two NaNs go on to the tie-breaks. Without this
        // step NaN would tie with every number by value, and a sort would have no consistent
        // order.
        if (xnan != ynan) {
            return xnan ? -1 : 1;
        }
        if (!xnan) {
            if (auto c = compare_numeric(*na, *nb); c && *c != 0) {
                return *c;
            }
        }
    } else if (ga == 1) {
        const long double x = da->epoch_seconds();
        const long double y = db->epoch_seconds();
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // Integers "1" and "01" are equal in value and part here: "01" comes first by text.
    if (a->value() != b->value()) {
        return a->value() < b->value() ? -1 : 1;
    }
    if (a->datatype() != b->datatype()) {
        return a->datatype() < b->datatype() ? -1 : 1;
    }
    return a->language().compare(b->language());
}

// An ill-formed boolean or number counts as false and not as an error, so "abc" typed as an
// integer gives false. Date-times, tagged strings, IRIs and blank nodes give nothing.
std::optional<bool> effective_boolean(const Term& t) {
    if (!t.is_literal()) {
        return std::nullopt;
    }
    if (t.datatype() == kXsdBoolean) {
        auto b = parse_boolean(t);
        return b.value_or(false);
    }
    if (t.datatype().empty() && t.language().empty()) {
        return !t.value().empty();
    }
    if (is_numeric_datatype(t.datatype())) {
        auto n = parse_numeric(t);
        return n && number_is_true(*n);
    }
    return std::nullopt;
}

std::optional<bool> values_equal(const Value& a, const Value& b) {
    const Numeric* x = a.numeric();
    const Numeric* y = x == nullptr ? nullptr : b.numeric();
    if (x != nullptr && y != nullptr) {
        auto c = compare_numeric(*x, *y);
        return c && *c == 0;
    }
    return values_equal(a.term(), b.term());
}

std::optional<Order> values_compare(const Value& a, const Value& b) {
    const Numeric* x = a.numeric();
    const Numeric* y = x == nullptr ? nullptr : b.numeric();
    if (x != nullptr && y != nullptr) {
        auto c = compare_numeric(*x, *y);
        return c ? static_cast<Order>(*c) : Order::Unordered;
    }
    return values_compare(a.term(), b.term());
}

int order_compare(const Value* a, const Value* b) {
    const Numeric* x = a == nullptr ? nullptr : a->numeric();
    const Numeric* y = x == nullptr || b == nullptr ? nullptr : b->numeric();
    if (x != nullptr && y != nullptr) {
        // As for terms: NaN first, then by value; equal numbers by their literals.
        const bool xnan = is_nan(*x);
        if (xnan != is_nan(*y)) {
            return xnan ? -1 : 1;
        }
        if (!xnan) {
            if (auto c = compare_numeric(*x, *y); c && *c != 0) {
                return *c;
            }
        }
        // Equal numbers with the same canonical literal are settled without building text. Integer
        // 1 and decimal 1.0 differ in type, so they go on to their terms, where "1" sorts before
        // "1.0".
        if (a->canonical_number() && b->canonical_number() && same_canonical_literal(*x, *y)) {
            return 0;
        }
    }
    return order_compare(a == nullptr ? nullptr : &a->term(), b == nullptr ? nullptr : &b->term());
}

std::optional<bool> effective_boolean(const Value& value) {
    if (value.canonical_number()) {
        return number_is_true(*value.numeric());
    }
    return effective_boolean(value.term());
}

}  // namespace sparql
