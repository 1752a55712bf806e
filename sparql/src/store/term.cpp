/*
 * Builds RDF terms in one stored form, prints them in N-Triples style and hashes them. The
 * factories move their text in without checking it; the typed and language forms start from a
 * plain literal and then fill in one more field. Printing and the effective datatype both read
 * those fields, where an empty string means not set.
 */
#include "sparql/term.hpp"

#include <functional>

namespace sparql {

Term Term::iri(std::string value) {
    Term t;
    t.kind_ = TermKind::Iri;
    t.value_ = std::move(value);
    return t;
}

Term Term::blank(std::string label) {
    Term t;
    t.kind_ = TermKind::Blank;
    t.value_ = std::move(label);
    return t;
}

Term Term::literal(std::string lexical) {
    Term t;
    t.kind_ = TermKind::Literal;
    t.value_ = std::move(lexical);
    return t;
}

Term Term::typed(std::string lexical, std::string datatype) {
    Term t = literal(std::move(lexical));
    // An explicit xsd:string is left out, so such a literal gets the same fields as one built by
    // literal().
    if (datatype != kXsdString) {
        t.datatype_ = std::move(datatype);
    }
    return t;
}

Term Term::lang(std::string lexical, std::string language) {
    Term t = literal(std::move(lexical));
    // Language tags compare without regard to case; keep one spelling.
    for (char& c : language) {
        // Only ASCII letters change: "en-GB" becomes "en-gb".
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    t.language_ = std::move(language);
    return t;
}

std::string_view Term::effective_datatype() const {
    if (!datatype_.empty()) {
        return datatype_;
    }
    return language_.empty() ? kXsdString : kRdfLangString;
}

static void escape_into(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
}

std::string Term::to_string() const {
    std::string out;
    switch (kind_) {
        case TermKind::Iri: return "<" + value_ + ">";
        case TermKind::Blank: return "_:" + value_;
        case TermKind::Literal:
            out += '"';
            escape_into(out, value_);
            out += '"';
            // A language tag wins over a datatype, and a plain literal prints with no suffix.
            if (!language_.empty()) {
                out += "@" + language_;
            } else if (!datatype_.empty()) {
                out += "^^<" + datatype_ + ">";
            }
            return out;
    }
    return out;
}

std::size_t TermHash::operator()(const Term& term) const {
    std::size_t h = std::hash<std::string>{}(term.value());
    // The different multipliers keep an equal datatype and language, such as two empty ones, from
    // cancelling out under XOR.
    h ^= std::hash<std::string>{}(term.datatype()) * 31 + static_cast<std::size_t>(term.kind());
    h ^= std::hash<std::string>{}(term.language()) * 131;
    return h;
}

}  // namespace sparql
