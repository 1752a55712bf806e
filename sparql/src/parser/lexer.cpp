/*
 * Splits query text into tokens, one per call of next(). After blanks and comments, next() looks
 * at the first character and hands over to a reader for strings, numbers, IRIs or names. These
 * share pos_, the offset of the first unread byte, and move it past the token before make()
 * records it as the token's end. A second position, cursor_, serves line and column numbers and
 * moves forward along with the tokens. Malformed input throws ParseError through fail().
 */
#include "parser/lexer.hpp"

#include <cctype>

#include "sparql/error.hpp"
#include "utf8.hpp"

namespace sparql {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up belong to multi-byte UTF-8 sequences and pass as name characters without
// being decoded. The cast is needed because char may be signed, and such bytes would then be
// negative.
bool name_start(char c) { return ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; }
bool name_char(char c) { return name_start(c) || ascii_digit(c) || c == '_' || c == '-'; }

}  // namespace

bool Token::is_word(std::string_view word) const {
    if (kind != TokenKind::Word || text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

void Lexer::seek(std::size_t offset) const {
    // Tokens come in increasing order, so scanning on from the last position keeps this linear.
    if (offset < cursor_.offset) {
        cursor_ = Cursor{};
    }
    while (cursor_.offset < offset && cursor_.offset < text_.size()) {
        // Columns count code points: UTF-8 continuation bytes (10xxxxxx) do not move the column.
        // An e with an acute accent is two bytes, 0xC3 0xA9, and adds one column.
        if (text_[cursor_.offset] == '\n') {
            ++cursor_.line;
            cursor_.column = 1;
        } else if ((static_cast<unsigned char>(text_[cursor_.offset]) & 0xC0) != 0x80) {
            ++cursor_.column;
        }
        ++cursor_.offset;
    }
}

std::size_t Lexer::line_of(std::size_t offset) const {
    seek(offset);
    return cursor_.line;
}

std::size_t Lexer::column_of(std::size_t offset) const {
    seek(offset);
    return cursor_.column;
}

void Lexer::fail(std::size_t offset, const std::string& message) const {
    throw ParseError(line_of(offset), column_of(offset), message);
}

void Lexer::skip_space() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++pos_;
        } else if (c == '#') {
            while (pos_ < text_.size() && text_[pos_] != '\n') {
                ++pos_;
            }
        } else {
            break;
        }
    }
}

// pos_ must already be past the token, since it becomes the token's end. The parser compares that
// end with the next token's offset to see whether a sign touches its number.
Token Lexer::make(TokenKind kind, std::size_t start, std::string text) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    t.offset = start;
    t.end = pos_;
    t.line = line_of(start);
    t.column = column_of(start);
    return t;
}

void Lexer::append_escape(std::string& out, std::size_t& i) {
    // `i` is at the backslash.
    if (i + 1 >= text_.size()) {
        fail(i, "unfinished escape sequence");
    }
    const char c = text_[i + 1];
    if (c == 'u' || c == 'U') {
        const std::size_t len = c == 'u' ? 4 : 8;
        if (i + 2 + len > text_.size()) {
            fail(i, "unfinished \\" + std::string(1, c) + " escape");
        }
        char32_t cp = 0;
        for (std::size_t k = 0; k < len; ++k) {
            const char h = text_[i + 2 + k];
            int v = 0;
            if (ascii_digit(h)) {
                v = h - '0';
            } else if (h >= 'a' && h <= 'f') {
                v = h - 'a' + 10;
            } else if (h >= 'A' && h <= 'F') {
                v = h - 'A' + 10;
            } else {
                fail(i, "bad hexadecimal digit in escape");
            }
            cp = cp * 16 + static_cast<char32_t>(v);
        }
        // Eight hexadecimal digits fill the 32 bits of cp exactly, so the sum cannot wrap and the
        // range can be tested afterwards. Surrogates, 0xD800 to 0xDFFF, are not characters that
        // UTF-8 may encode.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            fail(i, "escape is not a valid code point");
        }
        append_utf8(out, cp);
        i += 2 + len;
        return;
    }
    switch (c) {
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'f': out += '\f'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        default: fail(i, "unknown escape sequence \\" + std::string(1, c));
    }
    i += 2;
}

Token Lexer::lex_string(std::size_t start) {
    const char quote = text_[start];
    // An empty string `""` fails this test unless a third quote follows, so it is read in the
    // short form and closes at once. Near the end of the text substr() returns fewer characters
    // and the comparison is false.
    const bool long_form = text_.substr(start, 3) == std::string(3, quote);
    std::size_t i = start + (long_form ? 3 : 1);
    std::string value;
    while (true) {
        if (i >= text_.size()) {
            fail(start, "unterminated string");
        }
        const char c = text_[i];
        if (long_form) {
            if (text_.substr(i, 3) == std::string(3, quote)) {
                // A long string may end with up to two extra quotes that belong to its content.
                while (i + 3 < text_.size() && text_[i + 3] == quote) {
                    value += quote;
                    ++i;
                }
                i += 3;
                break;
            }
        } else {
            if (c == quote) {
                ++i;
                break;
            }
            if (c == '\n' || c == '\r') {
                fail(i, "line break in a short string");
            }
        }
        // An escaped quote is consumed whole here, so the closing tests above do not see it.
        if (c == '\\') {
            append_escape(value, i);
            continue;
        }
        value += c;
        ++i;
    }
    pos_ = i;
    return make(TokenKind::String, start, std::move(value));
}

// The kind follows from the spelling: `12` is Integer, `12.5` Decimal, `12.5e-3` Double. A dot
// with neither a digit nor an exponent letter after it stays unread, so in `?s ?p 1.` the number
// is `1` and the dot ends the triple. Signs are separate tokens.
Token Lexer::lex_number(std::size_t start) {
    std::size_t i = start;
    while (i < text_.size() && ascii_digit(text_[i])) {
        ++i;
    }
    TokenKind kind = TokenKind::Integer;
    if (i < text_.size() && text_[i] == '.' && i + 1 < text_.size() && ascii_digit(text_[i + 1])) {
        kind = TokenKind::Decimal;
        ++i;
        while (i < text_.size() && ascii_digit(text_[i])) {
            ++i;
        }
    } else if (i < text_.size() && text_[i] == '.' && i > start && i + 1 < text_.size() &&
               (text_[i + 1] == 'e' || text_[i + 1] == 'E')) {
        ++i;  // "1.e5"
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        // `j` looks ahead and is taken over when the exponent has a digit. Otherwise the letter
        // stays for the next token: `1em` gives the Integer `1` and then the word `em`.
        std::size_t j = i + 1;
        if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) {
            ++j;
        }
        if (j < text_.size() && ascii_digit(text_[j])) {
            while (j < text_.size() && ascii_digit(text_[j])) {
                ++j;
            }
            kind = TokenKind::Double;
            i = j;
        }
    }
    pos_ = i;
    return make(kind, start, std::string(text_.substr(start, i - start)));
}

bool Lexer::try_iri(std::size_t start, Token& out) {
    std::size_t i = start + 1;
    std::string value;
    while (i < text_.size()) {
        const char c = text_[i];
        if (c == '>') {
            pos_ = i + 1;
            out = make(TokenKind::Iri, start, std::move(value));
            return true;
        }
        if (c == '\\') {
            if (i + 1 < text_.size() && (text_[i + 1] == 'u' || text_[i + 1] == 'U')) {
                append_escape(value, i);
                continue;
            }
            return false;
        }
        if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '"' || c == '{' || c == '}' || c == '|' ||
            c == '^' || c == '`') {
            return false;
        }
        value += c;
        ++i;
    }
    return false;
}

// Reads the characters of a prefix or local name at pos_; a name may not end with '.'.
std::string Lexer::lex_name_chars(bool local) {
    std::string value;
    std::size_t i = pos_;
    std::size_t last_good = pos_;
    std::string good_value;
    bool raw_dot = false;
    while (i < text_.size()) {
        const char c = text_[i];
        raw_dot = false;
        if (name_char(c) || c == '_' || (local && c == ':') ||
            (c == '.' && i > pos_ && i + 1 < text_.size() &&
             (name_char(text_[i + 1]) || text_[i + 1] == '.' || text_[i + 1] == '_' ||
              (local && (text_[i + 1] == ':' || text_[i + 1] == '%' || text_[i + 1] == '\\'))))) {
            value += c;
            raw_dot = c == '.';
            ++i;
        } else if (local && c == '%') {
            if (i + 2 >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text_[i + 2]))) {
                fail(i, "bad percent escape in a prefixed name");
            }
            value += text_.substr(i, 3);
            i += 3;
        } else if (local && c == '\\') {
            if (i + 1 >= text_.size() ||
                std::string_view("_~.-!$&'()*+,;=/?#@%").find(text_[i + 1]) == std::string_view::npos) {
                fail(i, "bad escape in a prefixed name");
            }
            value += text_[i + 1];
            i += 2;
        } else {
            break;
        }
        // A name ends after its last character that is not a plain dot. In `a.. ` the first dot is
        // accepted because another follows, the second is not, and the name falls back to `a` with
        // both dots unread. An escaped `\.` in a local name is not a plain dot and may end it.
        if (!raw_dot) {
            last_good = i;
            good_value = value;
        }
    }
    pos_ = last_good;
    return good_value;
}

Token Lexer::next() {
    skip_space();
    const std::size_t start = pos_;
    if (pos_ >= text_.size()) {
        return make(TokenKind::End, start, "");
    }
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
        return lex_string(start);
    }
    // Tried before the operators so that `.5` is one Decimal token, while a dot without a digit
    // after it goes on to the punctuation at the end.
    if (ascii_digit(c) || (c == '.' && pos_ + 1 < text_.size() && ascii_digit(text_[pos_ + 1]))) {
        return lex_number(start);
    }
    if (c == '<') {
        Token iri;
        if (try_iri(start, iri)) {
            return iri;
        }
        if (text_.substr(pos_, 2) == "<=") {
            pos_ += 2;
            return make(TokenKind::Punct, start, "<=");
        }
        ++pos_;
        return make(TokenKind::Punct, start, "<");
    }
    // A `?` without a name character after it falls through to the punctuation, where paths use it
    // as a modifier. The loop stops at `-`, so `?a-1` gives the variable `a`, the operator and the
    // number.
    if ((c == '?' || c == '$') && pos_ + 1 < text_.size() &&
        (name_char(text_[pos_ + 1]) || text_[pos_ + 1] == '_' || ascii_digit(text_[pos_ + 1]))) {
        ++pos_;
        std::string name;
        while (pos_ < text_.size() && (name_char(text_[pos_]) || text_[pos_] == '_') && !(text_[pos_] == '-')) {
            name += text_[pos_++];
        }
        return make(TokenKind::Var, start, std::move(name));
    }
    if (c == '_' && pos_ + 1 < text_.size() && text_[pos_ + 1] == ':') {
        pos_ += 2;
        if (pos_ >= text_.size() || !(name_char(text_[pos_]) || text_[pos_] == '_' || ascii_digit(text_[pos_]))) {
            fail(start, "blank node label expected after _:");
        }
        std::string label = lex_name_chars(false);
        return make(TokenKind::Blank, start, std::move(label));
    }
    if (c == '@') {
        ++pos_;
        std::string tag;
        while (pos_ < text_.size() && (ascii_alpha(text_[pos_]) || ascii_digit(text_[pos_]) || text_[pos_] == '-')) {
            tag += text_[pos_++];
        }
        if (tag.empty() || !ascii_alpha(tag[0])) {
            fail(start, "language tag expected after @");
        }
        return make(TokenKind::LangTag, start, std::move(tag));
    }
    if (name_start(c) || c == ':' || c == '_') {
        // With `local` false the scan stops at a colon, which decides between a prefixed name and
        // a word. `ex:` alone gives a PrefixedName with empty text, the shape that PREFIX
        // declarations need.
        std::string prefix;
        if (c != ':') {
            prefix = lex_name_chars(false);
            if (prefix.empty() && c == '_') {
                fail(start, "unexpected character '_'");
            }
        }
        if (pos_ < text_.size() && text_[pos_] == ':') {
            ++pos_;
            std::string local;
            if (pos_ < text_.size() && (name_char(text_[pos_]) || text_[pos_] == '_' || text_[pos_] == ':' ||
                                        ascii_digit(text_[pos_]) || text_[pos_] == '%' || text_[pos_] == '\\')) {
                local = lex_name_chars(true);
            }
            Token t = make(TokenKind::PrefixedName, start, std::move(local));
            t.prefix = std::move(prefix);
            return t;
        }
        return make(TokenKind::Word, start, std::move(prefix));
    }
    // Two-character operators go first, or `!=` would come out as `!` and `=`. `<=` is not listed
    // because the `<` branch above handles it.
    static constexpr std::string_view two_char[] = {"&&", "||", "!=", ">=", "^^"};
    for (std::string_view op : two_char) {
        if (text_.substr(pos_, 2) == op) {
            pos_ += 2;
            return make(TokenKind::Punct, start, std::string(op));
        }
    }
    if (std::string_view("{}()[].,;=<>!+-*/^|?").find(c) != std::string_view::npos) {
        ++pos_;
        return make(TokenKind::Punct, start, std::string(1, c));
    }
    fail(start, "unexpected character '" + std::string(1, c) + "'");
}

}  // namespace sparql
