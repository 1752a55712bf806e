#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {

// The value of one attribute in a block: one text or a list of texts, each either literal
// content or a resource (a reference or an enumeration value).
class FieldValue {
public:
    enum class Kind : std::uint8_t { Literal = 0, LiteralList = 1, Resource = 2, ResourceList = 3 };

    FieldValue() = default;

    static FieldValue literal(std::string text) { return FieldValue(Kind::Literal, std::move(text)); }
    static FieldValue resource(std::string text) { return FieldValue(Kind::Resource, std::move(text)); }
    static FieldValue literal_list(std::vector<std::string> items) {
        return FieldValue(Kind::LiteralList, std::move(items));
    }
    static FieldValue resource_list(std::vector<std::string> items) {
        return FieldValue(Kind::ResourceList, std::move(items));
    }

    Kind kind() const { return kind_; }
    bool is_list() const { return kind_ == Kind::LiteralList || kind_ == Kind::ResourceList; }
    bool is_resource() const { return kind_ == Kind::Resource || kind_ == Kind::ResourceList; }

    // The one text of a Literal or Resource.
    const std::string& text() const { return std::get<std::string>(value_); }
    std::string& text() { return std::get<std::string>(value_); }
    // The items of a LiteralList or ResourceList.
    const std::vector<std::string>& items() const { return std::get<std::vector<std::string>>(value_); }
    std::vector<std::string>& items() { return std::get<std::vector<std::string>>(value_); }

    // Calls f with each text of the value in order: the one text, or every item of a list.
    template <class F>
    void for_each_text(F&& f) const {
        if (is_list()) {
            for (const auto& item : items()) f(item);
        } else {
            f(text());
        }
    }

    friend bool operator==(const FieldValue&, const FieldValue&) = default;

private:
    FieldValue(Kind kind, std::string text) : kind_(kind), value_(std::move(text)) {}
    FieldValue(Kind kind, std::vector<std::string> items) : kind_(kind), value_(std::move(items)) {}

    Kind kind_ = Kind::Literal;
    std::variant<std::string, std::vector<std::string>> value_;
};

}  // namespace morvane
