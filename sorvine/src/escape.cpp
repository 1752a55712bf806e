#include "sorvine/escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pelmost/iri.hpp"

namespace sorvine {
namespace {

// Whether XML 1.0 allows a character, raw or as a character reference.
bool xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Where sixteen bytes at a time cannot be looked at, eight are: whether a word holds a byte below
// 0x20 or one of three others. A word without one is passed over whole; in one that has one,
// every byte is looked at alone.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::uint64_t zero_byte_in(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }


std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The bytes an attribute value writes otherwise than as they stand, and those of element text.
// Every byte `special` marks is below 0x20 or one of a, b and c.
struct AttrBytes {
    static constexpr unsigned char a = '&', b = '<', c = '"';
    static bool special(unsigned char ch) {
        return ch == '&' || ch == '<' || ch == '"' || ch == '\t' || ch == '\n' || ch == '\r';
    }
};

struct TextBytes {
    static constexpr unsigned char a = '&', b = '<', c = '>';
    static bool special(unsigned char ch) {
        return ch == '&' || ch == '<' || ch == '>' || (ch < 0x20 && ch != '\t' && ch != '\n' && ch != 0);
    }
};

// The first byte in [begin, end) that Bytes marks, or `none`.
template <class Bytes>
std::size_t first_marked(const char* data, std::size_t begin, std::size_t end, std::size_t none) {
    for (std::size_t k = begin; k < end; ++k) {
        if (Bytes::special(static_cast<unsigned char>(data[k]))) return k;
    }
    return none;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: a bit for each byte that is below 0x20 or one of Bytes' three.
template <class Bytes>
unsigned candidates_at(const char* at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(Bytes::a))),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(Bytes::b)))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(Bytes::c))), control));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The first byte of a block of sixteen at `base` that Bytes marks among the candidates, or `none`.
template <class Bytes>
std::size_t first_candidate(const char* data, std::size_t base, unsigned candidates, std::size_t none) {
    for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(candidates));
        if (Bytes::special(static_cast<unsigned char>(data[at]))) return at;
    }
    return none;
}
#endif

// Whether a word may hold a byte Bytes marks: one below 0x20 or one of its three.
template <class Bytes>
constexpr std::uint64_t may_hold(std::uint64_t word) {
    return ((word - kOnes * 0x20) & ~word & kHighs) | zero_byte_in(word ^ (kOnes * Bytes::a)) |
           zero_byte_in(word ^ (kOnes * Bytes::b)) | zero_byte_in(word ^ (kOnes * Bytes::c));
}

// The first byte at or after `from` that Bytes marks, or value.size().
template <class Bytes>
std::size_t find_special(std::string_view value, std::size_t from) {
    const char* data = value.data();
    const std::size_t size = value.size();
    std::size_t i = from;
#if defined(__SSE2__)
    constexpr std::size_t kBlock = 16;
    if (size - i >= kBlock) {
        for (; i + kBlock <= size; i += kBlock) {
            if (const std::size_t at = first_candidate<Bytes>(data, i, candidates_at<Bytes>(data + i), size);
                at != size)
                return at;
        }
        if (i == size) return size;
        // The last bytes as the last block of the text, which overlaps bytes looked at.
        const std::size_t base = size - kBlock;
        return first_candidate<Bytes>(data, base, candidates_at<Bytes>(data + base) >> (i - base) << (i - base), size);
    }
#endif
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    for (; i + kWord <= size; i += kWord) {
        if (may_hold<Bytes>(load_word(data + i)) == 0) continue;
        if (const std::size_t at = first_marked<Bytes>(data, i, i + kWord, size); at != size) return at;
    }
    if (i == size) return size;
    // The last bytes: as the last word of the text when it has one (it overlaps bytes looked at).
    if (size >= kWord && may_hold<Bytes>(load_word(data + size - kWord)) == 0) return size;
    return first_marked<Bytes>(data, i, size, size);
}

std::size_t find_attr_special(std::string_view value, std::size_t from) { return find_special<AttrBytes>(value, from); }

std::size_t find_text_special(std::string_view value, std::size_t from) { return find_special<TextBytes>(value, from); }

}  // namespace

void append_escaped_attr(std::string& out, std::string_view value) {
    std::size_t run = 0;
    for (std::size_t i = find_attr_special(value, 0); i < value.size(); i = find_attr_special(value, i + 1)) {
        out.append(value.data() + run, i - run);
        switch (value[i]) {
            case '&': out.append("&amp;", 5); break;
            case '<': out.append("&lt;", 4); break;
            case '"': out.append("&quot;", 6); break;
            // An XML reader turns these into spaces when they stand in an attribute value as they are.
            case '\t': out.append("&#9;", 4); break;
            case '\n': out.append("&#10;", 5); break;
            default: out.append("&#13;", 5); break;  // '\r'
        }
        run = i + 1;
    }
    out.append(value.data() + run, value.size() - run);
}

std::string escape_attr(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    append_escaped_attr(out, value);
    return out;
}

void append_escaped_text(std::string& out, std::string_view value) {
    std::size_t run = 0;
    for (std::size_t i = find_text_special(value, 0); i < value.size(); i = find_text_special(value, i + 1)) {
        out.append(value.data() + run, i - run);
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '&') {
            out.append("&amp;", 5);
        } else if (c == '<') {
            out.append("&lt;", 4);
        } else if (c == '>') {
            out.append("&gt;", 4);
        } else {
            // A control character: by its number.
            char numeric[5] = {'&', '#'};
            std::size_t k = 2;
            if (c >= 10) numeric[k++] = static_cast<char>('0' + c / 10);
            numeric[k++] = static_cast<char>('0' + c % 10);
            numeric[k++] = ';';
            out.append(numeric, k);
        }
        run = i + 1;
    }
    out.append(value.data() + run, value.size() - run);
}

namespace {

std::string code_point_name(std::uint32_t code) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (std::uint32_t rest = code; rest != 0 || digits.size() < 4; rest >>= 4)
        digits.insert(digits.begin(), hex[rest & 0xF]);
    return "U+" + digits;
}

// Decodes the UTF-8 sequence at value[at]; its length, or 0 when the bytes are not UTF-8.
std::size_t decode_utf8(std::string_view value, std::size_t at, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > value.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF) return 0;
    return length;
}

#if defined(__SSE2__)
// Whether every block of sixteen bytes of a text of at least sixteen passes `plain` (the last
// block is the text's last sixteen bytes, overlapping bytes looked at).
template <class Plain>
bool every_block(const char* data, std::size_t size, Plain plain) {
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        if (!plain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)))) return false;
    }
    return i == size || plain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - kBlock)));
}
#endif

// Whether every byte is ASCII from the space on (DEL included), and none a '#' where that is
// refused (attribute): such a text holds nothing character_problem looks for.
bool plain_ascii(std::string_view value, bool attribute) {
#if defined(__SSE2__)
    if (value.size() >= 16) {
        return every_block(value.data(), value.size(), [attribute](__m128i x) {
            __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
            if (attribute) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('#')));
            // The top bit of a byte from 0x80 on, and of every byte the tests above found.
            return _mm_movemask_epi8(_mm_or_si128(hit, x)) == 0;
        });
    }
#endif
    return std::all_of(value.begin(), value.end(), [attribute](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x80 && !(attribute && c == '#');
    });
}

// Per byte: whether it is a letter or digit of ASCII, or one of "-./:_": bytes that every
// identifier may hold as they stand (character_problem and the IRI check find nothing in them).
constexpr std::array<bool, 256> kPlainIdentifierBytes = [] {
    std::array<bool, 256> out{};
    for (int c = 0; c < 256; ++c) {
        out[c] = (c >= '-' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    return out;
}();

bool plain_identifier(std::string_view value) {
#if defined(__SSE2__)
    if (value.size() >= 16) {
        return every_block(value.data(), value.size(), [](__m128i x) {
            // Whether each byte lies in [low, low + span], unsigned.
            const auto within = [](__m128i bytes, char low, char span) {
                const __m128i moved = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
                return _mm_cmpeq_epi8(_mm_min_epu8(moved, _mm_set1_epi8(span)), moved);
            };
            const __m128i plain = _mm_or_si128(
                _mm_or_si128(within(x, '-', ':' - '-'), within(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z' - 'a')),
                _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
            return _mm_movemask_epi8(plain) == 0xFFFF;
        });
    }
#endif
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return kPlainIdentifierBytes[static_cast<unsigned char>(c)]; });
}

std::optional<std::string> character_problem(std::string_view value, bool attribute) {
    if (plain_ascii(value, attribute)) return std::nullopt;
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c < 0x80) {
            if (attribute && c == '#') {
                return std::string(
                    "it holds \"#\", which an identifier or reference cannot carry so that it reads back "
                    "unchanged");
            }
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = decode_utf8(value, i, code);
        if (length == 0) return std::string("it holds bytes that are not UTF-8");
        if (!xml_char(code)) return "it holds " + code_point_name(code) + ", a character XML 1.0 cannot carry";
        i += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> text_problem(std::string_view value) {
    if (value.empty()) return std::string("it is empty, which reads back as no value");
    return character_problem(value, false);
}

namespace {

// The reader refuses an identifier or reference that is no IRI: such a document would not read.
std::optional<std::string> iri_problem(std::string_view value) {
    if (const std::size_t at = pelmost::find_non_iri_character(value); at != std::string_view::npos) {
        return "it holds " + pelmost::describe_non_iri_character(value, at) +
               ", which an identifier or reference cannot carry: no IRI holds it";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> identifier_problem(std::string_view value, bool empty_allowed) {
    if (!value.empty() && plain_identifier(value)) return std::nullopt;
    if (value.empty() && !empty_allowed) return std::string("it is empty");
    if (auto problem = character_problem(value, true)) return problem;
    return iri_problem(value);
}

bool kept_as_whole_iri(std::string_view key, std::string_view value) {
    return pelmost::enumeration_iri(key, value) == pelmost::EnumerationIri::Whole;
}

std::optional<std::string> whole_iri_problem(std::string_view value) {
    if (auto problem = character_problem(value, false)) return problem;
    return iri_problem(value);
}

std::string quoted(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            out.append("\\u{");
            if (c >= 0x10) out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            out.push_back('}');
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace sorvine
