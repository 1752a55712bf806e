#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sparql {

inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
inline constexpr std::string_view kXsdString = "http://www.w3.org/2001/XMLSchema#string";
inline constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";
inline constexpr std::string_view kXsdDecimal = "http://www.w3.org/2001/XMLSchema#decimal";
inline constexpr std::string_view kXsdFloat = "http://www.w3.org/2001/XMLSchema#float";
inline constexpr std::string_view kXsdDouble = "http://www.w3.org/2001/XMLSchema#double";
inline constexpr std::string_view kXsdBoolean = "http://www.w3.org/2001/XMLSchema#boolean";
inline constexpr std::string_view kXsdDateTime = "http://www.w3.org/2001/XMLSchema#dateTime";
inline constexpr std::string_view kXsdDate = "http://www.w3.org/2001/XMLSchema#date";
inline constexpr std::string_view kXsdDayTimeDuration = "http://www.w3.org/2001/XMLSchema#dayTimeDuration";
inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
inline constexpr std::string_view kRdfLangString = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString";

enum class TermKind : std::uint8_t { Iri, Blank, Literal };

// One RDF term. A simple literal has an empty datatype and language; a literal typed xsd:string is
// stored as a simple literal, since RDF 1.1 makes the two the same term.
class Term {
public:
    Term() = default;

    static Term iri(std::string value);
    static Term blank(std::string label);
    static Term literal(std::string lexical);
    static Term typed(std::string lexical, std::string datatype);
    static Term lang(std::string lexical, std::string language);

    TermKind kind() const { return kind_; }
    bool is_iri() const { return kind_ == TermKind::Iri; }
    bool is_blank() const { return kind_ == TermKind::Blank; }
    bool is_literal() const { return kind_ == TermKind::Literal; }
    // IRI text, blank node label (without "_:") or lexical form.
    const std::string& value() const { return value_; }
    // Datatype IRI of a typed literal; empty for simple and language-tagged literals.
    const std::string& datatype() const { return datatype_; }
    // The datatype as RDF 1.1 defines it: xsd:string, rdf:langString or the datatype.
    std::string_view effective_datatype() const;
    const std::string& language() const { return language_; }
    bool is_simple() const { return is_literal() && datatype_.empty() && language_.empty(); }

    // N-Triples-like text, for messages and test output.
    std::string to_string() const;

    friend bool operator==(const Term&, const Term&) = default;

private:
    TermKind kind_ = TermKind::Iri;
    std::string value_;
    std::string datatype_;
    std::string language_;
};

struct TermHash {
    std::size_t operator()(const Term& term) const;
};

}  // namespace sparql
