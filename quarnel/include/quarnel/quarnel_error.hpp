#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

// The adapter's error: which component failed, and that component's own message.
class QuarnelError {
public:
    enum class Kind : std::uint8_t { Store, Syntax, Evaluation, Namespace };

    QuarnelError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind() const { return kind_; }
    const std::string& cause() const { return message_; }
    // "store error: ...", "invalid SPARQL: ...", "query evaluation failed: ..." or
    // "invalid namespace IRI: ...".
    std::string display() const;

private:
    Kind kind_;
    std::string message_;
};

}  // namespace quarnel
