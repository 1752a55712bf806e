#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "morvane/element.hpp"
#include "morvane/expected.hpp"
#include "morvane/schema.hpp"

namespace morvane {

// An error of reading a record from JSON. Its text is the message alone.
class JsonError {
public:
    explicit JsonError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    // The key of the object member whose value was refused; empty when the error is not about
    // one member's value. Never part of the message.
    const std::string& key() const { return key_; }
    void set_key(std::string key) { key_ = std::move(key); }

    static JsonError missing_field(std::string_view key);
    static JsonError duplicate_field(std::string_view key);
    static JsonError invalid_type(const nlohmann::json& found, std::string_view expected);
    static JsonError invalid_value(const nlohmann::json& found, std::string_view expected);
    static JsonError invalid_length(std::size_t length, std::string_view expected);

private:
    std::string message_;
    std::string key_;
};

// How a JSON value is described in error messages ("null", "integer `5`", "sequence", ...).
std::string describe_json(const nlohmann::json& value);

using ElementResult = Expected<std::unique_ptr<CimElement>, JsonError>;

// Reads a record of class cls from its JSON form: an object, or for a root class also an
// array read by position. The value is consumed on every path.
ElementResult element_from_json(const ClassInfo& cls, nlohmann::json value);

}  // namespace morvane
