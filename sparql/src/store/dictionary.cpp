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

std::uint64_t hash_parts(TermKind kind, std::string_view value, std::string_view datatype, std::string_view language) {
    std::uint64_t h = hash_key(value) ^ static_cast<std::uint64_t>(kind);
    if (!datatype.empty()) {
        h = mix(h ^ hash_key(datatype), 0x9E3779B97F4A7C15ULL);
    }
    if (!language.empty()) {
        h = mix(h ^ hash_key(language), 0xC2B2AE3D27D4EB4FULL);
    }
    return h;
}

bool has_upper(std::string_view s) {
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

constexpr std::size_t INITIAL_TABLE = 1024;

}  // namespace

Dictionary::Dictionary() : terms_(1), hashes_{0}, table_(INITIAL_TABLE, NO_TERM) {}

std::size_t Dictionary::probe(const Parts& parts, std::uint64_t hash) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (true) {
        const TermId id = table_[slot];
        if (id == NO_TERM) {
            return slot;
        }
        if (hashes_[id] == hash) {
            const Term& held = terms_[id];
            if (held.kind() == parts.kind && held.value() == parts.value && held.datatype() == parts.datatype &&
                held.language() == parts.language) {
                return slot;
            }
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

TermId Dictionary::intern(TermKind kind, std::string_view value, std::string_view datatype, std::string_view language) {
    std::string lowered;
    if (kind != TermKind::Literal) {
        datatype = {};
        language = {};
    } else if (!language.empty()) {
        datatype = {};
        if (has_upper(language)) {
            lowered = Term::lang(std::string(), std::string(language)).language();
            language = lowered;
        }
    } else if (datatype == XSD_STRING) {
        datatype = {};
    }
    const Parts parts{kind, value, datatype, language};
    const std::uint64_t hash = hash_parts(kind, value, datatype, language);
    const std::size_t slot = probe(parts, hash);
    if (table_[slot] != NO_TERM) {
        return table_[slot];
    }
    Term term;
    switch (kind) {
        case TermKind::Iri: term = Term::iri(std::string(value)); break;
        case TermKind::Blank: term = Term::blank(std::string(value)); break;
        case TermKind::Literal:
            if (!language.empty()) {
                term = Term::lang(std::string(value), std::string(language));
            } else if (!datatype.empty()) {
                term = Term::typed(std::string(value), std::string(datatype));
            } else {
                term = Term::literal(std::string(value));
            }
            break;
    }
    return add(std::move(term), hash, slot);
}

template <typename T>
TermId Dictionary::insert(T&& term) {
    const Parts parts = parts_of(term);
    const std::uint64_t hash = hash_parts(parts.kind, parts.value, parts.datatype, parts.language);
    const std::size_t slot = probe(parts, hash);
    if (table_[slot] != NO_TERM) {
        return table_[slot];
    }
    return add(std::forward<T>(term), hash, slot);
}

template <typename T>
TermId Dictionary::add(T&& term, std::uint64_t hash, std::size_t slot) {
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

TermId Dictionary::take_from(const Dictionary& other, TermId id) {
    const Term& term = other.terms_[id];
    const std::uint64_t hash = other.hashes_[id];
    const std::size_t slot = probe(parts_of(term), hash);
    if (table_[slot] != NO_TERM) {
        return table_[slot];
    }
    // Copied, not moved: the copy is made by this thread's allocator, next to the other terms here,
    // while `other`'s memory goes back whole to where it came from.
    return add(term, hash, slot);
}

std::optional<TermId> Dictionary::find(const Term& term) const {
    const Parts parts = parts_of(term);
    const std::size_t slot = probe(parts, hash_parts(parts.kind, parts.value, parts.datatype, parts.language));
    if (table_[slot] == NO_TERM) {
        return std::nullopt;
    }
    return table_[slot];
}

}  // namespace sparql
