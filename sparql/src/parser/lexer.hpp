#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sparql {

enum class TokenKind : unsigned char {
    End,
    Iri,
    PrefixedName,
    Blank,
    Var,
    LangTag,
    Integer,
    Decimal,
    Double,
    String,
    Word,
    Punct
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;    // decoded value: IRI, string contents, name, punctuation
    std::string prefix;  // PrefixedName: the prefix (without ':'); `text` is the local part
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;
    std::size_t end = 0;
    bool is(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
    // Case-insensitive keyword test.
    bool is_word(std::string_view word) const;
};

// Splits a query text into tokens on demand. Throws ParseError on malformed tokens.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}
    Token next();
    std::size_t line_of(std::size_t offset) const;
    std::size_t column_of(std::size_t offset) const;

private:
    [[noreturn]] void fail(std::size_t offset, const std::string& message) const;
    void skip_space();
    Token make(TokenKind kind, std::size_t start, std::string text);
    Token lex_string(std::size_t start);
    Token lex_number(std::size_t start);
    bool try_iri(std::size_t start, Token& out);
    std::string lex_name_chars(bool local);
    void append_escape(std::string& out, std::size_t& i);

    struct Cursor {
        std::size_t offset = 0;
        std::size_t line = 1;
        std::size_t column = 1;
    };
    void seek(std::size_t offset) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    mutable Cursor cursor_;
};

}  // namespace sparql
