#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "functions/datetime.hpp"
#include "functions/function_context.hpp"
#include "functions/numeric.hpp"

namespace sparql {
namespace {

std::string xsd(std::string_view local) { return std::string(XSD) + std::string(local); }

std::string_view trimmed(const std::string& s) {
    std::string_view v = s;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) {
        v.remove_suffix(1);
    }
    return v;
}

std::optional<bool> boolean_of(const Term& t) {
    if (t.datatype() == XSD_BOOLEAN || t.datatype().empty()) {
        const std::string_view v = trimmed(t.value());
        if (v == "true" || v == "1") {
            return true;
        }
        if (v == "false" || v == "0") {
            return false;
        }
        return std::nullopt;
    }
    auto n = parse_numeric(t);
    if (!n) {
        return std::nullopt;
    }
    if (n->type == NumType::Integer) {
        return n->integer != 0;
    }
    return !(n->real == 0 || std::isnan(n->real));
}

// The numeric value of a cast's argument: a number, a boolean, or a string in the target's lexical space.
std::optional<Numeric> number_of(const Term& t, std::string_view target_local) {
    if (t.datatype() == XSD_BOOLEAN) {
        auto b = boolean_of(t);
        if (!b) {
            return std::nullopt;
        }
        Numeric n;
        n.integer = *b ? 1 : 0;
        return n;
    }
    if (t.datatype().empty()) {
        // Strings are read in the lexical space of the target type.
        return parse_numeric(Term::typed(std::string(trimmed(t.value())), xsd(target_local)));
    }
    return parse_numeric(t);
}

// The text XPath gives a number cast to a string: no exponent between 1e-6 and 1e6, no ".0" on whole
// numbers.
std::string canonical_string(const Numeric& n) {
    if (n.type == NumType::Integer) {
        return std::to_string(n.integer);
    }
    std::string text;
    const long double a = std::fabs(n.real);
    if (n.type == NumType::Decimal) {
        text = format_decimal(n.real);
    } else if (std::isnan(n.real) || std::isinf(n.real)) {
        return n.type == NumType::Float ? format_float(static_cast<float>(n.real))
                                        : format_double(static_cast<double>(n.real));
    } else if (a == 0 || (a >= 1e-6L && a < 1e6L)) {
        char buf[64];
        const int digits = n.type == NumType::Float ? 9 : 17;
        for (int p = 1; p <= digits; ++p) {
            std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(n.real));
            if (n.type == NumType::Float ? std::strtof(buf, nullptr) == static_cast<float>(n.real)
                                         : std::strtod(buf, nullptr) == static_cast<double>(n.real)) {
                break;
            }
        }
        text = buf;
        if (text.find('e') != std::string::npos) {
            std::snprintf(buf, sizeof buf, "%.7Lf", n.real);
            text = buf;
        }
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
    } else {
        return n.type == NumType::Float ? format_float(static_cast<float>(n.real))
                                        : format_double(static_cast<double>(n.real));
    }
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
        const bool dot = text.back() == '.';
        text.pop_back();
        if (dot) {
            break;
        }
    }
    return text;
}

}  // namespace

bool is_cast_function(std::string_view iri) {
    static constexpr std::string_view names[] = {"string", "boolean", "integer", "decimal",
                                                 "float",  "double",  "dateTime"};
    if (iri.substr(0, XSD.size()) != XSD) {
        return false;
    }
    for (std::string_view n : names) {
        if (iri.substr(XSD.size()) == n) {
            return true;
        }
    }
    return false;
}

std::optional<Term> cast_term(std::string_view datatype, const Term& value) {
    if (value.is_blank() || !value.language().empty()) {
        return std::nullopt;
    }
    const std::string_view local = datatype.substr(XSD.size());
    if (local == "string") {
        if (auto n = parse_numeric(value)) {
            return Term::literal(canonical_string(*n));
        }
        if (value.datatype() == XSD_BOOLEAN) {
            if (auto b = boolean_of(value)) {
                return Term::literal(*b ? "true" : "false");
            }
        }
        return Term::literal(value.value());
    }
    if (value.is_iri()) {
        return std::nullopt;
    }
    const bool known_source = value.datatype().empty() || value.datatype() == XSD_BOOLEAN ||
                              value.datatype() == XSD_DATETIME || is_numeric_datatype(value.datatype());
    if (!known_source) {
        return std::nullopt;
    }
    if (local == "boolean") {
        if (value.datatype() == XSD_DATETIME) {
            return std::nullopt;
        }
        auto b = boolean_of(value);
        if (!b) {
            return std::nullopt;
        }
        return Term::typed(*b ? "true" : "false", std::string(XSD_BOOLEAN));
    }
    if (local == "dateTime") {
        if (!value.datatype().empty() && value.datatype() != XSD_DATETIME) {
            return std::nullopt;
        }
        Term t = Term::typed(std::string(trimmed(value.value())), std::string(XSD_DATETIME));
        if (!parse_datetime(t)) {
            return std::nullopt;
        }
        return t;
    }
    if (value.datatype() == XSD_DATETIME) {
        return std::nullopt;
    }
    auto n = number_of(value, local);
    if (!n) {
        return std::nullopt;
    }
    if (local == "integer") {
        if (n->type != NumType::Integer) {
            if (std::isnan(n->real) || std::isinf(n->real) || std::fabs(n->real) > 9.2e18L) {
                return std::nullopt;
            }
            n->integer = static_cast<std::int64_t>(std::trunc(n->real));
            n->type = NumType::Integer;
        }
        return integer_term(n->integer);
    }
    if (local == "decimal") {
        const long double v = n->as_real();
        if (std::isnan(v) || std::isinf(v)) {
            return std::nullopt;
        }
        return decimal_term(v);
    }
    if (local == "float") {
        return Term::typed(format_float(static_cast<float>(n->as_real())), std::string(XSD_FLOAT));
    }
    if (local == "double") {
        return double_term(static_cast<double>(n->as_real()));
    }
    return std::nullopt;
}

}  // namespace sparql
