#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sparql/term.hpp"

namespace sparql {

// Dense integer id of a term. Zero means "no term" (an unbound variable, or the default graph).
using TermId = std::uint32_t;
inline constexpr TermId kNoTerm = 0;
// Ids from here on are left to terms made while a query runs; a store holds fewer terms.
inline constexpr TermId kMaxStoredTerms = 0x7FFFFFFFu;

// Interns terms: each distinct term gets one id, counted up from 1. Look-ups hash an encoded key with
// a per-process seed (the texts come from outside) in an open-addressing table.
//
// The texts live in an arena of large blocks (no allocation per term) and each term is one 16-byte
// entry naming its text, kind and datatype or language tag; the few distinct datatypes and language
// tags are themselves kept once, and an IRI "urn:uuid:" + lower-case UUID takes 16 bytes of text.
// `term(id)` builds the Term on demand.
//
// Its own table, not the dataset's (pelmost's mRID table) or the rules' view tables: a term's id
// is its position (dense from 1, what the store's quads hold), a key is a term's parts compared
// with a packed entry (no key text is built for a look-up), and the index is kept dense (slots of
// an id and a 32-bit hash, filled to three quarters, growing without reading a key), which a
// store of tens of millions of terms needs. The view tables' index has the same slot layout at
// half load with a side list of hashes; the mRID table copies each key into a node of its own.
class Dictionary {
public:
    Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

    // Throws StoreError when the store would exceed kMaxStoredTerms terms.
    TermId intern(const Term& term);
    // Interns the term with these parts without building a Term first, so a term already held costs
    // no allocation. The parts follow the Term factories: a datatype of xsd:string makes a simple
    // literal, a language tag is kept in lower case, and a language tag wins over a datatype. Only
    // literals carry a datatype or language; for IRIs and blank nodes they are ignored.
    TermId intern(TermKind kind, std::string_view value, std::string_view datatype = {},
                  std::string_view language = {});
    // Interns term `id` of `other` (another dictionary of this process, so hashed alike).
    TermId take_from(const Dictionary& other, TermId id);
    // Interns every term of `other` in its order; the result maps each of its ids to the id here
    // (kNoTerm to kNoTerm). Look-ups run ahead of the insertions, so that many table reads are
    // under way at once.
    std::vector<TermId> take_all_from(const Dictionary& other);
    std::optional<TermId> find(const Term& term) const;
    // The term with this id (kNoTerm gives an IRI with empty text, as Term() is).
    Term term(TermId id) const;
    TermKind kind(TermId id) const { return static_cast<TermKind>(entries_[id].tag & kKindMask); }
    std::size_t size() const { return entries_.size() - 1; }
    // Gives back spare capacity of the growing vectors, once no more terms come.
    void shrink_to_fit();

    // Length of an IRI "urn:uuid:" and a UUID.
    static constexpr std::size_t kUuidIriSize = 45;

private:
    // A term's parts, normalised as in Term.
    struct Parts {
        TermKind kind;
        std::string_view value;
        std::string_view datatype;
        std::string_view language;
    };
    // One stored term: its text in the arena and its length; `tag` holds the kind (low two bits),
    // bit 2 and the extra text's index + 1 (the rest; 0: none). For a literal, bit 2 says that the
    // extra text is a language tag; for an IRI, that its text is a UUID IRI kept as the UUID's 16
    // bytes (the length stays the text's).
    struct Entry {
        const char* text;
        std::uint32_t size;
        std::uint32_t tag;
    };
    static constexpr std::uint32_t kKindMask = 3;
    static constexpr std::uint32_t kLanguageBit = 4;
    static constexpr std::uint32_t kPackedUuidBit = 4;
    static constexpr int kExtraShift = 3;

    static Parts parts_of(const Term& term) {
        return Parts{term.kind(), term.value(), term.datatype(), term.language()};
    }
    // The parts of a stored term; the text of a packed UUID IRI is written to `buffer`.
    Parts parts_of(TermId id, char (&buffer)[kUuidIriSize]) const;
    bool holds(TermId id, const Parts& parts) const;
    // The table's hash of a term: the slot is found from its low bits, and the slot keeps it.
    static std::uint32_t table_hash(const Parts& parts);
    // Slot of the term with `parts` in the table: either holding its id or empty.
    std::size_t probe(const Parts& parts, std::uint32_t hash) const;
    // Stores a term not yet held, into the empty `slot` found for `hash`.
    TermId add(const Parts& parts, std::uint32_t hash, std::size_t slot);
    // A copy of `text` in the arena.
    const char* keep(std::string_view text);
    // Index + 1 of the datatype or language text, added when new.
    std::uint32_t extra_index(std::string_view text);
    void grow();

    std::vector<Entry> entries_;
    // Open addressing: a slot holds a term's id (low half; kNoTerm marks an empty slot) and its
    // hash (high half), so that other terms are passed over without reading their entries.
    std::vector<std::uint64_t> table_;
    std::vector<std::string_view> extras_;         // distinct datatypes and language tags, in the arena
    std::vector<std::uint32_t> extra_table_;       // open addressing over extras_ (index + 1; 0: empty)
    std::vector<std::unique_ptr<char[]>> blocks_;  // the arena
    char* free_ = nullptr;                         // unused tail of the current block
    std::size_t free_size_ = 0;
    std::size_t next_block_;  // size of the next ordinary block
};

}  // namespace sparql
