/*
 * Checks that a text can stand as an IRI, words the message when it cannot, resolves relative
 * references and sorts references to enumeration literals. find_non_iri_character gives the index
 * of the first bad byte; non_iri_message takes that index and builds the error with
 * describe_non_iri_character. resolve_reference and enumeration_iri both ask has_scheme whether a
 * text opens with a scheme. The byte table is a compile-time constant, so the functions share no
 * changing state and work from their arguments.
 */
#include "pelmost/iri.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morvane/name_namespaces.hpp"
#include "xml/format_text.hpp"
#include "pelmost/error_texts.hpp"

namespace pelmost {
namespace {

// A path with its "." and ".." segments taken out, as IRIs are resolved.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            // "./" goes; "/./" becomes the "/" it starts with.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const std::size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const std::size_t next = in.find('/', 1);
            const std::size_t take = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, take));
            in.remove_prefix(take);
        }
    }
    return out;
}

// What a byte is to IRI text: kIriText, a byte no IRI holds, or the '%' of an escape.
constexpr std::uint8_t kIriText = 0, kNotIri = 1, kPercent = 2;
// Bytes from 0x80 up keep the zero of the initialiser, which is kIriText, so UTF-8 text beyond
// ASCII passes.
constexpr std::array<std::uint8_t, 256> kIriClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c <= 0x20; ++c) table[c] = kNotIri;
    for (const char c : {'<', '>', '"', '{', '}', '|', '\\', '^', '`', '\x7F'}) {
        table[static_cast<unsigned char>(c)] = kNotIri;
    }
    table['%'] = kPercent;
    return table;
}();

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Returns npos when all of text is IRI text. A '%' passes only with two hexadecimal digits after
// it: "a%20b" gives npos, "a%2" gives 1.
std::size_t find_non_iri_character(std::string_view text) {
    // The exporters' keys hold none of them: one pass that only ORs the classes, then a second
    // one only when a byte is not plain IRI text.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool suspect = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte up to a space, '"', '%', '<' or '>' ('<' | 2), '\\' or '^'
    // ('\\' | 2), '`', '{', or one of '|', '}', '~', DEL (the top two bits of the low nibble set,
    // '~' taken too and let through by the table below).
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i two = _mm_set1_epi8(2);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i x2 = _mm_or_si128(x, two);
        // x equals the smaller of itself and 0x20 just when it is at most 0x20. The minimum is
        // unsigned; SSE2's signed comparison would take bytes from 0x80 up for negative ones and
        // flag them.
        __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(x, space), x);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('%')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x2, _mm_set1_epi8('>')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x2, _mm_set1_epi8('^')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('`')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('{')));
        hit = _mm_or_si128(
            hit, _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFC))), _mm_set1_epi8(0x7C)));
        if (_mm_movemask_epi8(hit) != 0) {
            // A hit only asks for a closer look, as '~' and well-formed escapes hit too, so the
            // exact pass below starts over from byte 0.
            suspect = true;
            break;
        }
    }
#endif
    // After the SSE2 loop this reads the fewer than sixteen bytes left; without SSE2, i is still 0
    // and it reads the whole text.
    if (!suspect) {
        std::uint8_t seen = 0;
        for (; i < n; ++i) seen |= kIriClass[bytes[i]];
        if (seen == kIriText) return std::string_view::npos;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t kind = kIriClass[static_cast<unsigned char>(text[i])];
        if (kind == kNotIri) return i;
        // The length is tested first, so the two digits are never read past the end of text.
        if (kind == kPercent && !(i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]))) {
            return i;
        }
    }
    return std::string_view::npos;
}

// at must be an index find_non_iri_character returned for text: the wording for '%' takes for
// granted that its escape is broken.
std::string describe_non_iri_character(std::string_view text, std::size_t at) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(text[at]);
    std::string what;
    if (c == ' ') {
        what = "a space";
    } else if (c == '`') {
        what = "a backquote";
    } else if (c == '%') {
        what = "a `%` that two hexadecimal digits do not follow";
    } else if (c < 0x20 || c == 0x7F) {
        what = std::string("the control character 0x") + kHex[c >> 4] + kHex[c & 0xF];
    } else {
        what = std::string("`") + static_cast<char>(c) + "`";
    }
    return what;
}

std::string non_iri_message(std::string_view attribute, std::string_view element, std::string_view text,
                            std::size_t at) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(text[at]);
    // The escaped form of the byte, for the message: a space, 0x20, gives "%20", and a stray '%'
    // gives "%25".
    const std::string escape = {'%', kHex[c >> 4], kHex[c & 0xF]};
    return format_text(error_texts::kNotAnIri, {attribute, element, describe_non_iri_character(text, at), escape});
}

std::string resolve_reference(std::string_view base, std::string_view ref) {
    base = base.substr(0, std::min(base.find('#'), base.size()));
    const std::size_t colon = has_scheme(base) ? base.find(':') : std::string_view::npos;
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : base.substr(0, colon + 1);
    std::string_view rest = base.substr(scheme.size());
    std::string_view authority;
    if (rest.starts_with("//")) {
        const std::size_t end = std::min(rest.find_first_of("/?", 2), rest.size());
        authority = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    const std::size_t query_at = std::min(rest.find('?'), rest.size());
    const std::string_view base_path = rest.substr(0, query_at);
    const std::string_view base_query = rest.substr(query_at);
    std::string out(scheme);
    if (ref.starts_with("//")) return out.append(ref);
    out.append(authority);
    const std::size_t ref_query_at = std::min(ref.find('?'), ref.size());
    const std::string_view ref_path = ref.substr(0, ref_query_at);
    const std::string_view ref_query = ref.substr(ref_query_at);
    if (ref_path.empty()) return out.append(base_path).append(ref_query.empty() ? base_query : ref_query);
    if (ref_path.starts_with('/')) return out.append(remove_dot_segments(ref_path)).append(ref_query);
    std::string merged;
    if (!authority.empty() && base_path.empty()) {
        merged = "/";
    } else {
        const std::size_t slash = base_path.rfind('/');
        if (slash != std::string_view::npos) merged.assign(base_path.substr(0, slash + 1));
    }
    merged.append(ref_path);
    return out.append(remove_dot_segments(merged)).append(ref_query);
}

// "urn:x" has a scheme; "a/b:c" has none, as the '/' comes before the colon, nor has "1a:b", as a
// scheme starts with a letter.
bool has_scheme(std::string_view ref) {
    if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
    for (std::size_t i = 1; i < ref.size(); ++i) {
        const auto c = static_cast<unsigned char>(ref[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// Tells the caller how to hold ref as the value of key. None leaves it to be read as an ordinary
// reference, which covers relative ones and those starting with '#'; Literal lets the local name
// stand for it; Whole keeps the full IRI.
EnumerationIri enumeration_iri(std::string_view key, std::string_view ref) {
    const std::size_t hash = ref.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || !has_scheme(ref)) return EnumerationIri::None;
    const std::string_view ns = morvane::enumeration_namespace_of(key, ref.substr(hash + 1));
    if (ns.empty()) return EnumerationIri::None;
    // The '#' stays in uri because the namespace it is compared with is written with its own.
    const std::string_view uri = ref.substr(0, hash + 1);
    // A literal of its own namespace is held as its local name, unless that name reads as an
    // absolute IRI itself ("<namespace>urn:x"): held as "urn:x" it would be that other IRI.
    if (uri == ns) return has_scheme(ref.substr(hash + 1)) ? EnumerationIri::Whole : EnumerationIri::Literal;
    return morvane::other_cim_namespace(uri) ? EnumerationIri::OtherCim : EnumerationIri::Whole;
}

// The result is a view into text, so it must not outlive it; a text without '#' comes back whole.
std::string_view strip_fragment(std::string_view text) {
    const std::size_t hash = text.rfind('#');
    return hash == std::string_view::npos ? text : text.substr(hash + 1);
}

}  // namespace pelmost
