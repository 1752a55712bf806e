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
    // An infinity or a NaN given to a float field; the number is kept (refused_number).
    static JsonError non_finite(const nlohmann::json& found);

    // The number a non_finite error refused; null for every other error.
    const nlohmann::json& refused_number() const { return refused_number_; }

private:
    std::string message_;
    std::string key_;
    nlohmann::json refused_number_;  // a number or null: copying it never allocates
};

// How a JSON value is described in error messages ("null", "integer `5`", "sequence", ...).
std::string describe_json(const nlohmann::json& value);

using ElementResult = Expected<std::unique_ptr<CimElement>, JsonError>;

// Empties value from the leaves up, so that destroying it allocates nothing. A JSON value's own
// destructor allocates when it holds a non-empty array or object, and a failure to allocate
// there (in a destructor, which must not throw) ends the process; code that may run out of
// memory while it holds a value releases it this way on every path. Recursive, as deep as the
// value nests (the values of the module are at most a few hundred levels deep).
void release_json(nlohmann::json& value) noexcept;

// Releases a JSON value (release_json) when the scope ends, on every path.
class JsonRelease {
public:
    explicit JsonRelease(nlohmann::json& value) noexcept : value_(value) {}
    ~JsonRelease() { release_json(value_); }
    JsonRelease(const JsonRelease&) = delete;
    JsonRelease& operator=(const JsonRelease&) = delete;

private:
    nlohmann::json& value_;
};

// Reads a record of class cls from its JSON form: an object, or for a root class also an
// array read by position. The value is consumed on every path.
ElementResult element_from_json(const ClassInfo& cls, nlohmann::json value);

}  // namespace morvane
