#pragma once

#include <string_view>

// Every message the tokenizer, the reader and the file decoders produce, in one place.
// "{}" marks where a value is inserted.
namespace pelmost::error_texts {

inline constexpr std::string_view SYNTAX_PREFIX = "syntax error: ";
inline constexpr std::string_view ILL_FORMED_PREFIX = "ill-formed document: ";

inline constexpr std::string_view INVALID_BANG_MARKUP = "unknown or missed symbol in markup";
inline constexpr std::string_view UNCLOSED_PI_OR_DECL =
    "processing instruction or xml declaration not closed: `?>` not found before end of input";
inline constexpr std::string_view UNCLOSED_COMMENT = "comment not closed: `-->` not found before end of input";
inline constexpr std::string_view UNCLOSED_DOCTYPE = "DOCTYPE not closed: `>` not found before end of input";
inline constexpr std::string_view UNCLOSED_CDATA = "CDATA not closed: `]]>` not found before end of input";
inline constexpr std::string_view UNCLOSED_TAG = "tag not closed: `>` not found before end of input";

inline constexpr std::string_view MISSING_DOCTYPE_NAME =
    "`<!DOCTYPE>` declaration does not contain a name of a document type";
inline constexpr std::string_view MISMATCHED_END_TAG = "expected `</{}>`, but `</{}>` was found";
inline constexpr std::string_view UNMATCHED_END_TAG = "close tag `</{}>` does not match any open tag";
// The input ends while elements are still open (the innermost one is named): the document was
// cut short, and whatever followed is missing.
inline constexpr std::string_view MISSING_END_TAG = "start tag not closed: `</{}>` not found before end of input";
// A model file must hold one RDF root element: an empty file or plain text has none.
inline constexpr std::string_view MISSING_ROOT = "root element not found: `<rdf:RDF>` not found before end of input";
inline constexpr std::string_view WRONG_ROOT = "expected root element `<rdf:RDF>`, but `<{}>` was found";

inline constexpr std::string_view UNRECOGNIZED_ENTITY = "at {}..{}: unrecognized entity `{}`";
inline constexpr std::string_view UNTERMINATED_ENTITY =
    "Error while escaping character at range {}..{}: Cannot find ';' after '&'";
inline constexpr std::string_view INVALID_CHAR_REF = "invalid character reference: {}";

// Reasons of a bad character reference.
inline constexpr std::string_view CHAR_REF_UNEXPECTED_SIGN = "unexpected number sign";
inline constexpr std::string_view CHAR_REF_EMPTY_NUMBER = "cannot parse integer from empty string";
inline constexpr std::string_view CHAR_REF_INVALID_DIGIT = "invalid digit found in string";
inline constexpr std::string_view CHAR_REF_TOO_LARGE = "number too large to fit in target type";
inline constexpr std::string_view CHAR_REF_INVALID_CODEPOINT = "`{}` is not a valid codepoint";
inline constexpr std::string_view CHAR_REF_NOT_PERMITTED = "0x{} character is not permitted in XML";

// File decoding.
inline constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";
// A FIFO, socket or device: reading one may block for ever or never end.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
inline constexpr std::string_view DECODE_THREAD_PANICKED = "decode thread panicked";
inline constexpr std::string_view THREAD_SPAWN_FAILED = "failed to spawn thread";

}  // namespace pelmost::error_texts
