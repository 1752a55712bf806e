#include "quarnel/iri.hpp"

#include <array>
#include <unordered_map>

#include "morvane/profile_meta.hpp"
#include "sparql/iri.hpp"

namespace quarnel {
namespace {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A letter, then letters, digits, "+", "-" or ".", then ":" (RFC 3986 scheme).
bool has_scheme(std::string_view s) {
    if (s.size() < 2 || !is_ascii_letter(s[0])) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return true;
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
}

bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!is_hex(s[i])) {
            return false;
        }
    }
    return true;
}

// The ASCII characters a key keeps as they are in the path of an IRI: letters, digits, "-._~",
// "!$&'()*+,;=", ":", "@" and "/". Every other byte of a key that needs escaping is escaped.
constexpr auto kKeptInPath = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 0x80; ++c) {
        const char ch = static_cast<char>(c);
        table[c] = is_ascii_letter(ch) || is_ascii_digit(ch);
    }
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Whether ID_BASE followed by key is an absolute IRI as it stands. Most keys hold only the
// characters kept in a path, and need no further look.
bool path_as_it_stands(std::string_view key) {
    bool plain = true;
    for (const char c : key) plain &= kKeptInPath[static_cast<unsigned char>(c)];
    if (plain) return true;
    std::string iri(ID_BASE);
    iri += key;
    return sparql::is_absolute_iri(iri);
}

}  // namespace

void append_escaped_key(std::string& out, std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (kKeptInPath[byte]) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
}

namespace {

const std::unordered_map<std::string_view, std::string_view>& type_ns_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        for (const auto& row : morvane::profile_meta::TYPE_NS) m.insert_or_assign(row.name, row.ns);
        return m;
    }();
    return index;
}

}  // namespace

std::string mrid_to_iri(std::string_view mrid) {
    if (has_scheme(mrid) && sparql::is_absolute_iri(mrid)) return std::string(mrid);
    std::string_view rest = mrid;
    if (!rest.empty() && rest[0] == '_') rest.remove_prefix(1);
    if (is_uuid(rest)) return "urn:uuid:" + std::string(rest);
    std::string iri(ID_BASE);
    if (path_as_it_stands(mrid)) {
        iri += mrid;
    } else {
        append_escaped_key(iri, mrid);
    }
    return iri;
}

std::optional<std::string_view> type_namespace(std::string_view class_name) {
    const auto& index = type_ns_index();
    auto it = index.find(class_name);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

std::string reference_iri(std::string_view value, const pelmost::CimDataset& dataset) {
    // Only a "Class.member" value of a known class can name anything but mrid_to_iri(value), and
    // only when no object has it as mRID; most values (UUIDs) need no look-up in the dataset. A
    // value that is an absolute IRI ("LimitKind.patl:x") is that IRI, as the reader read it.
    const auto dot = value.find('.');
    if (dot == std::string_view::npos || has_scheme(value)) return mrid_to_iri(value);
    const auto ns = type_namespace(value.substr(0, dot));
    if (!ns || dataset.find(value) != nullptr) return mrid_to_iri(value);
    std::string iri(*ns);
    iri += value;
    return iri;
}

}  // namespace quarnel
