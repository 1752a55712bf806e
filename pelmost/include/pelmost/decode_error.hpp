#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmost {

// A place in a text: line and column both count from 1; the column counts characters (UTF-8
// code points), not bytes.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};

// The line and column of byte offset in text (an offset past the end means the end).
TextPosition text_position(std::string_view text, std::size_t offset);

// Why a text or a file could not be decoded. The display text is the cause's own message,
// passed on unchanged; where it happened (the byte offset in the input, its line and column,
// the file) is kept beside it for diagnostics and is never part of the message.
class DecodeError {
public:
    explicit DecodeError(std::string message, std::optional<std::size_t> offset = std::nullopt)
        : message_(std::move(message)), offset_(offset) {}

    const std::string& message() const { return message_; }
    std::optional<std::size_t> offset() const { return offset_; }
    const std::optional<TextPosition>& position() const { return position_; }
    // The file the error came from; empty for a text decoded from memory.
    const std::string& path() const { return path_; }

    // Works out line and column from the offset, given the text the offset points into.
    void locate(std::string_view text) {
        if (offset_) position_ = text_position(text, *offset_);
    }
    void set_path(std::string path) { path_ = std::move(path); }

    // Where, for a reader: `file "PATH", line L, column C`, `line L, column C` or `file
    // "PATH"`; empty when nothing is known.
    std::string location() const;

private:
    std::string message_;
    std::optional<std::size_t> offset_;
    std::optional<TextPosition> position_;
    std::string path_;
};

}  // namespace pelmost
