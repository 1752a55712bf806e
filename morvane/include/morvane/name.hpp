#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace morvane {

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
    ~Name() { release(); }

    std::string_view view() const noexcept {
        if (bits_ == 0) return {};
        if ((bits_ & kOwnedBit) == 0) return *reinterpret_cast<const std::string_view*>(bits_);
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
    std::size_t schema_index() const noexcept;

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

    // 0: the empty name. Otherwise the address of the schema table's std::string_view for
    // the text, or (with the low bit set) of an owned copy: a std::size_t length followed by the bytes.
    std::uintptr_t bits_ = 0;
};

// The number of schema names (class names and attribute keys).
std::size_t schema_name_count();

}  // namespace morvane
