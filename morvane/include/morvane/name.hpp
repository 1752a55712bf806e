#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// One of the schema's names (a class name or an attribute key), its text first: a Name of the
// schema is the address of its row.
struct SchemaName {
    std::string_view text;
    std::string_view ns;      // the namespace IRI the schema gives the name
    std::uint32_t index = 0;  // its position among the schema's names (Name::schema_index)
    bool in_cim = false;      // the name is read as the schema's in the CIM namespace
};

// Every class name and attribute key of the schema, each once, in rows that stay put for the life
// of the process, found by text through an open-addressing table of a hash made for short ASCII
// names. A caller that looks up the name of every element it reads (the reader) takes the table
// once (schema_names()) and finds a name inline, without a call. The table is fixed, so the cost of
// a lookup is bounded whatever text comes in.
class SchemaNames {
public:
    SchemaNames();
    SchemaNames(const SchemaNames&) = delete;
    SchemaNames& operator=(const SchemaNames&) = delete;

    // The row of text, or null when the schema does not know it.
    const SchemaName* find(std::string_view text) const noexcept {
        const std::uint64_t h = hash(text);
        const auto tag = static_cast<std::uint16_t>(h >> kTagShift);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot slot = slots_[i];
            if (slot.row == 0) return nullptr;
            if (slot.tag != tag) continue;
            const SchemaName& row = rows_[slot.row - 1];
            if (row.text.size() == text.size() && std::memcmp(row.text.data(), text.data(), text.size()) == 0) {
                return &row;
            }
        }
    }
    std::size_t size() const noexcept { return rows_.size(); }

    // Eight bytes at a time, each folded in by a multiply: most names take three or four words.
    static std::uint64_t hash(std::string_view text) noexcept {
        constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
        constexpr unsigned kFold = 29;
        const char* p = text.data();
        std::size_t n = text.size();
        std::uint64_t h = n * kMultiplier;
        const auto mix = [&](std::uint64_t word) {
            h = (h ^ word) * kMultiplier;
            h ^= h >> kFold;
        };
        std::uint64_t word = 0;
        if (n < sizeof word) {
            for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
            mix(word);
            return h;
        }
        // The last eight bytes are read where they end (overlapping the word before them).
        const char* last = p + n - sizeof word;
        for (; p < last; p += sizeof word) {
            std::memcpy(&word, p, sizeof word);
            mix(word);
        }
        std::memcpy(&word, last, sizeof word);
        mix(word);
        return h;
    }

private:
    struct Slot {
        std::uint16_t tag = 0;  // the hash's top bits
        std::uint16_t row = 0;  // 1 + the row's position; 0 for a free slot
    };
    static constexpr unsigned kTagShift = 48;
    std::vector<SchemaName> rows_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};
// The table, built on first use.
const SchemaNames& schema_names();

// A class name or an attribute key as blocks hold it. The names the schema knows (a few
// thousand, "IdentifiedObject.name", "ACLineSegment") are held as a pointer into one table
// shared by the process, so a block's keys cost no allocation and a word each; any other text
// (a property the schema does not know, read from outside input) is held as an owned copy that
// lives and dies with the value holding it, so unknown names never accumulate anywhere.
// Reads as text: it converts to std::string_view and compares and orders as its text.
class Name {
public:
    Name() noexcept = default;
    Name(std::string_view text);  // NOLINT(google-explicit-constructor): a name is made from text
    Name(const std::string& text) : Name(std::string_view(text)) {}
    Name(const char* text) : Name(std::string_view(text)) {}
    // The name of a row found in schema_names(), without a lookup.
    explicit Name(const SchemaName& row) noexcept : bits_(reinterpret_cast<std::uintptr_t>(&row)) {}
    Name(const Name& other);
    Name(Name&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    Name& operator=(const Name& other);
    Name& operator=(Name&& other) noexcept {
        if (this != &other) {
            release();
            bits_ = std::exchange(other.bits_, 0);
        }
        return *this;
    }
    ~Name() {
        if ((bits_ & kOwnedBit) != 0) release();
    }

    std::string_view view() const noexcept {
        if (bits_ == 0) return {};
        if ((bits_ & kOwnedBit) == 0) return reinterpret_cast<const SchemaName*>(bits_)->text;
        const auto* owned = reinterpret_cast<const std::size_t*>(bits_ & ~kOwnedBit);
        return {reinterpret_cast<const char*>(owned + 1), *owned};
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return bits_ == 0; }
    std::size_t size() const noexcept { return view().size(); }
    // True when the text is one of the schema's names (held without a copy).
    bool is_schema_name() const noexcept { return bits_ != 0 && (bits_ & kOwnedBit) == 0; }
    // The position of a schema name among all schema names (below schema_name_count()), or
    // kNotSchema: tables over the schema's names can be indexed by it without hashing.
    static constexpr std::size_t kNotSchema = static_cast<std::size_t>(-1);
    std::size_t schema_index() const noexcept {
        return is_schema_name() ? reinterpret_cast<const SchemaName*>(bits_)->index : kNotSchema;
    }

    friend bool operator==(const Name& a, const Name& b) noexcept {
        if (a.bits_ == b.bits_) return true;
        // Two schema names are equal only when they are the same table entry.
        if (a.is_schema_name() && b.is_schema_name()) return false;
        return a.view() == b.view();
    }
    friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Name& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const Name& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const Name& a, const Name& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const Name& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const Name& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Name& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const Name& name);

private:
    static constexpr std::uintptr_t kOwnedBit = 1;

    void release() noexcept;
    void assign_text(std::string_view text);

    // 0: the empty name. Otherwise the address of the schema's row for the text (SchemaName), or (with the low bit set)
    // of an owned copy: a std::size_t length followed by the bytes.
    std::uintptr_t bits_ = 0;
};

// The number of schema names (class names and attribute keys).
std::size_t schema_name_count();

}  // namespace morvane
