/*
 * Turns a byte offset into a line and column, and words an error's place from whichever of path,
 * position and opening tag it has.
 */
#include "pelmost/decode_error.hpp"

#include <algorithm>

namespace pelmost {

DecodeError::DecodeError(const DecodeError&) = default;
DecodeError::DecodeError(DecodeError&&) noexcept = default;
DecodeError& DecodeError::operator=(const DecodeError&) = default;
DecodeError& DecodeError::operator=(DecodeError&&) noexcept = default;
DecodeError::~DecodeError() = default;

TextPosition text_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition position;
    std::size_t line_start = 0;
    // A line feed at offset itself is not counted: it belongs to the line it ends.
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    // For "ab\ncé" and offset 6, line_start is 3 and the three bytes left add two columns, as é
    // takes two bytes.
    for (std::size_t i = line_start; i < offset; ++i) {
        // Continuation bytes of a UTF-8 sequence do not start a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position.column;
    }
    return position;
}

// Empty when none of the parts is set; separators appear only between parts present.
std::string DecodeError::location() const {
    std::string out;
    if (!path_.empty()) out += "file \"" + path_ + "\"";
    if (position_) {
        if (!out.empty()) out += ", ";
        out += "line " + std::to_string(position_->line) + ", column " + std::to_string(position_->column);
    }
    if (opened_position_) {
        if (!out.empty()) out += "; ";
        out += "`<" + opened_name_ + ">` opened at line " + std::to_string(opened_position_->line) + ", column " +
               std::to_string(opened_position_->column);
    }
    return out;
}

}  // namespace pelmost
