/*
 * Checks whether a text is an absolute IRI and resolves references against a base. The check walks
 * the UTF-8 text once from scheme to fragment, with a shared byte position that each step
 * advances, and stops with a message at the first character that does not fit. Resolution is
 * separate and does not validate: it splits both texts into views of their components, picks each
 * component from the reference or the base, removes dot segments from the path and joins the
 * result.
 */
#include "sparql/iri.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace sparql {
namespace {

constexpr bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The mask in the last range drops the final two code points of each plane, such as U+1FFFE and
// U+1FFFF.
constexpr bool is_ucschar(char32_t c) {
    return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF) ||
           (c >= 0x10000 && c <= 0xEFFFD && (c & 0xFFFF) <= 0xFFFD);
}
// Private-use characters, which the checker lets through in the query alone.
constexpr bool is_iprivate(char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}
constexpr bool is_iunreserved(char32_t c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || is_ucschar(c);
}
constexpr bool is_sub_delim(char32_t c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=': return true;
        default: return false;
    }
}

// ASCII characters an ipchar may be as they are: iunreserved, sub-delims, ':' and '@'.
constexpr auto kAsciiIpchar = [] {
    std::array<bool, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) {
        table[c] = is_iunreserved(c) || is_sub_delim(c) || c == ':' || c == '@';
    }
    return table;
}();

constexpr char32_t kBad = 0xFFFF;  // stands for an invalid UTF-8 sequence; no IRI production accepts it

// One code point of UTF-8 text and the bytes it takes. An invalid lead byte or continuation yields
// kBad over one byte; a sequence cut off by the end of the text yields kBad over the rest of it.
struct CodePoint {
    char32_t cp;
    std::size_t len;
};

// Needs i < text.size(). The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9 with length 2.
inline CodePoint decode_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        return {b, 1};
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else {
        return {kBad, 1};
    }
    if (i + len > text.size()) {
        return {kBad, text.size() - i};
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is given up, so decoding resumes right behind it and a delimiter
        // standing there is still seen.
        if ((c & 0xC0) != 0x80) {
            return {kBad, 1};
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// Walks the UTF-8 text in place, one code point at a time; positions are byte offsets.
class Checker {
public:
    explicit Checker(std::string_view text) : s_(text) {}

    // Returns nothing for an accepted IRI and otherwise the message for the first problem met.
    std::optional<std::string> run() {
        if (s_.empty()) {
            return "empty IRI";
        }
        if (!is_alpha(at(0))) {
            return "an IRI must start with a scheme";
        }
        // Scheme characters are ASCII, so stepping by one byte stays on code point starts.
        std::size_t i = 1;
        while (i < s_.size() && (is_alpha(at(i)) || is_digit(at(i)) || at(i) == '+' || at(i) == '-' || at(i) == '.')) {
            ++i;
        }
        if (i >= s_.size() || at(i) != ':') {
            return "no scheme followed by ':'";
        }
        // From here on pos_ marks the first byte not yet consumed, and the steps below rely on
        // each other to leave it there.
        pos_ = i + 1;
        // Without "//", as in "urn:a:b", there is no authority and the rest starts with the path.
        if (s_.substr(pos_, 2) == "//") {
            pos_ += 2;
            if (auto err = authority()) {
                return err;
            }
        }
        if (auto err = path_chars(false)) {
            return err;
        }
        if (pos_ < s_.size() && s_[pos_] == '?') {
            ++pos_;
            if (auto err = path_chars(true)) {
                return err;
            }
        }
        if (pos_ < s_.size() && s_[pos_] == '#') {
            ++pos_;
            while (pos_ < s_.size()) {
                // '/' and '?' are ordinary characters here, but a second '#' is an error.
                if (!ipchar_or('/', '?')) {
                    return bad_char();
                }
            }
        }
        if (pos_ != s_.size()) {
            return bad_char();
        }
        return std::nullopt;
    }

private:
    // The code point starting at byte offset i. Positions only ever land on code point starts, where a
    // byte below 0x80 is a code point of its own, so comparing bytes with ASCII delimiters is exact.
    char32_t at(std::size_t i) const { return decode_at(s_, i).cp; }

    std::string bad_char() const {
        const char32_t c = pos_ < s_.size() ? at(pos_) : 0;
        // Messages count positions in code points.
        std::size_t index = 0;
        // Steps by whole code points: a two-byte letter earlier in the text counts once.
        for (std::size_t i = 0; i < pos_; i += decode_at(s_, i).len) {
            ++index;
        }
        if (c < 0x7F && c >= 0x20) {
            return "invalid character '" + std::string(1, static_cast<char>(c)) + "' at position " +
                   std::to_string(index);
        }
        return "invalid character U+" + hex(c) + " at position " + std::to_string(index);
    }
    static std::string hex(char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return buf;
    }

    // Consumes one pct-encoded triple; false when the '%' is malformed.
    bool pct() {
        if (pos_ + 2 < s_.size() && is_hex(static_cast<unsigned char>(s_[pos_ + 1])) &&
            is_hex(static_cast<unsigned char>(s_[pos_ + 2]))) {
            pos_ += 3;
            return true;
        }
        return false;
    }

    // Consumes one ipchar, or one of the extra characters; false when the next character is neither.
    bool ipchar_or(char32_t extra1, char32_t extra2, bool allow_private = false) {
        // ASCII is settled by the table without decoding. '%' is left out because it is valid only
        // with two hex digits after it. The caller must make sure that pos_ is inside the text.
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b < 0x80 && b != '%') {
            if (kAsciiIpchar[b] || b == extra1 || b == extra2) {
                ++pos_;
                return true;
            }
            return false;
        }
        const CodePoint c = decode_at(s_, pos_);
        if (c.cp == '%') {
            return pct();
        }
        if (is_iunreserved(c.cp) || is_sub_delim(c.cp) || c.cp == ':' || c.cp == '@' || c.cp == extra1 ||
            c.cp == extra2 || (allow_private && is_iprivate(c.cp))) {
            pos_ += c.len;
            return true;
        }
        return false;
    }

    // Consumes a path or, with `query` set, a query. A path ends at '?' or '#', a query only at
    // '#', and neither delimiter is consumed.
    std::optional<std::string> path_chars(bool query) {
        while (pos_ < s_.size() && s_[pos_] != '#' && (query || s_[pos_] != '?')) {
            // A path has only '/' as an extra character, so it is passed twice; a query also takes
            // '?' and private-use characters.
            if (!ipchar_or('/', query ? '?' : '/', query)) {
                return bad_char();
            }
        }
        return std::nullopt;
    }

    // Consumes optional user info, a host and an optional port, starting behind the "//". On
    // success pos_ is at `end`: the next '/', '?' or '#', or the end of the text.
    std::optional<std::string> authority() {
        // Scan whole code points, so that a sequence cut off by the end of the text hides the
        // delimiters it swallows, as it does everywhere else.
        std::size_t end = pos_;
        std::size_t at_sign = std::string_view::npos;
        while (end < s_.size() && s_[end] != '/' && s_[end] != '?' && s_[end] != '#') {
            // Overwritten at each '@', so the last one is taken as the end of the user info.
            if (s_[end] == '@') {
                at_sign = end;
            }
            end += decode_at(s_, end).len;
        }
        if (at_sign != std::string_view::npos) {
            while (pos_ < at_sign) {
                // ipchar_or accepts '@' as well, so the second test refuses one before the last:
                // "a@b@c" fails.
                if (!ipchar_or(':', ':') || s_[pos_ - 1] == '@') {
                    return bad_char();
                }
            }
            ++pos_;
        }
        if (pos_ < end && s_[pos_] == '[') {
            ++pos_;
            bool colon = false;
            while (pos_ < end && s_[pos_] != ']') {
                const CodePoint c = decode_at(s_, pos_);
                if (!(is_hex(c.cp) || c.cp == ':' || c.cp == '.' || c.cp == 'v' || c.cp == 'V' ||
                      is_iunreserved(c.cp) || is_sub_delim(c.cp))) {
                    return bad_char();
                }
                colon = colon || c.cp == ':';
                pos_ += c.len;
            }
            // The closing bracket must come before `end` and a ':' must have been seen: "[::1]"
            // passes, "[]" does not.
            if (pos_ >= end || !colon) {
                return "malformed IP literal";
            }
            ++pos_;
        } else {
            while (pos_ < end && s_[pos_] != ':') {
                const CodePoint c = decode_at(s_, pos_);
                if (c.cp == '%') {
                    if (!pct()) {
                        return bad_char();
                    }
                    // pct has already moved pos_ over the three characters.
                    continue;
                }
                if (!is_iunreserved(c.cp) && !is_sub_delim(c.cp)) {
                    return bad_char();
                }
                pos_ += c.len;
            }
        }
        if (pos_ < end && s_[pos_] == ':') {
            ++pos_;
            while (pos_ < end) {
                if (!is_digit(at(pos_))) {
                    return bad_char();
                }
                ++pos_;
            }
        }
        // Catches text after a bracketed host that does not start a port, as in "[::1]x".
        if (pos_ != end) {
            return bad_char();
        }
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Components as views of the text given to split, which must outlive them. An absent component
// differs from an empty one: "a?" has an empty query, "a" has none. The path has no such state and
// is simply empty.
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Splits at the delimiters without checking characters, so it takes relative references as well as
// full IRIs.
Parts split(std::string_view r) {
    Parts p;
    std::size_t i = 0;
    const std::size_t colon = r.find(':');
    // A colon ends a scheme only if the text before it could be one. In "a/b:c" the '/' rules that
    // out, and the colon stays in the path.
    if (colon != std::string_view::npos && colon > 0 && is_alpha(static_cast<unsigned char>(r[0]))) {
        bool ok = true;
        for (std::size_t k = 1; k < colon; ++k) {
            const char c = r[k];
            if (!(is_alpha(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)) || c == '+' ||
                  c == '-' || c == '.')) {
                ok = false;
                break;
            }
        }
        if (ok) {
            p.scheme = r.substr(0, colon);
            i = colon + 1;
        }
    }
    if (r.substr(i, 2) == "//") {
        const std::size_t end = r.find_first_of("/?#", i + 2);
        const std::size_t stop = end == std::string_view::npos ? r.size() : end;
        p.authority = r.substr(i + 2, stop - i - 2);
        i = stop;
    }
    // std::min turns "not found" (npos) into the end of the text.
    const std::size_t path_end = std::min(r.find_first_of("?#", i), r.size());
    p.path = r.substr(i, path_end - i);
    i = path_end;
    if (i < r.size() && r[i] == '?') {
        const std::size_t end = std::min(r.find('#', i), r.size());
        p.query = r.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < r.size() && r[i] == '#') {
        p.fragment = r.substr(i + 1);
    }
    return p;
}

// Moves the path segment by segment from `input` to `out`, dropping "." and letting ".." take back
// the last segment moved. For "/a/b/../c", `out` grows to "/a/b", shrinks to "/a" and ends as
// "/a/c".
std::string remove_dot_segments(std::string_view in) {
    std::string input(in);
    std::string out;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0 || input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // Keeps the '/' that starts the next segment; for a final "/.." a single '/' remains,
            // so the result still ends in one.
            input = input.size() == 3 ? "/" : input.substr(3);
            const std::size_t slash = out.rfind('/');
            // With nothing left to take back `out` stays empty, so "/../a" becomes "/a".
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // A leading '/' belongs to the segment being moved, so the search for the next one
            // starts behind it.
            const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            const std::size_t len = next == std::string::npos ? input.size() : next;
            out += input.substr(0, len);
            input.erase(0, len);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> absolute_iri_error(std::string_view text) {
    Checker checker(text);
    return checker.run();
}

bool is_absolute_iri(std::string_view text) { return !absolute_iri_error(text).has_value(); }

// Expects a base with a scheme; the result is not checked, and with neither text having a scheme
// it starts with ':'. Whatever the reference supplies first (scheme, authority, path) cuts off the
// base's components after it.
std::string resolve_iri(std::string_view base, std::string_view reference) {
    const Parts r = split(reference);
    const Parts b = split(base);
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    auto opt = [](const std::optional<std::string_view>& v) {
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    if (r.scheme) {
        scheme = *r.scheme;
        authority = opt(r.authority);
        path = remove_dot_segments(r.path);
        query = opt(r.query);
    } else {
        scheme = b.scheme ? std::string(*b.scheme) : std::string();
        if (r.authority) {
            authority = opt(r.authority);
            path = remove_dot_segments(r.path);
            query = opt(r.query);
        } else {
            authority = opt(b.authority);
            if (r.path.empty()) {
                path = b.path;
                query = r.query ? opt(r.query) : opt(b.query);
            } else {
                if (r.path[0] == '/') {
                    path = remove_dot_segments(r.path);
                } else {
                    std::string merged;
                    if (b.authority && b.path.empty()) {
                        merged = "/" + std::string(r.path);
                    } else {
                        // Replaces what follows the last '/' of the base path: "/a/b" and "c" give
                        // "/a/c". Without a slash the base path is dropped whole.
                        const std::size_t slash = b.path.rfind('/');
                        merged = (slash == std::string_view::npos ? std::string()
                                                                  : std::string(b.path.substr(0, slash + 1))) +
                                 std::string(r.path);
                    }
                    path = remove_dot_segments(merged);
                }
                query = opt(r.query);
            }
        }
    }
    std::string out = scheme + ":";
    if (authority) {
        out += "//" + *authority;
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    // The fragment comes from the reference alone; one in the base is dropped.
    if (r.fragment) {
        out += "#" + std::string(*r.fragment);
    }
    return out;
}

}  // namespace sparql
