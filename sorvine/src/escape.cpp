#include "sorvine/escape.hpp"

namespace sorvine {
namespace {


// Length of the reference that starts at value[at] == '&' ("&amp;", "&#38;", "&#x26;"),
// or 0 when the '&' starts none of the references the reader keeps verbatim.
std::size_t reference_length(std::string_view value, std::size_t at) {
    const std::size_t semi = value.find(';', at + 1);
    if (semi == std::string_view::npos) return 0;
    const std::string_view body = value.substr(at + 1, semi - at - 1);
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") return semi - at + 1;
    if (body.size() < 2 || body[0] != '#') return 0;
    std::string_view digits = body.substr(1);
    bool hex = false;
    if (digits[0] == 'x') {
        hex = true;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 8) return 0;
    for (char c : digits) {
        const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return 0;
    }
    return semi - at + 1;
}

bool needs_attr_escape(std::string_view value) {
    for (char c : value) {
        if (c == '&' || c == '<' || c == '"') return true;
    }
    return false;
}

}  // namespace

void append_escaped_attr(std::string& out, std::string_view value) {
    if (!needs_attr_escape(value)) {
        out.append(value);
        return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '&') {
            const std::size_t keep = reference_length(value, i);
            if (keep != 0) {
                out.append(value.substr(i, keep));
                i += keep - 1;
            } else {
                out.append("&amp;");
            }
        } else if (c == '<') {
            out.append("&lt;");
        } else if (c == '"') {
            out.append("&quot;");
        } else {
            out.push_back(c);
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

std::string escape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    append_escaped_text(out, value);
    return out;
}

}  // namespace sorvine
