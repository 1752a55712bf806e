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
    // Out of line: inlined into every std::variant that holds one, the destruction of its
    // strings trips gcc 12's -Wfree-nonheap-object on a path that never frees them.
    DecodeError(const DecodeError&);
    DecodeError(DecodeError&&) noexcept;
    DecodeError& operator=(const DecodeError&);
    DecodeError& operator=(DecodeError&&) noexcept;
    ~DecodeError();

    const std::string& message() const { return message_; }
    std::optional<std::size_t> offset() const { return offset_; }
    const std::optional<TextPosition>& position() const { return position_; }
    // The file the error came from; empty for a text decoded from memory.
    const std::string& path() const { return path_; }

    // For an end tag that does not close the open element: the element left open, named as
    // written, and the byte offset of its start tag; its line and column once located.
    const std::string& opened_name() const { return opened_name_; }
    std::optional<std::size_t> opened_offset() const { return opened_offset_; }
    const std::optional<TextPosition>& opened_position() const { return opened_position_; }
    void set_opened(std::string_view name, std::size_t offset) {
        opened_name_.assign(name);
        opened_offset_ = offset;
    }

    // Works out line and column from the offset, given the text the offset points into.
    void locate(std::string_view text) {
        if (offset_) position_ = text_position(text, *offset_);
        if (opened_offset_) opened_position_ = text_position(text, *opened_offset_);
    }
    void set_path(std::string path) { path_ = std::move(path); }

    // Where, for a reader: `file "PATH", line L, column C`, `line L, column C` or `file
    // "PATH"`; empty when nothing is known. An element left open adds where it was opened:
    // `; <NAME> opened at line L, column C`.
    std::string location() const;

private:
    std::string message_;
    std::optional<std::size_t> offset_;
    std::optional<TextPosition> position_;
    std::string path_;
    std::string opened_name_;
    std::optional<std::size_t> opened_offset_;
    std::optional<TextPosition> opened_position_;
};

}  // namespace pelmost
