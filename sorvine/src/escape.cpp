#include "sorvine/escape.hpp"

#include <cstdint>

#include "pelmost/iri.hpp"

namespace sorvine {
namespace {


// Whether XML 1.0 allows a character, raw or as a character reference.
bool xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool needs_attr_escape(std::string_view value) {
    for (char c : value) {
        if (c == '&' || c == '<' || c == '"' || c == '\t' || c == '\n' || c == '\r') return true;
    }
    return false;
}

}  // namespace

void append_escaped_attr(std::string& out, std::string_view value) {
    if (!needs_attr_escape(value)) {
        out.append(value);
        return;
    }
    for (const char c : value) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '"': out.append("&quot;"); break;
            // An XML reader turns these into spaces when they stand in an attribute value as they are.
            case '\t': out.append("&#9;"); break;
            case '\n': out.append("&#10;"); break;
            case '\r': out.append("&#13;"); break;
            default: out.push_back(c);
        }
    }
}

std::string escape_attr(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    append_escaped_attr(out, value);
    return out;
}

void append_escaped_text(std::string& out, std::string_view value) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const char* replacement = nullptr;
        char numeric[8];
        if (c == '&') {
            replacement = "&amp;";
        } else if (c == '<') {
            replacement = "&lt;";
        } else if (c == '>') {
            replacement = "&gt;";
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != 0) {
            numeric[0] = '&';
            numeric[1] = '#';
            std::size_t k = 2;
            if (c >= 10) numeric[k++] = static_cast<char>('0' + c / 10);
            numeric[k++] = static_cast<char>('0' + c % 10);
            numeric[k++] = ';';
            numeric[k] = '\0';
            replacement = numeric;
        } else {
            continue;
        }
        out.append(value.substr(run, i - run));
        out.append(replacement);
        run = i + 1;
    }
    out.append(value.substr(run));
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

std::optional<std::string> character_problem(std::string_view value, bool attribute) {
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

std::optional<std::string> identifier_problem(std::string_view value, bool empty_allowed) {
    if (value.empty() && !empty_allowed) return std::string("it is empty");
    if (auto problem = character_problem(value, true)) return problem;
    // The reader refuses an identifier or reference that is no IRI: such a document would not read.
    if (const std::size_t at = pelmost::find_non_iri_character(value); at != std::string_view::npos) {
        return "it holds " + pelmost::describe_non_iri_character(value, at) +
               ", which an identifier or reference cannot carry: no IRI holds it";
    }
    return std::nullopt;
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
