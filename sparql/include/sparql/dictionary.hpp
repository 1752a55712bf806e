#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sparql/term.hpp"

namespace sparql {

// Dense integer id of a term. Zero means "no term" (an unbound variable, or the default graph).
using TermId = std::uint32_t;
inline constexpr TermId NO_TERM = 0;
// Ids from here on are left to terms made while a query runs; a store holds fewer terms.
inline constexpr TermId MAX_STORED_TERMS = 0x7FFFFFFFu;

// Interns terms: each distinct term gets one id, counted up from 1. Look-ups hash an encoded key with
// a per-process seed (the texts come from outside) in an open-addressing table.
class Dictionary {
public:
    Dictionary();
    // Throws StoreError when the store would exceed MAX_STORED_TERMS terms.
    TermId intern(const Term& term);
    TermId intern(Term&& term);
    // Interns the term with these parts without building a Term first, so a term already held costs
    // no allocation. The parts follow the Term factories: a datatype of xsd:string makes a simple
    // literal, a language tag is kept in lower case, and a language tag wins over a datatype. Only
    // literals carry a datatype or language; for IRIs and blank nodes they are ignored.
    TermId intern(TermKind kind, std::string_view value, std::string_view datatype = {},
                  std::string_view language = {});
    // Interns term `id` of `other` (another dictionary of this process, so hashed alike) without
    // hashing it again.
    TermId take_from(const Dictionary& other, TermId id);
    std::optional<TermId> find(const Term& term) const;
    const Term& term(TermId id) const { return terms_[id]; }
    std::size_t size() const { return terms_.size() - 1; }

private:
    // A term's parts, normalised as in Term.
    struct Parts {
        TermKind kind;
        std::string_view value;
        std::string_view datatype;
        std::string_view language;
    };
    static Parts parts_of(const Term& term) {
        return Parts{term.kind(), term.value(), term.datatype(), term.language()};
    }
    // Slot of the term with `parts` in the table: either holding its id or empty.
    std::size_t probe(const Parts& parts, std::uint64_t hash) const;
    template <typename T>
    TermId insert(T&& term);
    // Stores a term not yet held, into the empty `slot` found for `hash`.
    template <typename T>
    TermId add(T&& term, std::uint64_t hash, std::size_t slot);
    void grow();

    std::vector<Term> terms_;
    std::vector<std::uint64_t> hashes_;  // hash of each term
    std::vector<TermId> table_;          // open addressing; NO_TERM marks an empty slot
};

}  // namespace sparql
