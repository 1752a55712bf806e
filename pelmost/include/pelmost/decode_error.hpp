#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace pelmost {

// Why a text or a file could not be decoded. The display text is the cause's own message,
// passed on unchanged; the byte offset in the input, when known, is kept for diagnostics and
// never part of the message.
class DecodeError {
public:
    explicit DecodeError(std::string message, std::optional<std::size_t> offset = std::nullopt)
        : message_(std::move(message)), offset_(offset) {}

    const std::string& message() const { return message_; }
    std::optional<std::size_t> offset() const { return offset_; }

private:
    std::string message_;
    std::optional<std::size_t> offset_;
};

}  // namespace pelmost
