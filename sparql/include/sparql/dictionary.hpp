#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
  std::optional<TermId> find(const Term& term) const;
  const Term& term(TermId id) const { return terms_[id]; }
  std::size_t size() const { return terms_.size() - 1; }

private:
  // Slot of `term` in the table: either holding its id or empty.
  std::size_t probe(const Term& term, std::uint64_t hash) const;
  template <typename T>
  TermId insert(T&& term);
  void grow();

  std::vector<Term> terms_;
  std::vector<std::uint64_t> hashes_;  // hash of each term
  std::vector<TermId> table_;          // open addressing; NO_TERM marks an empty slot
};

}  // namespace sparql
