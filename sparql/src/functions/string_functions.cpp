/*
 * String functions for literals held as UTF-8, with positions and lengths counted in code points.
 * string_value picks out the text of plain and language-tagged literals, and a null from it makes
 * the calling function return nothing. Results cut or mapped from the first argument take its
 * language tag through same_kind. REGEX and REPLACE get compiled patterns from the cache in the
 * context, and functions that can lengthen text by escaping, joining or replacing give nothing
 * when the output exceeds kMaxStringBytes.
 */
#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <cmath>

#include "functions/function_context.hpp"
#include "functions/numeric.hpp"
#include "utf8.hpp"

namespace sparql {
namespace {

using Args = std::vector<Term>;
using Result = std::optional<Term>;

// Number of code points of UTF-8 text.
std::size_t utf8_length(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) {
        // Bytes of the form 10xxxxxx continue a code point, so counting the others counts code
        // points: "é" is C3 A9 and counts once.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// Byte offset of code point `index` (clamped to the end).
std::size_t utf8_offset(const std::string& s, std::size_t index) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // count is the number of code points that began before byte i, so the result falls on
            // a code point boundary. In "aéb", index 2 gives byte 3.
            if (count == index) {
                return i;
            }
            ++count;
        }
        ++i;
    }
    return s.size();
}

// A literal with the same language tag or string type as `like`.
Term same_kind(const Term& like, std::string text) {
    if (!like.language().empty()) {
        return Term::lang(std::move(text), like.language());
    }
    return Term::literal(std::move(text));
}

// Two string arguments are compatible when both are plain strings, both carry the same language
// tag, or the first is tagged and the second is a plain string.
bool compatible(const Term& a, const Term& b) {
    // A plain second argument suits any first one, but a tagged one needs the same tag: "abc"@en
    // accepts "b" and "b"@en, while "abc" rejects "b"@en.
    if (b.language().empty()) {
        return true;
    }
    return a.language() == b.language();
}

Result strlen_fn(const Args& a, FunctionContext&) {
    const std::string* s = string_value(a[0]);
    if (s == nullptr) {
        return std::nullopt;
    }
    return integer_term(static_cast<std::int64_t>(utf8_length(*s)));
}

Result substr_fn(const Args& a, FunctionContext&) {
    const std::string* s = string_value(a[0]);
    auto start = parse_numeric(a[1]);
    if (s == nullptr || !start) {
        return std::nullopt;
    }
    // Positions are 1-based and rounded; characters whose position p satisfies
    // round(start) <= p < round(start) + round(length) are kept.
    const long double from = std::roundl(start->as_real());
    long double to = INFINITY;
    if (a.size() > 2) {
        auto len = parse_numeric(a[2]);
        if (!len) {
            return std::nullopt;
        }
        to = from + std::roundl(len->as_real());
    }
    // NaN comes from a NaN argument or from adding infinities of opposite sign. It must stop here,
    // because the casts to size_t below are undefined for it.
    if (std::isnan(from) || std::isnan(to)) {
        return same_kind(a[0], "");
    }
    const std::size_t n = utf8_length(*s);
    // The clamps and the empty-range test keep the casts in range. For "hello" with start 2 and
    // length 3, from is 2 and to is 5, giving offsets 1 and 4 and the text "ell". With start 0 and
    // length 3, to is 3 and only "he" remains.
    const long double first = std::max<long double>(from, 1);
    const long double last = std::min<long double>(to, static_cast<long double>(n) + 1);
    if (last <= first) {
        return same_kind(a[0], "");
    }
    const std::size_t b = utf8_offset(*s, static_cast<std::size_t>(first) - 1);
    const std::size_t e = utf8_offset(*s, static_cast<std::size_t>(last) - 1);
    return same_kind(a[0], s->substr(b, e - b));
}

// Case mapping of UTF-8 text through the C.UTF-8 locale (full Unicode simple case mapping); ASCII
// only if that locale is missing.
std::string change_case(const std::string& s, bool up) {
    // Created on the first call and reused by later ones; null if the system lacks the locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; a stray continuation byte or an invalid lead
        // counts as 1.
        const int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut off by the end of the string also comes here, which keeps the reads below
        // in bounds. Its non-ASCII bytes are copied unchanged.
        if (len == 1 || i + static_cast<std::size_t>(len) > s.size()) {
            char c = s[i];
            if (up && c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (!up && c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            out += c;
            ++i;
            continue;
        }
        // The shifted mask leaves the payload bits of the lead byte. For C3 A9 (hex), C3 & 1F is
        // 3, and 3 shifted left by 6 with 29 added is E9, the code point of "é".
        char32_t cp = b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        if (utf8 != static_cast<locale_t>(nullptr)) {
            cp = static_cast<char32_t>(up ? towupper_l(static_cast<wint_t>(cp), utf8)
                                          : towlower_l(static_cast<wint_t>(cp), utf8));
        }
        // The mapped character may need a different number of bytes, so the text cannot be changed
        // in place.
        append_utf8(out, cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

Result ucase_fn(const Args& a, FunctionContext&) {
    const std::string* s = string_value(a[0]);
    return s == nullptr ? Result() : same_kind(a[0], change_case(*s, true));
}

Result lcase_fn(const Args& a, FunctionContext&) {
    const std::string* s = string_value(a[0]);
    return s == nullptr ? Result() : same_kind(a[0], change_case(*s, false));
}

Result encode_for_uri_fn(const Args& a, FunctionContext&) {
    const std::string* s = string_value(a[0]);
    if (s == nullptr) {
        return std::nullopt;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so a multi-byte character becomes several escapes: "é" gives %C3%A9.
    for (char ch : *s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    // Escaping can triple the length, so the result is measured rather than the input.
    if (out.size() > kMaxStringBytes) {
        return std::nullopt;
    }
    return Term::literal(std::move(out));
}

// Runs f on the texts of two compatible string arguments and gives nothing when either is not a
// string or the tags clash, so the lambdas passed in deal with matching alone.
template <typename F>
Result two_strings(const Args& a, F f) {
    const std::string* x = string_value(a[0]);
    const std::string* y = string_value(a[1]);
    if (x == nullptr || y == nullptr || !compatible(a[0], a[1])) {
        return std::nullopt;
    }
    return f(*x, *y);
}

Term boolean(bool b) { return Term::typed(b ? "true" : "false", std::string(kXsdBoolean)); }

Result contains_fn(const Args& a, FunctionContext&) {
    return two_strings(
        a, [](const std::string& x, const std::string& y) { return boolean(x.find(y) != std::string::npos); });
}
Result strstarts_fn(const Args& a, FunctionContext&) {
    // rfind from position 0 tests the start of x alone and does not search further.
    return two_strings(a, [](const std::string& x, const std::string& y) { return boolean(x.rfind(y, 0) == 0); });
}
Result strends_fn(const Args& a, FunctionContext&) {
    return two_strings(a, [](const std::string& x, const std::string& y) {
        // The size test comes first because the subtraction would wrap for a y longer than x.
        return boolean(x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0);
    });
}
Result strbefore_fn(const Args& a, FunctionContext&) {
    return two_strings(a, [&](const std::string& x, const std::string& y) {
        const std::size_t at = x.find(y);
        if (at == std::string::npos) {
            // No match gives a plain empty literal, whereas an empty y matches at 0 and gives an
            // empty text with the tag of x.
            return Term::literal("");
        }
        return same_kind(a[0], x.substr(0, at));
    });
}
Result strafter_fn(const Args& a, FunctionContext&) {
    return two_strings(a, [&](const std::string& x, const std::string& y) {
        const std::size_t at = x.find(y);
        if (at == std::string::npos) {
            return Term::literal("");
        }
        return same_kind(a[0], x.substr(at + y.size()));
    });
}

Result concat_fn(const Args& a, FunctionContext&) {
    std::string out;
    std::string lang;
    bool same_lang = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string* s = string_value(a[i]);
        if (s == nullptr) {
            return std::nullopt;
        }
        out += *s;
        // Tested after each append, so joining stops at the first argument that takes the text
        // past the limit.
        if (out.size() > kMaxStringBytes) {
            return std::nullopt;
        }
        // The first argument sets the tag and one that differs makes the result plain: "a"@en and
        // "b"@en give "ab"@en, but "a"@en and "b" give "ab". No arguments give the plain empty
        // string.
        if (i == 0) {
            lang = a[i].language();
        } else if (a[i].language() != lang) {
            same_lang = false;
        }
    }
    if (same_lang && !lang.empty()) {
        return Term::lang(std::move(out), lang);
    }
    return Term::literal(std::move(out));
}

Result regex_fn(const Args& a, FunctionContext& ctx) {
    const std::string* text = string_value(a[0]);
    if (text == nullptr || !a[1].is_simple() || (a.size() > 2 && !a[2].is_simple())) {
        return std::nullopt;
    }
    const re2::RE2* re = ctx.regex.get(a[1].value(), a.size() > 2 ? a[2].value() : "");
    if (re == nullptr) {
        return std::nullopt;
    }
    return boolean(re2::RE2::PartialMatch(*text, *re));
}

// Turns an XPath replacement ("$1", "\$", "\\") into RE2's rewrite syntax ("\1", "$", "\\").
std::optional<std::string> rewrite_of(const std::string& replacement) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '\\') {
            if (i + 1 >= replacement.size() || (replacement[i + 1] != '\\' && replacement[i + 1] != '$')) {
                return std::nullopt;
            }
            // A dollar sign has no meaning in an RE2 rewrite and goes out bare, while a backslash
            // must stay doubled.
            out += replacement[i + 1] == '\\' ? "\\\\" : "$";
            ++i;
        } else if (c == '$') {
            if (i + 1 >= replacement.size() || replacement[i + 1] < '0' || replacement[i + 1] > '9') {
                return std::nullopt;
            }
            // One digit is taken as the group number, so "$12" means group 1 followed by the
            // character 2.
            out += '\\';
            out += replacement[++i];
        } else {
            out += c;
        }
    }
    return out;
}

Result replace_fn(const Args& a, FunctionContext& ctx) {
    const std::string* text = string_value(a[0]);
    if (text == nullptr || !a[1].is_simple() || !a[2].is_simple() || (a.size() > 3 && !a[3].is_simple())) {
        return std::nullopt;
    }
    const re2::RE2* re = ctx.regex.get(a[1].value(), a.size() > 3 ? a[3].value() : "");
    // A pattern that matches the empty string, such as a*, is refused along with one that did not
    // compile.
    if (re == nullptr || re2::RE2::FullMatch("", *re)) {
        return std::nullopt;
    }
    auto rewrite = rewrite_of(a[2].value());
    if (!rewrite) {
        return std::nullopt;
    }
    std::string out = *text;
    std::string error;
    // Fails when the rewrite names a group the pattern lacks, such as \2 with a single group.
    if (!re->CheckRewriteString(*rewrite, &error)) {
        return std::nullopt;
    }
    re2::RE2::GlobalReplace(&out, *re, *rewrite);
    if (out.size() > kMaxStringBytes) {
        return std::nullopt;
    }
    return same_kind(a[0], std::move(out));
}

}  // namespace

// Null for IRIs, blank nodes and literals with a datatype. The result points at the text of the
// term, so the term must outlive it.
const std::string* string_value(const Term& term) {
    if (!term.is_literal() || !term.datatype().empty()) {
        return nullptr;
    }
    return &term.value();
}

void register_string_functions(FunctionTable& table) {
    table["STRLEN"] = strlen_fn;
    table["SUBSTR"] = substr_fn;
    table["UCASE"] = ucase_fn;
    table["LCASE"] = lcase_fn;
    table["ENCODE_FOR_URI"] = encode_for_uri_fn;
    table["CONTAINS"] = contains_fn;
    table["STRSTARTS"] = strstarts_fn;
    table["STRENDS"] = strends_fn;
    table["STRBEFORE"] = strbefore_fn;
    table["STRAFTER"] = strafter_fn;
    table["CONCAT"] = concat_fn;
    table["REGEX"] = regex_fn;
    table["REPLACE"] = replace_fn;
}

}  // namespace sparql
