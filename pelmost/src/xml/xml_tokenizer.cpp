#include "pelmost/xml_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "xml/format_text.hpp"
#include "pelmost/error_texts.hpp"

namespace pelmost {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string syntax(std::string_view text) {
    std::string out(error_texts::kSyntaxPrefix);
    out.append(text);
    return out;
}

std::string ill_formed(std::string_view text) {
    std::string out(error_texts::kIllFormedPrefix);
    out.append(text);
    return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        char b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// Index of the first c in s[from, to), or npos. Short runs (white space between tags, short
// values) are common, so the first bytes are checked inline before memchr takes over.
std::size_t find_char(std::string_view s, char c, std::size_t from, std::size_t to) {
    constexpr std::size_t kInlineBytes = 16;
    const std::size_t inline_end = std::min(to, from + kInlineBytes);
    for (std::size_t i = from; i < inline_end; ++i) {
        if (s[i] == c) return i;
    }
    from = inline_end;
    if (from >= to) return std::string_view::npos;
    const void* hit = std::memchr(s.data() + from, c, to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : std::string_view::npos;
}

// Whether the byte at s[at] starts a character XML does not allow: a control character other
// than tab, line feed and carriage return, or U+FFFE or U+FFFF (EF BF BE, EF BF BF).
inline bool forbidden_at(const unsigned char* s, std::size_t n, std::size_t at) {
    const unsigned char c = s[at];
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    return c == 0xEF && at + 2 < n && s[at + 1] == 0xBF && (s[at + 2] & 0xFE) == 0xBE;
}

#if defined(__SSE2__)
// The bytes of x that may start a character XML does not allow: the controls but tab, line feed
// and carriage return, and 0xEF (the lead byte of U+FFFE and U+FFFF, rare in any text).
inline __m128i forbidden_candidates(__m128i x) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    // Tab and carriage return are the two bytes that read 0x0D with bit 2 set.
    const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(4)), _mm_set1_epi8(0x0D)),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    return _mm_or_si128(_mm_andnot_si128(allowed, control), _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF))));
}
#endif

// What a byte inside an attribute value tells the tokenizer (XmlTokenizer::value_flags_).
constexpr std::uint8_t kValueEscaped = 1;    // '&', tab, carriage return, line feed
constexpr std::uint8_t kValueNotIri = 2;     // no IRI holds it as it stands (or a '%')
constexpr std::uint8_t kValueHash = 4;       // '#'
constexpr std::uint8_t kValueForbidden = 8;  // may start a character XML does not allow
constexpr std::array<std::uint8_t, 256> kValueByte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c <= 0x20; ++c) table[c] = kValueNotIri;
    for (unsigned c = 0; c < 0x20; ++c) table[c] |= kValueForbidden;
    for (const char c : {'\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = kValueNotIri | kValueEscaped;
    for (const char c : {'<', '>', '"', '{', '}', '|', '\\', '^', '`', '\x7F', '%'}) {
        table[static_cast<unsigned char>(c)] = kValueNotIri;
    }
    table['&'] = kValueEscaped;
    table['#'] = kValueHash;
    table[0xEF] = kValueForbidden;
    return table;
}();

// The bytes that end an attribute name: XML white space, '=', quotes and '<'.
constexpr std::array<bool, 256> kEndsAttributeName = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\r', '\n', '=', '"', '\'', '<'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// What a byte is in a name: one that may start a name (a letter, '_', any byte of a character
// outside ASCII) or one that may follow (those, digits, '-' and '.'). ':' is neither: it joins a
// prefix and a name. Characters outside ASCII are let through whole.
constexpr std::uint8_t kNameStarts = 1;
constexpr std::uint8_t kNameFollows = 2;
constexpr std::array<std::uint8_t, 256> kNameByte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = kNameStarts | kNameFollows;
    for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = kNameStarts | kNameFollows;
    for (unsigned c = 0x80; c <= 0xFF; ++c) table[c] = kNameStarts | kNameFollows;
    table['_'] = kNameStarts | kNameFollows;
    for (unsigned c = '0'; c <= '9'; ++c) table[c] = kNameFollows;
    table['-'] = kNameFollows;
    table['.'] = kNameFollows;
    return table;
}();

#if defined(__SSE2__)
// The bytes of x that are ASCII name characters: letters and '_' (starts), and those, digits, '.'
// and '-' (follows), a bit per byte.
struct AsciiNameBytes {
    unsigned starts;
    unsigned follows;
};
inline AsciiNameBytes ascii_name_bytes(__m128i x) {
    const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), lower));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), x));
    const __m128i starts = _mm_or_si128(letter, _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    const __m128i follows =
        _mm_or_si128(_mm_or_si128(starts, digit),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')), _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
    return {static_cast<unsigned>(_mm_movemask_epi8(starts)), static_cast<unsigned>(_mm_movemask_epi8(follows))};
}
#endif

}  // namespace

std::size_t qualified_name_fault(std::string_view name) {
    if (name.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    if ((kNameByte[s[0]] & kNameStarts) == 0) return 0;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if ((kNameByte[s[i]] & kNameFollows) != 0) continue;
        if (s[i] != ':' || colon != std::string_view::npos) return i;
        colon = i;
        if (i + 1 == name.size()) return i;
        if ((kNameByte[s[i + 1]] & kNameStarts) == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

std::size_t name_fault(std::string_view name) {
    if (name.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    if ((kNameByte[s[0]] & kNameStarts) == 0) return 0;
    std::size_t i = 1;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they lie inside the name (an identifier is some 37): a byte
    // outside ASCII follows as the table has it.
    for (; i + 16 <= name.size(); i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const unsigned follows = ascii_name_bytes(x).follows | static_cast<unsigned>(_mm_movemask_epi8(x));
        if (const unsigned fault = ~follows & 0xFFFFU; fault != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(fault));
    }
#endif
    for (; i < name.size(); ++i) {
        if ((kNameByte[s[i]] & kNameFollows) == 0) return i;
    }
    return std::string_view::npos;
}

namespace {

// The length of the element name at the start of a tag's content (up to its first XML white
// space) when that name is plainly a qualified name: ASCII letters, digits, '.', '-', '_' and at
// most one ':' with a letter or '_' after it, the first a letter or '_', under 64 bytes. The bytes
// up to readable_end may be loaded, and the content is followed by a byte that no name holds ('/'
// or '>'). npos tells nothing: name_length and qualified_name_fault then look at every byte. One
// pass finds the name's end and checks it.
inline std::size_t plain_name_length(std::string_view content, const char* readable_end) {
#if defined(__SSE2__)
    constexpr std::size_t kChunk = 16;
    constexpr std::size_t kLongest = 64;
    std::uint64_t start_bits = 0, colon_bits = 0;
    std::size_t end = std::string_view::npos;
    for (std::size_t at = 0; at < kLongest; at += kChunk) {
        if (readable_end - (content.data() + at) < static_cast<std::ptrdiff_t>(kChunk)) return std::string_view::npos;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(content.data() + at));
        const AsciiNameBytes bytes = ascii_name_bytes(x);
        const auto colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(':'))));
        start_bits |= static_cast<std::uint64_t>(bytes.starts) << at;
        colon_bits |= static_cast<std::uint64_t>(colons) << at;
        if (const unsigned other = ~(bytes.follows | colons) & 0xFFFFU; other != 0) {
            end = at + static_cast<std::size_t>(__builtin_ctz(other));
            break;
        }
    }
    // The name ends at white space or with the content; any other byte there is looked at anew.
    if (end == 0 || end > content.size() || (end < content.size() && !is_xml_space(content[end]))) {
        return std::string_view::npos;
    }
    const std::uint64_t in_name = (std::uint64_t{1} << end) - 1;
    colon_bits &= in_name;
    if ((start_bits & 1U) == 0) return std::string_view::npos;
    // At most one colon, with a name start after it (inside the name).
    if (colon_bits != 0 && ((colon_bits & (colon_bits - 1)) != 0 || ((colon_bits << 1) & start_bits & in_name) == 0)) {
        return std::string_view::npos;
    }
    return end;
#else
    (void)content;
    (void)readable_end;
    return std::string_view::npos;
#endif
}

// Length of the element name at the start of a tag's content: up to the first XML white space.
std::size_t name_length(std::string_view content) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Bytes up to 0x20 are candidates; the four white-space characters are among them.
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= content.size()) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(content.data() + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, space), space)));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (is_xml_space(content[at])) return at;
            mask &= mask - 1;
        }
        i += 16;
    }
#endif
    while (i < content.size() && !is_xml_space(content[i])) ++i;
    return i;
}

// The code point of the forbidden character at text[at].
std::uint32_t forbidden_code(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20) return c;
    return 0xFFFE + (static_cast<unsigned char>(text[at + 2]) & 1U);
}

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view input) : input_(input) {
    if (input_.starts_with(kUtf8Bom)) pos_ = kUtf8Bom.size();
    document_start_ = pos_;
}

XmlTokenizer::XmlTokenizer(std::string_view input, std::size_t start, std::string_view open_root)
    : input_(input), pos_(std::min(start, input.size())), root_seen_(!open_root.empty()) {
    if (pos_ == 0 && input_.starts_with(kUtf8Bom)) pos_ = kUtf8Bom.size();
    if (start == 0 && open_root.empty()) document_start_ = pos_;
    if (!open_root.empty()) open_.push_back(open_root);
}

std::size_t XmlTokenizer::stop_forbidden(std::size_t at) {
    forbidden_at_ = at;
    forbidden_code_ = forbidden_code(input_, at);
    return std::string_view::npos;
}

std::size_t XmlTokenizer::find_or_stop(char c, std::size_t from) {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    const auto target = static_cast<unsigned char>(c);
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, wanted), forbidden_candidates(chunk))));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (s[at] == target) return at;
            if (forbidden_at(s, n, at)) return stop_forbidden(at);
        }
    }
#endif
    for (; i < n; ++i) {
        if (s[i] == target) return i;
        if (forbidden_at(s, n, i)) return stop_forbidden(i);
    }
    return std::string_view::npos;
}

std::size_t XmlTokenizer::find_text_end(std::size_t from) {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t i = from;
    // A '>' in text is rare; one that closes "]]" is an error.
    const auto closes_cdata_end = [&](std::size_t at) {
        return at >= from + 2 && s[at - 1] == ']' && s[at - 2] == ']';
    };
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, gt)), forbidden_candidates(chunk))));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (s[at] == '<') return at;
            if (s[at] == '>') {
                if (closes_cdata_end(at)) return stop_cdata_end(at - 2);
                continue;
            }
            if (forbidden_at(s, n, at)) return stop_forbidden(at);
        }
    }
#endif
    for (; i < n; ++i) {
        if (s[i] == '<') return i;
        if (s[i] == '>' && closes_cdata_end(i)) return stop_cdata_end(i - 2);
        if (forbidden_at(s, n, i)) return stop_forbidden(i);
    }
    return std::string_view::npos;
}

std::size_t XmlTokenizer::stop_cdata_end(std::size_t at) {
    cdata_end_at_ = at;
    return std::string_view::npos;
}

std::size_t XmlTokenizer::find_value_end(std::size_t from, char quote) {
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t i = from;
    // A '#' that starts a value ("#_...", a same-document reference) is no inner '#'.
    if (i < n && s[i] == '#') ++i;
    std::uint8_t flags = 0;
#if defined(__SSE2__)
    // Every byte the scan stops at is up to 0x27 (the quotes, '&', '#', '%', the space, the
    // controls), '<', '>', '\\', '^', '`', one from '{' to DEL ('~' with them), or 0xEF; the
    // few of them that values hold are looked at one by one.
    const __m128i low = _mm_set1_epi8(0x27);
    const __m128i two = _mm_set1_epi8(2);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i x2 = _mm_or_si128(x, two);
        // Signed, the bytes from 0x80 on are below 0x7A: only '{' to DEL are above it.
        const __m128i high = _mm_cmpgt_epi8(x, _mm_set1_epi8(0x7A));
        const __m128i angle_or_caret =
            _mm_or_si128(_mm_cmpeq_epi8(x2, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x2, _mm_set1_epi8('^')));
        const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('`')),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF))));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x), high),
                                         _mm_or_si128(angle_or_caret, other));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            const char c = static_cast<char>(s[at]);
            if (c == quote || c == '<') {
                value_flags_ |= flags;
                return at;
            }
            const std::uint8_t kind = kValueByte[s[at]];
            flags |= kind;
            if ((kind & kValueForbidden) != 0 && forbidden_at(s, n, at)) return stop_forbidden(at);
        }
    }
#endif
    for (; i < n; ++i) {
        const char c = static_cast<char>(s[i]);
        if (c == quote || c == '<') {
            value_flags_ |= flags;
            return i;
        }
        const std::uint8_t kind = kValueByte[s[i]];
        flags |= kind;
        if ((kind & kValueForbidden) != 0 && forbidden_at(s, n, i)) return stop_forbidden(i);
    }
    return std::string_view::npos;
}

bool XmlTokenizer::fail_forbidden() {
    return fail(syntax(format_text(error_texts::kForbiddenCharacter, {hex_text(forbidden_code_)})), forbidden_at_);
}

bool XmlTokenizer::fail(std::string message, std::size_t offset) {
    failed_ = true;
    pos_ = input_.size();
    error_ = DecodeError(std::move(message), offset);
    return false;
}

bool XmlTokenizer::fail_at_end(std::string message, std::size_t offset) {
    if (forbidden_at_ != std::string_view::npos) return fail_forbidden();
    return fail(std::move(message), offset);
}

std::size_t XmlTokenizer::find_tag_end(std::size_t from) {
    // One pass over the tag's bytes, sixteen at a time where the machine allows, stopping at
    // '>', at a quote (whose closing quote is then found the same way, with any '<' before it)
    // or at a character XML does not allow, which ends the tag as the end of the input would.
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t i = from;
    values_ = 0;
    lt_in_value_ = false;
    value_flags_ = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (i + 16 <= n) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('>')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))),
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\'')), forbidden_candidates(chunk)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(mask));
        }
#endif
        const char c = static_cast<char>(s[i]);
        if (c == '>') return i;
        if (c == '"' || c == '\'') {
            std::size_t close = find_value_end(i + 1, c);
            if (close != std::string_view::npos && s[close] == '<') {
                lt_in_value_ = true;
                close = find_or_stop(c, close + 1);
            }
            if (close == std::string_view::npos) return close;
            if (values_ < kNotedValues) {
                value_open_[values_] = i;
                value_close_[values_] = close;
            }
            ++values_;
            i = close + 1;
            continue;
        }
        if (forbidden_at(s, n, i)) return stop_forbidden(i);
        ++i;
    }
    return std::string_view::npos;
}

bool XmlTokenizer::next(XmlEvent& event) {
    event = XmlEvent{};
    const std::size_t n = input_.size();
    if (failed_ || pos_ >= n) {
        event.kind = XmlEventKind::Eof;
        event.offset = n;
        return true;
    }
    if (input_[pos_] != '<') {
        std::size_t lt = find_text_end(pos_);
        if (lt == std::string_view::npos) {
            // Text cut by a forbidden character is not handed on: its end (a reference, say) is
            // missing.
            if (forbidden_at_ != std::string_view::npos) return fail_forbidden();
            if (cdata_end_at_ != std::string_view::npos) {
                return fail(ill_formed(error_texts::kCdataEndInText), cdata_end_at_);
            }
            lt = n;
        }
        event.kind = XmlEventKind::Text;
        event.offset = pos_;
        event.text = input_.substr(pos_, lt - pos_);
        if (open_.empty() && !check_outside_text(event.text, pos_)) return false;
        pos_ = lt;
        return true;
    }
    const std::size_t lt = pos_;
    if (lt + 1 >= n) return fail_at_end(syntax(error_texts::kUnclosedTag), lt);
    switch (input_[lt + 1]) {
        case '!': return read_bang(event, lt);
        case '?': return read_question(event, lt);
        case '/': return read_end(event, lt);
        default: return read_start(event, lt);
    }
}

bool XmlTokenizer::read_bang(XmlEvent& event, std::size_t lt) {
    const std::size_t n = input_.size();
    const std::size_t bang = lt + 1;  // index of '!'
    if (bang + 1 >= n) return fail_at_end(syntax(error_texts::kInvalidBangMarkup), lt);
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    if (forbidden_at(s, n, bang + 1)) {
        stop_forbidden(bang + 1);
        return fail_forbidden();
    }
    const char kind = input_[bang + 1];
    event.offset = lt;
    if (kind == '-') {
        // A comment ends at the first '>' preceded by "--" that leaves room for "!---->".
        std::size_t p = bang;
        while (true) {
            const std::size_t gt = find_or_stop('>', p);
            if (gt == std::string_view::npos) return fail_at_end(syntax(error_texts::kUnclosedComment), lt);
            const std::size_t i = gt - bang;
            if (i > 4 && input_[gt - 1] == '-' && input_[gt - 2] == '-') {
                const std::string_view content = input_.substr(bang, i);
                if (!content.starts_with("!--")) return fail(syntax(error_texts::kUnclosedComment), lt);
                event.kind = XmlEventKind::Comment;
                event.text = content.substr(3, content.size() - 5);
                pos_ = gt + 1;
                return true;
            }
            p = gt + 1;
        }
    }
    if (kind == '[') {
        std::size_t p = bang;
        while (true) {
            const std::size_t gt = find_or_stop('>', p);
            if (gt == std::string_view::npos) return fail_at_end(syntax(error_texts::kUnclosedCdata), lt);
            if (gt - bang >= 2 && input_[gt - 1] == ']' && input_[gt - 2] == ']') {
                const std::string_view content = input_.substr(bang, gt - bang);
                constexpr std::string_view kOpen = "![CDATA[", kClose = "]]";  // around the text, inside '<' '>'
                if (!starts_with_ignoring_case(content, kOpen)) {
                    return fail(syntax(error_texts::kUnclosedCdata), lt);
                }
                if (open_.empty()) {
                    return fail(ill_formed(root_seen_ ? error_texts::kTextAfterRoot : error_texts::kTextBeforeRoot),
                                lt);
                }
                event.kind = XmlEventKind::CData;
                event.text = content.substr(kOpen.size(), content.size() - kOpen.size() - kClose.size());
                pos_ = gt + 1;
                return true;
            }
            p = gt + 1;
        }
    }
    if (kind == 'D' || kind == 'd') {
        // A document has at most one type declaration, before its root element.
        constexpr std::string_view kDocTypeOpen = "!DOCTYPE";
        if ((root_seen_ || doctype_seen_) && starts_with_ignoring_case(input_.substr(bang), kDocTypeOpen)) {
            const std::string_view problem = !root_seen_     ? error_texts::kSecondDoctype
                                             : open_.empty() ? error_texts::kDoctypeAfterRoot
                                                             : error_texts::kDoctypeInsideRoot;
            return fail(ill_formed(problem), lt);
        }
        // The declaration ends at the '>' that balances every '<' inside it.
        std::size_t balance = 0;
        for (std::size_t i = bang; i < n; ++i) {
            const char c = input_[i];
            if (forbidden_at(s, n, i)) {
                stop_forbidden(i);
                break;
            }
            if (c == '<') {
                ++balance;
            } else if (c == '>') {
                if (balance == 0) {
                    const std::string_view content = input_.substr(bang, i - bang);
                    constexpr std::string_view kDocType = "!DOCTYPE";
                    if (!starts_with_ignoring_case(content, kDocType)) {
                        return fail(syntax(error_texts::kUnclosedDoctype), lt);
                    }
                    std::size_t name = kDocType.size();
                    while (name < content.size() && is_xml_space(content[name])) ++name;
                    if (name >= content.size()) {
                        return fail(ill_formed(error_texts::kMissingDoctypeName), i);
                    }
                    doctype_seen_ = true;
                    event.kind = XmlEventKind::DocType;
                    event.text = content.substr(name);
                    pos_ = i + 1;
                    return true;
                }
                --balance;
            }
        }
        return fail_at_end(syntax(error_texts::kUnclosedDoctype), lt);
    }
    return fail(syntax(error_texts::kInvalidBangMarkup), lt);
}

bool XmlTokenizer::read_question(XmlEvent& event, std::size_t lt) {
    const std::size_t q = lt + 1;  // index of the first '?'
    std::size_t p = q;
    while (true) {
        const std::size_t gt = find_or_stop('>', p);
        if (gt == std::string_view::npos) return fail_at_end(syntax(error_texts::kUnclosedPiOrDecl), lt);
        if (gt > q && input_[gt - 1] == '?') {
            // "<?>" closes at its '>' but holds no closing '?'.
            if (gt - q < 2) return fail(syntax(error_texts::kUnclosedPiOrDecl), lt);
            const std::string_view content = input_.substr(q + 1, gt - q - 2);
            const bool decl = content.starts_with("xml") && (content.size() == 3 || is_xml_space(content[3]));
            // A target "xml" in another case is reserved (the name up to white space or the end).
            if (!decl && (content.size() == 3 || (content.size() > 3 && is_xml_space(content[3]))) &&
                starts_with_ignoring_case(content, "xml")) {
                return fail(ill_formed(format_text(error_texts::kReservedPiTarget, {content.substr(0, 3)})), lt);
            }
            if (decl && !check_standalone(content.substr(3), q + 4)) return false;
            // The declaration is the very first thing in a document (after a byte-order mark).
            if (decl && lt != document_start_) {
                return fail(ill_formed(decl_seen_ ? error_texts::kSecondDeclaration : error_texts::kLateDeclaration),
                            lt);
            }
            if (decl) decl_seen_ = true;
            event.kind = decl ? XmlEventKind::Decl : XmlEventKind::PI;
            event.offset = lt;
            event.text = content;
            pos_ = gt + 1;
            return true;
        }
        p = gt + 1;
    }
}

bool XmlTokenizer::check_standalone(std::string_view pseudo_attributes, std::size_t at) {
    if (pseudo_attributes.find("standalone") == std::string_view::npos) return true;
    bool ok = true;
    for_each_attribute(pseudo_attributes, [&](std::string_view key, std::string_view value, bool well_formed) {
        if (!well_formed || key != "standalone" || value == "yes" || value == "no") return true;
        ok = fail(ill_formed(format_text(error_texts::kStandaloneValue, {value})),
                  at + static_cast<std::size_t>(value.data() - pseudo_attributes.data()));
        return false;
    });
    return ok;
}

bool XmlTokenizer::read_end(XmlEvent& event, std::size_t lt) {
    const std::size_t start = lt + 2;
    // An end tag holds no attributes, so quotes mean nothing in it: it ends at its first '>'.
    const std::size_t gt = find_or_stop('>', start);
    if (gt == std::string_view::npos) return fail_at_end(syntax(error_texts::kUnclosedTag), lt);
    std::string_view name = input_.substr(start, gt - start);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) {
        return fail(ill_formed(format_text(error_texts::kUnmatchedEndTag, {name})), lt);
    }
    const std::string_view expected = open_.back();
    open_.pop_back();
    if (name != expected) {
        fail(ill_formed(format_text(error_texts::kMismatchedEndTag, {expected, name})), lt);
        // The element left open: its name is a view into the input just after its '<' (but the
        // root a resumed tokenizer was given).
        if (expected.data() > input_.data() && expected.data() <= input_.data() + input_.size()) {
            error_.set_opened(expected, static_cast<std::size_t>(expected.data() - input_.data()) - 1);
        }
        return false;
    }
    event.kind = XmlEventKind::End;
    event.offset = lt;
    event.name = name;
    pos_ = gt + 1;
    return true;
}

bool XmlTokenizer::read_start(XmlEvent& event, std::size_t lt) {
    const std::size_t start = lt + 1;
    const std::size_t gt = find_tag_end(start);
    if (gt == std::string_view::npos) return fail_at_end(syntax(error_texts::kUnclosedTag), lt);
    std::string_view content = input_.substr(start, gt - start);
    const bool empty = content.ends_with('/');
    if (empty) content.remove_suffix(1);
    std::size_t name_len = plain_name_length(content, input_.data() + input_.size());
    event.kind = empty ? XmlEventKind::Empty : XmlEventKind::Start;
    event.offset = lt;
    if (name_len == std::string_view::npos) {
        name_len = name_length(content);
        event.name = content.substr(0, name_len);
        const std::size_t fault = qualified_name_fault(event.name);
        if (fault != std::string_view::npos) {
            return fail(ill_formed(format_text(error_texts::kNotAQualifiedName, {event.name})), start + fault);
        }
    } else {
        event.name = content.substr(0, name_len);
    }
    event.attributes = content.substr(name_len);
    event.attributes_escaped = (value_flags_ & kValueEscaped) != 0;
    // What the scan of the values noted holds for the attributes' values only when it paired the
    // quotes as the attributes do: not when the element's name holds a quote, or a value a '<'
    // (the tag is then refused below).
    const bool values_read = !lt_in_value_ && (values_ == 0 || value_open_[0] >= start + name_len);
    event.values_plain_iri = values_read && (value_flags_ & kValueNotIri) == 0;
    event.values_hash_first = values_read && (value_flags_ & kValueHash) == 0;
    if (open_.empty()) {
        if (root_seen_) return fail(ill_formed(format_text(error_texts::kSecondRoot, {event.name})), lt);
        root_seen_ = true;
    }
    if (!event.attributes.empty() && !check_attributes(event.name, event.attributes, start + name_len)) return false;
    if (!empty) open_.push_back(event.name);
    pos_ = gt + 1;
    return true;
}

bool XmlTokenizer::check_outside_text(std::string_view text, std::size_t at) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_xml_space(text[i])) continue;
        return fail(ill_formed(root_seen_ ? error_texts::kTextAfterRoot : error_texts::kTextBeforeRoot), at + i);
    }
    return true;
}

bool XmlTokenizer::check_attributes(std::string_view name, std::string_view attrs, std::size_t at) {
    const std::size_t n = attrs.size();
    const std::size_t noted = std::min(values_, kNotedValues);
    std::size_t value = 0;  // the next noted value not yet passed
    std::string_view first_key;
    std::size_t keys = 0;
    std::size_t i = 0;
    while (true) {
        while (i < n && is_xml_space(attrs[i])) ++i;
        if (i >= n) return true;
        const std::size_t key_start = i;
        while (i < n && !kEndsAttributeName[static_cast<unsigned char>(attrs[i])]) ++i;
        const std::string_view key = attrs.substr(key_start, i - key_start);
        if (i < n && attrs[i] == '<') return fail(syntax(format_text(error_texts::kLessThanInTag, {name})), at + i);
        if (key.empty()) return fail(syntax(format_text(error_texts::kAttributeWithoutName, {name})), at + i);
        while (i < n && is_xml_space(attrs[i])) ++i;
        if (i >= n || attrs[i] != '=') {
            if (i < n && attrs[i] == '<') {
                return fail(syntax(format_text(error_texts::kLessThanInTag, {name})), at + i);
            }
            return fail(syntax(format_text(error_texts::kAttributeWithoutValue, {key, name})), at + key_start);
        }
        ++i;
        while (i < n && is_xml_space(attrs[i])) ++i;
        const char quote = i < n ? attrs[i] : '\0';
        std::size_t close = std::string_view::npos;
        if (quote == '"' || quote == '\'') {
            // The value find_tag_end met at this quote, or (past the noted ones, or where a quote
            // in the element's name paired the quotes otherwise) its end found here.
            while (value < noted && value_open_[value] < at + i) ++value;
            if (value < noted && value_open_[value] == at + i) {
                close = value_close_[value++] - at;
            } else {
                close = find_char(attrs, quote, i + 1, n);
            }
        }
        if (close == std::string_view::npos) {
            return fail(syntax(format_text(error_texts::kUnquotedAttributeValue, {key, name})), at + i);
        }
        if (lt_in_value_) {
            if (const std::size_t lt = find_char(attrs, '<', i + 1, close); lt != std::string_view::npos) {
                return fail(syntax(format_text(error_texts::kLessThanInAttributeValue, {key, name})), at + lt);
            }
        }
        // Most tags hold one attribute: the second one is compared with the first, and only
        // from the third on are the names kept in names_.
        if (keys == 0) {
            first_key = key;
        } else if (keys == 1) {
            if (key == first_key) {
                return fail(ill_formed(format_text(error_texts::kDuplicateAttribute, {key, name})), at + key_start);
            }
            names_.clear();
            names_.push_back(first_key);
            names_.push_back(key);
        } else if (!check_unique(name, key, at + key_start)) {
            return false;
        }
        ++keys;
        i = close + 1;
    }
}

bool XmlTokenizer::check_unique(std::string_view name, std::string_view key, std::size_t at) {
    // names_ holds the names before key. A tag of a few attributes compares them in turn; a tag
    // of many (the root's namespace declarations, a crafted tag) goes through a set, so that no
    // tag costs quadratic time.
    constexpr std::size_t kComparedInTurn = 16;
    bool repeated = false;
    if (names_.size() < kComparedInTurn) {
        repeated = std::find(names_.begin(), names_.end(), key) != names_.end();
        names_.push_back(key);
    } else {
        if (names_.size() == kComparedInTurn) {
            many_names_.clear();
            many_names_.insert(names_.begin(), names_.end());
            names_.push_back(key);  // marks the set as filled for this tag
        }
        repeated = !many_names_.insert(key).second;
    }
    if (!repeated) return true;
    return fail(ill_formed(format_text(error_texts::kDuplicateAttribute, {key, name})), at);
}

}  // namespace pelmost
