/*
 * Gives each distinct term an integer id, counted from 1, and turns ids back into terms. A term is
 * viewed as Parts, hashed to 32 bits and looked up by linear probing; on a miss, add copies its
 * text into arena blocks, appends an Entry and writes hash and id to the slot that probe returned.
 * Datatypes and language tags are interned in a table of their own, and the entry's tag carries
 * their index. A probe and its add belong together: an insertion between them could fill the slot
 * or replace the table.
 */
#include "sparql/dictionary.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "runtime/call.hpp"
#include "sparql/error.hpp"

namespace sparql {
namespace {

// Drawn once, at the first hash, and shared by the dictionaries of the process. Hashes therefore
// differ from run to run and cannot be stored for a later one.
std::uint64_t process_seed() {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ULL;
    }();
    return seed;
}

// The low bits of a product depend only on the low bits of its factors, so the high half is folded
// onto them.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Seeded hash over 8-byte words.
std::uint64_t hash_key(std::string_view s) {
    // The length is part of the start value because the tail is padded with zeros: "a" and "a"
    // plus a zero byte would otherwise hash alike.
    std::uint64_t h = process_seed() ^ (s.size() * 0xA0761D6478BD642FULL);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = mix(h ^ w, 0xE7037ED1A0B428DBULL);
    }
    std::uint64_t tail = 0;
    if (s.size() > i) {
        std::memcpy(&tail, s.data() + i, s.size() - i);
    }
    return mix(h ^ tail, 0x8EBC6AF09C88C6E3ULL) ^ (h >> 29);
}

// Datatype and language are mixed in with different multipliers, so the same text in one role or
// the other leads to different hashes. Empty parts are skipped, which leaves a plain term at one
// hash_key call.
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

// Lets intern keep the caller's language tag as it is, without building a Term, when it holds no
// ASCII capitals.
bool has_upper(std::string_view s) {
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

// Both initial table sizes are powers of two, and doubling keeps them so: the probing code uses
// size - 1 as a bit mask.
constexpr std::size_t kInitialTable = 1024;
// The table's slot is found from 32 bits of hash, so it has at most 2^32 slots.
constexpr std::size_t kMaxTable = std::size_t{1} << 32;
constexpr std::size_t kInitialExtraTable = 16;
// Arena blocks start small (a dictionary of a few terms costs little) and double up to this size;
// a text of more than a quarter of it gets a block of its own.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
// Most extra texts (datatypes and language tags) a dictionary holds; the entry tag has room for this.
constexpr std::size_t kMaxExtras = (std::size_t{1} << 29) - 2;

// An IRI "urn:uuid:" and a UUID in lower-case hex (the subject IRI of most objects) is kept as the
// UUID's 16 bytes.
constexpr std::string_view kUrnUuid = "urn:uuid:";
constexpr std::size_t kPackedUuid = 16;
// 9 characters of prefix and 36 of UUID (32 digits, 4 dashes) make 45.
static_assert(kUrnUuid.size() + 36 == Dictionary::kUuidIriSize);

bool is_dash(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Capitals give -1 on purpose: unpack_uuid writes lower case, so an IRI with capital digits would
// come back changed and has to stay as text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The 16 bytes of `iri` when it has that form; false otherwise.
bool pack_uuid(std::string_view iri, unsigned char (&out)[kPackedUuid]) {
    if (iri.size() != Dictionary::kUuidIriSize || !iri.starts_with(kUrnUuid)) {
        return false;
    }
    const std::string_view uuid = iri.substr(kUrnUuid.size());
    std::size_t byte = 0;
    for (std::size_t i = 0; i < uuid.size();) {
        if (is_dash(i)) {
            if (uuid[i] != '-') {
                return false;
            }
            ++i;
            continue;
        }
        // The digit runs between the dashes are 8, 4, 4, 4 and 12 long, all even, so a pair cannot
        // straddle a dash position and i + 1 stays below 36.
        const int high = hex_value(uuid[i]);
        const int low = hex_value(uuid[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The pair "3f" becomes 3 << 4 | 15 = 63.
        out[byte++] = static_cast<unsigned char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// Inverse of pack_uuid. Reads 16 bytes and writes 45 characters without a terminating zero, so
// `out` needs room for kUuidIriSize.
void unpack_uuid(const char* packed, char* out) {
    constexpr char kHex[] = "0123456789abcdef";
    std::memcpy(out, kUrnUuid.data(), kUrnUuid.size());
    char* to = out + kUrnUuid.size();
    for (std::size_t i = 0, byte = 0; i < 36;) {
        if (is_dash(i)) {
            to[i++] = '-';
            continue;
        }
        const auto b = static_cast<unsigned char>(packed[byte++]);
        to[i++] = kHex[b >> 4];
        to[i++] = kHex[b & 15];
    }
}

// Makes room for one more element, doubling the capacity when full.
template <typename T>
void make_room(std::vector<T>& v) {
    // After this call one push_back cannot allocate and so cannot fail for lack of memory. An
    // empty vector starts at 16 elements.
    if (v.size() == v.capacity()) {
        v.reserve(std::max<std::size_t>(16, v.capacity() * 2));
    }
}

}  // namespace

// Entry 0 is a placeholder that no table slot refers to; it makes the first real term's id 1, so
// that an id can index entries_ directly.
Dictionary::Dictionary()
    : entries_{Entry{"", 0, static_cast<std::uint32_t>(TermKind::Iri)}},
      table_(kInitialTable, kNoTerm),
      next_block_(kFirstBlock) {}

// A move hands over the arena blocks without relocating their bytes, so the text pointers in the
// entries and extras hold in the new owner.
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

// Copies text into the arena without a terminating zero; the caller records the length. The bytes
// stay at their address when blocks_ grows, which lets entries and extras point at them.
const char* Dictionary::keep(std::string_view text) {
    if (text.empty()) {
        return "";
    }
    // Above 262144 bytes a text gets a block of exactly its size. The current block and its free
    // space are left alone for later texts.
    if (text.size() > kLargestBlock / 4) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
        std::memcpy(blocks_.back().get(), text.data(), text.size());
        return blocks_.back().get();
    }
    if (text.size() > free_size_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(next_block_));
        free_ = blocks_.back().get();
        free_size_ = next_block_;
        next_block_ = std::min(next_block_ * 2, kLargestBlock);
    }
    char* out = free_;
    std::memcpy(out, text.data(), text.size());
    free_ += text.size();
    free_size_ -= text.size();
    return out;
}

// Finds or adds a datatype or language text and returns its index, counted from 1. Zero is kept
// for "none": it marks an empty slot here and a term without an extra in the entry's tag. The
// search ends at an empty slot, which exists because the table is at most half full.
std::uint32_t Dictionary::extra_index(std::string_view text) {
    if (!extra_table_.empty()) {
        const std::size_t mask = extra_table_.size() - 1;
        for (std::size_t slot = hash_key(text) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t index = extra_table_[slot];
            if (index == 0) {
                break;
            }
            if (extras_[index - 1] == text) {
                return index;
            }
        }
    }
    if (extras_.size() >= kMaxExtras) {
        throw StoreError("too many distinct datatypes and language tags (more than " + std::to_string(kMaxExtras) +
                         ")");
    }
    // The table doubles whenever it would fill past half.
    std::vector<std::uint32_t> bigger;
    // The first text creates 16 slots. With 8 texts held, the ninth gives (8 + 1) * 2 = 18 > 16,
    // so 32 slots are prepared.
    if ((extras_.size() + 1) * 2 > extra_table_.size()) {
        bigger.assign(std::max(kInitialExtraTable, extra_table_.size() * 2), 0);
    }
    // The new table, the room in extras_ and the copied text are all obtained before extras_ gains
    // an element, so a failed allocation leaves no text without a table slot.
    make_room(extras_);
    const char* kept = keep(text);
    extras_.push_back(std::string_view(kept, text.size()));
    // Takes the first empty slot without comparing texts, so the index must not be in the table
    // yet.
    auto place = [this](std::vector<std::uint32_t>& table, std::uint32_t index) {
        const std::size_t mask = table.size() - 1;
        std::size_t slot = hash_key(extras_[index - 1]) & mask;
        while (table[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        table[slot] = index;
    };
    if (!bigger.empty()) {
        // Stops short of the newest text, which is placed below whether or not the table was
        // replaced.
        for (std::uint32_t i = 1; i < extras_.size(); ++i) {
            place(bigger, i);
        }
        extra_table_ = std::move(bigger);
    }
    place(extra_table_, static_cast<std::uint32_t>(extras_.size()));
    return static_cast<std::uint32_t>(extras_.size());
}

// For a packed UUID the value is a view of `buffer`, so the result holds only until the buffer is
// reused or goes out of scope. Other views point at the dictionary's own text.
Dictionary::Parts Dictionary::parts_of(TermId id, char (&buffer)[kUuidIriSize]) const {
    const Entry& e = entries_[id];
    const auto kind = static_cast<TermKind>(e.tag & kKindMask);
    if (kind == TermKind::Iri && (e.tag & kPackedUuidBit)) {
        unpack_uuid(e.text, buffer);
        return Parts{kind, std::string_view(buffer, kUuidIriSize), {}, {}};
    }
    Parts parts{kind, std::string_view(e.text, e.size), {}, {}};
    // An entry has at most one extra; the language bit tells which of the two fields it belongs
    // to.
    if (const std::uint32_t extra = e.tag >> kExtraShift; extra != 0) {
        (e.tag & kLanguageBit ? parts.language : parts.datatype) = extras_[extra - 1];
    }
    return parts;
}

// Tests equality with a stored term, cheapest checks first: kind and length, then text, then the
// extra.
bool Dictionary::holds(TermId id, const Parts& parts) const {
    const Entry& e = entries_[id];
    if (static_cast<TermKind>(e.tag & kKindMask) != parts.kind || e.size != parts.value.size()) {
        return false;
    }
    if (parts.kind == TermKind::Iri && (e.tag & kPackedUuidBit)) {
        unsigned char packed[kPackedUuid];
        // Packs the text looked for instead of unpacking the entry. A text that does not pack
        // cannot equal one that did.
        return pack_uuid(parts.value, packed) && std::memcmp(e.text, packed, kPackedUuid) == 0 &&
               parts.datatype.empty() && parts.language.empty();
    }
    if (e.size != 0 && std::memcmp(e.text, parts.value.data(), e.size) != 0) {
        return false;
    }
    const std::uint32_t extra = e.tag >> kExtraShift;
    if (extra == 0) {
        return parts.datatype.empty() && parts.language.empty();
    }
    if (e.tag & kLanguageBit) {
        return parts.datatype.empty() && parts.language == extras_[extra - 1];
    }
    return parts.language.empty() && parts.datatype == extras_[extra - 1];
}

// Keeps the upper 32 bits, the part that is stored in the table slot beside the id.
std::uint32_t Dictionary::table_hash(const Parts& parts) {
    return static_cast<std::uint32_t>(hash_parts(parts.kind, parts.value, parts.datatype, parts.language) >> 32);
}

// Returns the slot of an equal term or, if there is none, the empty slot where it belongs; the
// caller tells them apart by kNoTerm. An empty slot has to exist, or a search for an absent term
// would not end.
std::size_t Dictionary::probe(const Parts& parts, std::uint32_t hash) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = hash & mask;
    while (true) {
        const std::uint64_t held = table_[slot];
        const auto id = static_cast<TermId>(held);
        if (id == kNoTerm) {
            return slot;
        }
        // Comparing the stored hash first spares a visit to entries whose hash differs.
        if (static_cast<std::uint32_t>(held >> 32) == hash && holds(id, parts)) {
            return slot;
        }
        slot = (slot + 1) & mask;
    }
}

// Doubles the table, placing each id by the hash in its slot, so no term text is read. The old
// table is replaced only once the new one is complete, so a failed allocation leaves it in use.
void Dictionary::grow() {
    if (table_.size() >= kMaxTable) {
        return;
    }
    std::vector<std::uint64_t> bigger(table_.size() * 2, kNoTerm);
    const std::size_t mask = bigger.size() - 1;
    for (const std::uint64_t held : table_) {
        if (static_cast<TermId>(held) == kNoTerm) {
            continue;
        }
        std::size_t slot = (held >> 32) & mask;
        while (bigger[slot] != kNoTerm) {
            slot = (slot + 1) & mask;
        }
        bigger[slot] = held;
    }
    table_ = std::move(bigger);
}

TermId Dictionary::intern(const Term& term) {
    const Parts parts = parts_of(term);
    const std::uint32_t hash = table_hash(parts);
    const std::size_t slot = probe(parts, hash);
    if (table_[slot] != kNoTerm) {
        return static_cast<TermId>(table_[slot]);
    }
    return add(parts, hash, slot);
}

// Normalizes the parts before hashing, so that equal terms get one id. Only literals keep extras,
// a language displaces a datatype, and the datatype kXsdString is dropped, which makes such a
// literal the same term as a plain one.
TermId Dictionary::intern(TermKind kind, std::string_view value, std::string_view datatype, std::string_view language) {
    std::string lowered;
    if (kind != TermKind::Literal) {
        datatype = {};
        language = {};
    } else if (!language.empty()) {
        datatype = {};
        if (has_upper(language)) {
            // `lowered` owns the new tag, because `language` and the Parts below are only views
            // and must hold until add has copied them.
            lowered = Term::lang(std::string(), std::string(language)).language();
            language = lowered;
        }
    } else if (datatype == kXsdString) {
        datatype = {};
    }
    const Parts parts{kind, value, datatype, language};
    const std::uint32_t hash = table_hash(parts);
    const std::size_t slot = probe(parts, hash);
    if (table_[slot] != kNoTerm) {
        return static_cast<TermId>(table_[slot]);
    }
    return add(parts, hash, slot);
}

// `slot` must be the empty one that probe returned for these parts and this hash. Both limits are
// checked before anything is stored.
TermId Dictionary::add(const Parts& parts, std::uint32_t hash, std::size_t slot) {
    if (entries_.size() >= kMaxStoredTerms) {
        throw StoreError("too many distinct terms (more than " + std::to_string(kMaxStoredTerms) + ")");
    }
    if (parts.value.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw StoreError("a term's text is too long (" + std::to_string(parts.value.size()) + " bytes)");
    }
    std::uint32_t tag = static_cast<std::uint32_t>(parts.kind);
    if (!parts.language.empty()) {
        tag |= kLanguageBit | (extra_index(parts.language) << kExtraShift);
    } else if (!parts.datatype.empty()) {
        tag |= extra_index(parts.datatype) << kExtraShift;
    }
    // Room first, so that nothing is left half added when memory runs out.
    make_room(entries_);
    const char* text = nullptr;
    unsigned char packed[kPackedUuid];
    if (parts.kind == TermKind::Iri && pack_uuid(parts.value, packed)) {
        text = keep(std::string_view(reinterpret_cast<const char*>(packed), kPackedUuid));
        tag |= kPackedUuidBit;
    } else {
        text = keep(parts.value);
    }
    const auto id = static_cast<TermId>(entries_.size());
    entries_.push_back(Entry{text, static_cast<std::uint32_t>(parts.value.size()), tag});
    // Hash in the upper half, id in the lower, as probe and grow read it. The slot is written
    // last, when the entry it names is in place.
    table_[slot] = (static_cast<std::uint64_t>(hash) << 32) | id;
    // Linear probing stays short below three quarters full, as each slot carries its hash.
    if (entries_.size() * 4 > table_.size() * 3) {
        // With 1024 slots this first happens at 769 entries, placeholder included: 3076 > 3072.
        // The new term is already in the table and moves with the others.
        grow();
    }
    return id;
}

// Ids of two dictionaries are unrelated, so the term is looked up by its parts. `other` is only
// read, and add copies the text, so the result does not depend on its lifetime.
TermId Dictionary::take_from(const Dictionary& other, TermId id) {
    char buffer[kUuidIriSize];
    const Parts parts = other.parts_of(id, buffer);
    const std::uint32_t hash = table_hash(parts);
    const std::size_t slot = probe(parts, hash);
    if (table_[slot] != kNoTerm) {
        return static_cast<TermId>(table_[slot]);
    }
    return add(parts, hash, slot);
}

// Returns a map from the other dictionary's ids to the ids here: element i belongs to its term i,
// and element 0 stays kNoTerm. Terms known here keep their id, and new ones are added in the
// other's order.
std::vector<TermId> Dictionary::take_all_from(const Dictionary& other) {
    const std::size_t n = other.size();
    std::vector<TermId> ids(n + 1, kNoTerm);
    std::vector<std::uint32_t> hashes(n + 1, 0);
    char buffer[kUuidIriSize];
    // Hashes are computed in a pass of their own because the prefetches below need those of terms
    // not yet reached. Reusing one buffer is fine, as each hash is done before the next unpacking.
    for (TermId id = 1; id <= n; ++id) {
        hashes[id] = table_hash(other.parts_of(id, buffer));
    }
    // Three stages run ahead of the term taken: the table slot of a term far ahead is fetched, then
    // the entry its slot names, then that entry's text.
    constexpr std::size_t kSlotAhead = 24;
    constexpr std::size_t kEntryAhead = 12;
    constexpr std::size_t kTextAhead = 4;
    // A stop point every few thousand terms: the call's poll (Ctrl-C) runs only every few dozen
    // stop points, so a part of a store absorbed between two of them alone would delay it.
    // A stop leaves the terms taken so far here, each whole.
    runtime::StopCounter stop;
    for (std::size_t id = 1; id <= n; ++id) {
        stop.tick();
        // Read anew for each term, since add may have replaced the table by a larger one.
        const std::size_t mask = table_.size() - 1;
        if (id + kSlotAhead <= n) {
            __builtin_prefetch(&table_[hashes[id + kSlotAhead] & mask]);
        }
        // The slot may name a different term, or change before its turn comes. That costs only a
        // wasted fetch, as probe below decides on its own.
        if (id + kEntryAhead <= n) {
            const std::uint64_t held = table_[hashes[id + kEntryAhead] & mask];
            if (static_cast<TermId>(held) != kNoTerm) {
                __builtin_prefetch(&entries_[static_cast<TermId>(held)]);
            }
        }
        if (id + kTextAhead <= n) {
            const std::uint64_t held = table_[hashes[id + kTextAhead] & mask];
            if (static_cast<TermId>(held) != kNoTerm) {
                __builtin_prefetch(entries_[static_cast<TermId>(held)].text);
            }
        }
        const Parts parts = other.parts_of(static_cast<TermId>(id), buffer);
        const std::size_t slot = probe(parts, hashes[id]);
        ids[id] = table_[slot] != kNoTerm ? static_cast<TermId>(table_[slot]) : add(parts, hashes[id], slot);
    }
    return ids;
}

// Adds nothing, not even an unknown datatype, because holds compares extras by their text.
std::optional<TermId> Dictionary::find(const Term& term) const {
    const Parts parts = parts_of(term);
    const std::size_t slot = probe(parts, table_hash(parts));
    if (table_[slot] == kNoTerm) {
        return std::nullopt;
    }
    return static_cast<TermId>(table_[slot]);
}

// Copies the text out of the arena or buffer, so the Term does not depend on either. `id` indexes
// entries_ unchecked and must come from this dictionary.
Term Dictionary::term(TermId id) const {
    char buffer[kUuidIriSize];
    const Parts parts = parts_of(id, buffer);
    std::string value(parts.value);
    switch (parts.kind) {
        case TermKind::Iri: return Term::iri(std::move(value));
        case TermKind::Blank: return Term::blank(std::move(value));
        case TermKind::Literal:
            if (!parts.language.empty()) {
                return Term::lang(std::move(value), std::string(parts.language));
            }
            if (!parts.datatype.empty()) {
                return Term::typed(std::move(value), std::string(parts.datatype));
            }
            return Term::literal(std::move(value));
    }
    return Term();
}

// Trims only the entries; table and text blocks keep their size. The next add finds entries_ full
// and doubles its capacity again.
void Dictionary::shrink_to_fit() { entries_.shrink_to_fit(); }

}  // namespace sparql
