#include "sparql/dictionary.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "sparql/error.hpp"
#include <random>

namespace sparql {
namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ULL;
  }();
  return seed;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Seeded hash over 8-byte words.
std::uint64_t hash_key(std::string_view s) {
  std::uint64_t h = process_seed() ^ (s.size() * 0xA0761D6478BD642FULL);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix(h ^ w, 0xE7037ED1A0B428DBULL);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  return mix(h ^ tail, 0x8EBC6AF09C88C6E3ULL) ^ (h >> 29);
}

std::uint64_t hash_term(const Term& t) {
  std::uint64_t h = hash_key(t.value()) ^ static_cast<std::uint64_t>(t.kind());
  if (!t.datatype().empty()) {
    h = mix(h ^ hash_key(t.datatype()), 0x9E3779B97F4A7C15ULL);
  }
  if (!t.language().empty()) {
    h = mix(h ^ hash_key(t.language()), 0xC2B2AE3D27D4EB4FULL);
  }
  return h;
}

constexpr std::size_t INITIAL_TABLE = 1024;

}  // namespace

Dictionary::Dictionary() : terms_(1), hashes_{0}, table_(INITIAL_TABLE, NO_TERM) {}

std::size_t Dictionary::probe(const Term& term, std::uint64_t hash) const {
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const TermId id = table_[slot];
    if (id == NO_TERM || (hashes_[id] == hash && terms_[id] == term)) {
      return slot;
    }
    slot = (slot + 1) & mask;
  }
}

void Dictionary::grow() {
  std::vector<TermId> bigger(table_.size() * 2, NO_TERM);
  const std::size_t mask = bigger.size() - 1;
  for (TermId id = 1; id < terms_.size(); ++id) {
    std::size_t slot = static_cast<std::size_t>(hashes_[id]) & mask;
    while (bigger[slot] != NO_TERM) {
      slot = (slot + 1) & mask;
    }
    bigger[slot] = id;
  }
  table_ = std::move(bigger);
}

TermId Dictionary::intern(const Term& term) { return insert(term); }
TermId Dictionary::intern(Term&& term) { return insert(std::move(term)); }

template <typename T>
TermId Dictionary::insert(T&& term) {
  const std::uint64_t hash = hash_term(term);
  const std::size_t slot = probe(term, hash);
  if (table_[slot] != NO_TERM) {
    return table_[slot];
  }
  if (terms_.size() >= MAX_STORED_TERMS) {
    throw StoreError("too many distinct terms (more than " + std::to_string(MAX_STORED_TERMS) + ")");
  }
  const auto id = static_cast<TermId>(terms_.size());
  terms_.push_back(std::forward<T>(term));
  hashes_.push_back(hash);
  table_[slot] = id;
  if (terms_.size() * 2 > table_.size()) {
    grow();
  }
  return id;
}

std::optional<TermId> Dictionary::find(const Term& term) const {
  const std::size_t slot = probe(term, hash_term(term));
  if (table_[slot] == NO_TERM) {
    return std::nullopt;
  }
  return table_[slot];
}

}  // namespace sparql
