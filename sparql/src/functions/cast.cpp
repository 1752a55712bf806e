#include <cmath>
#include <cstdio>

#include "functions/datetime.hpp"
#include "functions/function_context.hpp"
#include "functions/numeric.hpp"
#include "functions/value.hpp"

namespace sparql {
namespace {

std::string xsd(std::string_view local) { return std::string(kXsd) + std::string(local); }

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
    if (t.datatype() == kXsdBoolean || t.datatype().empty()) {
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
    return number_is_true(*n);
}

// The numeric value of a cast's argument: a number, a boolean, or a string in the target's lexical space.
std::optional<Numeric> number_of(const Term& t, std::string_view target_local) {
    if (t.datatype() == kXsdBoolean) {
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

// printf's "%g" text in its fixed style, for a number whose exponent lies between -4 and its number
// of digits: the point moved, the fraction without trailing zeros.
std::string fixed_text(const ScientificText& scientific) {
    std::string digits;
    for (char c : scientific.mantissa()) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    const int exponent = scientific.exponent();
    std::string text = scientific.text[0] == '-' ? "-" : "";
    std::string fraction;
    if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        text += digits.substr(0, whole);
        fraction = digits.substr(whole);
    } else {
        text += '0';
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += '.' + fraction;
    }
    return text;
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
    } else if (a == 0 || (a >= 1e-6L && a < 1e6L)) {  // never NaN or an infinity
        // The fewest digits that read back, written as "%g" writes them: fixed unless the exponent
        // is below -4 or not below the number of digits.
        const ScientificText scientific = shortest_scientific(
            static_cast<double>(n.real), n.type == NumType::Float ? ReadBack::Float : ReadBack::Double);
        if (scientific.exponent() < -4 || scientific.exponent() >= scientific.digits()) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.7Lf", n.real);
            text = buf;
        } else {
            text = fixed_text(scientific);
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

// A number cast to the numeric type of XSD name `local`; nothing when it has no value there.
std::optional<Value> number_cast(std::string_view local, Numeric n) {
    if (local == "integer") {
        if (n.type != NumType::Integer) {
            if (std::isnan(n.real) || std::isinf(n.real) || std::fabs(n.real) > 9.2e18L) {
                return std::nullopt;
            }
            n.integer = static_cast<std::int64_t>(std::trunc(n.real));
            n.type = NumType::Integer;
        }
        return Value::number(n);
    }
    Numeric out;
    out.real = n.as_real();
    if (local == "decimal") {
        if (std::isnan(out.real) || std::isinf(out.real)) {
            return std::nullopt;
        }
        out.type = NumType::Decimal;
        return Value::number(out);
    }
    if (local == "float" || local == "double") {
        out.type = local == "float" ? NumType::Float : NumType::Double;
        return Value::number(out);
    }
    return std::nullopt;
}

// A term cast to the type of XSD name `local`; nothing when the cast fails.
std::optional<Value> term_cast(std::string_view local, const Term& value) {
    if (value.is_blank() || !value.language().empty()) {
        return std::nullopt;
    }
    if (local == "string") {
        if (auto n = parse_numeric(value)) {
            return Term::literal(canonical_string(*n));
        }
        if (value.datatype() == kXsdBoolean) {
            if (auto b = boolean_of(value)) {
                return Term::literal(*b ? "true" : "false");
            }
        }
        return Term::literal(value.value());
    }
    if (value.is_iri()) {
        return std::nullopt;
    }
    const bool known_source = value.datatype().empty() || value.datatype() == kXsdBoolean ||
                              value.datatype() == kXsdDateTime || is_numeric_datatype(value.datatype());
    if (!known_source) {
        return std::nullopt;
    }
    if (local == "boolean") {
        if (value.datatype() == kXsdDateTime) {
            return std::nullopt;
        }
        auto b = boolean_of(value);
        if (!b) {
            return std::nullopt;
        }
        return Term::typed(*b ? "true" : "false", std::string(kXsdBoolean));
    }
    if (local == "dateTime") {
        if (!value.datatype().empty() && value.datatype() != kXsdDateTime) {
            return std::nullopt;
        }
        Term t = Term::typed(std::string(trimmed(value.value())), std::string(kXsdDateTime));
        if (!parse_datetime(t)) {
            return std::nullopt;
        }
        return t;
    }
    if (value.datatype() == kXsdDateTime) {
        return std::nullopt;
    }
    auto n = number_of(value, local);
    if (!n) {
        return std::nullopt;
    }
    return number_cast(local, *n);
}

}  // namespace

bool is_cast_function(std::string_view iri) {
    static constexpr std::string_view names[] = {"string", "boolean", "integer", "decimal",
                                                 "float",  "double",  "dateTime"};
    if (iri.substr(0, kXsd.size()) != kXsd) {
        return false;
    }
    for (std::string_view n : names) {
        if (iri.substr(kXsd.size()) == n) {
            return true;
        }
    }
    return false;
}

std::optional<Value> cast_value(std::string_view datatype, const Value& value) {
    const std::string_view local = datatype.substr(kXsd.size());
    // A number, or a numeric literal read once: cast from its value, as its literal would be.
    if (const Numeric* n = value.numeric()) {
        if (local == "string") {
            return Value(Term::literal(canonical_string(*n)));
        }
        if (local == "boolean") {
            return Value(Term::typed(number_is_true(*n) ? "true" : "false", std::string(kXsdBoolean)));
        }
        if (local == "dateTime") {
            return std::nullopt;
        }
        return number_cast(local, *n);
    }
    return term_cast(local, value.term());
}

}  // namespace sparql
