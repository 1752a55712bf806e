#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {

// The value of one attribute in a block: one text or a list of texts, each either literal
// content or a resource (a reference or an enumeration value). Millions of these are kept, so
// the text and the list share their storage and the kind says which one is there (40 bytes,
// where a variant beside the kind took 48).
class FieldValue {
public:
    enum class Kind : std::uint8_t { Literal = 0, LiteralList = 1, Resource = 2, ResourceList = 3 };

    FieldValue() noexcept : text_() {}
    FieldValue(const FieldValue& other) : kind_(other.kind_) {
        if (other.is_list()) {
            new (&items_) std::vector<std::string>(other.items_);
        } else {
            new (&text_) std::string(other.text_);
        }
    }
    FieldValue(FieldValue&& other) noexcept : kind_(other.kind_) {
        if (other.is_list()) {
            new (&items_) std::vector<std::string>(std::move(other.items_));
        } else {
            new (&text_) std::string(std::move(other.text_));
        }
    }
    FieldValue& operator=(const FieldValue& other) {
        if (this != &other) *this = FieldValue(other);
        return *this;
    }
    FieldValue& operator=(FieldValue&& other) noexcept {
        if (this == &other) return *this;
        if (is_list() == other.is_list()) {
            if (is_list()) {
                items_ = std::move(other.items_);
            } else {
                text_ = std::move(other.text_);
            }
            kind_ = other.kind_;
            return *this;
        }
        destroy();
        kind_ = other.kind_;
        if (other.is_list()) {
            new (&items_) std::vector<std::string>(std::move(other.items_));
        } else {
            new (&text_) std::string(std::move(other.text_));
        }
        return *this;
    }
    ~FieldValue() { destroy(); }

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
    const std::string& text() const {
        check(!is_list());
        return text_;
    }
    std::string& text() {
        check(!is_list());
        return text_;
    }
    // The items of a LiteralList or ResourceList.
    const std::vector<std::string>& items() const {
        check(is_list());
        return items_;
    }
    std::vector<std::string>& items() {
        check(is_list());
        return items_;
    }

    // Calls f with each text of the value in order: the one text, or every item of a list.
    template <class F>
    void for_each_text(F&& f) const {
        if (is_list()) {
            for (const auto& item : items_) f(item);
        } else {
            f(text_);
        }
    }

    friend bool operator==(const FieldValue& a, const FieldValue& b) {
        if (a.kind_ != b.kind_) return false;
        return a.is_list() ? a.items_ == b.items_ : a.text_ == b.text_;
    }

private:
    FieldValue(Kind kind, std::string text) : text_(std::move(text)), kind_(kind) {}
    FieldValue(Kind kind, std::vector<std::string> items) : items_(std::move(items)), kind_(kind) {}

    void destroy() noexcept {
        if (is_list()) {
            items_.~vector();
        } else {
            text_.~basic_string();
        }
    }
    // Asking a value for the form it does not hold is a programming error, as reading the
    // wrong alternative of a variant was.
    static void check(bool holds) {
        if (!holds) throw std::bad_variant_access();
    }

    union {
        std::string text_;
        std::vector<std::string> items_;
    };
    Kind kind_ = Kind::Literal;
};

}  // namespace morvane
