#include "xml/xml_text.hpp"

#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/format_text.hpp"
#include "pelmost/error_texts.hpp"

namespace pelmost {
namespace {

std::string char_ref_error(std::string_view reason) { return format_text(error_texts::kInvalidCharRef, {reason}); }

// Parses the digits of a character reference the way an unsigned 32-bit parser does: the
// first problem met, digit by digit, decides the message.
std::optional<std::string> parse_char_ref(std::string_view body, std::uint32_t& code) {
    std::uint32_t radix = 10;
    if (body.starts_with('x')) {
        radix = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        return char_ref_error(error_texts::kCharRefUnexpectedSign);
    }
    if (body.empty()) return char_ref_error(error_texts::kCharRefEmptyNumber);
    std::uint64_t value = 0;
    for (char c : body) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return char_ref_error(error_texts::kCharRefInvalidDigit);
        }
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull) return char_ref_error(error_texts::kCharRefTooLarge);
    }
    code = static_cast<std::uint32_t>(value);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return char_ref_error(format_text(error_texts::kCharRefInvalidCodepoint, {std::to_string(code)}));
    }
    // XML has no such character, written as it is or by reference.
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF) {
        return char_ref_error(format_text(error_texts::kCharRefNotPermitted, {hex_text(code)}));
    }
    return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view predefined_entity(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    return {};
}

// Next '&' or ';' at or after from, or npos.
std::size_t next_amp_or_semi(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '&' || s[i] == ';') return i;
    }
    return std::string_view::npos;
}

// Resolves the reference that starts at raw[start] == '&' into out and sets next just past its
// ';'. Returns the error message when it is no reference XML defines.
std::optional<std::string> append_reference(std::string_view raw, std::size_t start, std::string& out,
                                            std::size_t& next) {
    const std::size_t end = next_amp_or_semi(raw, start + 1);
    if (end == std::string_view::npos || raw[end] != ';') {
        return format_text(error_texts::kUnterminatedEntity, {std::to_string(start), std::to_string(raw.size())});
    }
    const std::string_view pattern = raw.substr(start + 1, end - start - 1);
    if (pattern.starts_with('#')) {
        std::uint32_t code = 0;
        if (auto error = parse_char_ref(pattern.substr(1), code)) return error;
        append_utf8(out, code);
    } else if (const std::string_view value = predefined_entity(pattern); !value.empty()) {
        out.append(value);
    } else {
        return format_text(error_texts::kUnknownEntity, {pattern});
    }
    next = end + 1;
    return std::nullopt;
}

}  // namespace

// Whether text holds an '&' or a carriage return: whether it reads as it stands. Sixteen bytes
// at a time where the machine allows; the bytes up to readable_end (past the end of text) may be
// loaded, so that a short text takes one load.
bool holds_amp_or_cr(std::string_view text, const char* readable_end) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    constexpr std::ptrdiff_t kChunk = 16;
    for (; p < end && readable_end - p >= kChunk; p += kChunk) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(chunk, cr))));
        if (end - p < kChunk) hits &= (1u << (end - p)) - 1;
        if (hits != 0) return true;
    }
#else
    (void)readable_end;
#endif
    for (; p < end; ++p) {
        if (*p == '&' || *p == '\r') return true;
    }
    return false;
}

// Appends raw to out with every line end as XML reads it: a carriage return followed by a line
// feed, and a carriage return alone, become one line feed.
void append_normalised_line_ends(std::string& out, std::string_view raw) {
    for (std::size_t at = raw.find('\r'); at != std::string_view::npos; at = raw.find('\r')) {
        out.append(raw.substr(0, at));
        out.push_back('\n');
        raw.remove_prefix(at + 1);
        if (raw.starts_with('\n')) raw.remove_prefix(1);
    }
    out.append(raw);
}

// Appends raw property text to out as XML reads it: line ends normalised (outside references)
// and references resolved. Returns the error message on failure; at (when given) then holds the
// byte offset in raw of the '&' that starts the bad reference.
std::optional<std::string> append_property_text(std::string_view raw, std::string& out, std::size_t* at) {
    std::size_t last_end = 0;
    std::size_t search = 0;
    while (true) {
        // The next '&', passing over stray ';'.
        std::size_t start = next_amp_or_semi(raw, search);
        while (start != std::string_view::npos && raw[start] != '&') start = next_amp_or_semi(raw, start + 1);
        if (start == std::string_view::npos) break;
        if (at != nullptr) *at = start;
        append_normalised_line_ends(out, raw.substr(last_end, start - last_end));
        if (auto error = append_reference(raw, start, out, last_end)) return error;
        search = last_end;
    }
    append_normalised_line_ends(out, raw.substr(last_end));
    return std::nullopt;
}

// An attribute value as XML reads it into out: each tab, line feed and carriage return (a
// carriage return and line feed together count once) becomes a space, then references are
// resolved (a character reference gives its character as it stands). Returns the error message
// on failure; at then holds the byte offset in raw of the '&' that starts the bad reference.
std::optional<std::string> append_attribute_value(std::string_view raw, std::string& out, std::size_t& at) {
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            at = i;
            if (auto error = append_reference(raw, i, out, i)) return error;
            continue;
        }
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
        ++i;
    }
    return std::nullopt;
}


}  // namespace pelmost
