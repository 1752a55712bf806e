#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {

// The value of one attribute in a block: one text or a list of texts, each either literal
// content or a resource (a reference or an enumeration value). Millions of these are kept, so
// a value takes 24 bytes: a text of up to 22 bytes is held inside it, a longer one in an
// allocation of exactly its size, and a list (rare: a property given several times) in a
// std::vector of its own.
class FieldValue {
public:
    enum class Kind : std::uint8_t { Literal = 0, LiteralList = 1, Resource = 2, ResourceList = 3 };

    FieldValue() noexcept { set_empty(Kind::Literal); }
    FieldValue(const FieldValue& other) { copy_from(other); }
    FieldValue(FieldValue&& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(FieldValue));
        other.set_empty(Kind::Literal);
    }
    FieldValue& operator=(const FieldValue& other) {
        if (this != &other) {
            FieldValue copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    FieldValue& operator=(FieldValue&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(FieldValue));
            other.set_empty(Kind::Literal);
        }
        return *this;
    }
    ~FieldValue() { release(); }

    static FieldValue literal(std::string_view text) { return FieldValue(Kind::Literal, text); }
    static FieldValue resource(std::string_view text) { return FieldValue(Kind::Resource, text); }
    static FieldValue literal_list(std::vector<std::string> items) {
        return FieldValue(Kind::LiteralList, std::move(items));
    }
    static FieldValue resource_list(std::vector<std::string> items) {
        return FieldValue(Kind::ResourceList, std::move(items));
    }

    Kind kind() const { return static_cast<Kind>(tag_ & kKindMask); }
    bool is_list() const { return kind() == Kind::LiteralList || kind() == Kind::ResourceList; }
    bool is_resource() const { return kind() == Kind::Resource || kind() == Kind::ResourceList; }

    // The one text of a Literal or Resource.
    std::string_view text() const {
        check(!is_list());
        return single_text();
    }
    // The items of a LiteralList or ResourceList.
    const std::vector<std::string>& items() const {
        check(is_list());
        return *list();
    }
    std::vector<std::string>& items() {
        check(is_list());
        return *list();
    }

    // Calls f with each text of the value in order (as a std::string_view): the one text, or
    // every item of a list.
    template <class F>
    void for_each_text(F&& f) const {
        if (is_list()) {
            for (const std::string& item : *list()) f(std::string_view(item));
        } else {
            f(single_text());
        }
    }

    // Adds the texts of value (its one text, or its items in order) after this value's, as a
    // property given again adds them: a value holding one text becomes a list of its form first.
    // Both values are of one form (literal or resource).
    void append(FieldValue&& value) { append_texts(value); }
    void append(const FieldValue& value) { append_texts(value); }

    friend bool operator==(const FieldValue& a, const FieldValue& b) {
        if (a.kind() != b.kind()) return false;
        return a.is_list() ? *a.list() == *b.list() : a.single_text() == b.single_text();
    }

private:
    static constexpr std::size_t kInline = 22;
    static constexpr std::uint8_t kKindMask = 0x03;
    static constexpr std::uint8_t kHeapText = 0x04;  // the text is in an allocation of its own
    static constexpr std::uint8_t kList = 0x08;      // raw_ holds a std::vector<std::string>*

    FieldValue(Kind kind, std::string_view text) {
        if (text.size() <= kInline) {
            std::memcpy(raw_, text.data(), text.size());
            size_ = static_cast<std::uint8_t>(text.size());
            tag_ = static_cast<std::uint8_t>(kind);
            return;
        }
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        const std::size_t size = text.size();
        std::memcpy(raw_, &data, sizeof data);
        std::memcpy(raw_ + sizeof data, &size, sizeof size);
        size_ = 0;
        tag_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | kHeapText);
    }
    FieldValue(Kind kind, std::vector<std::string> items) {
        auto* list = new std::vector<std::string>(std::move(items));
        std::memcpy(raw_, &list, sizeof list);  // NOLINT(bugprone-sizeof-expression): the pointer is kept as bytes
        size_ = 0;
        tag_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | kList);
    }

    // append: value's texts moved when it is a FieldValue&, copied when a const one.
    template <class Value>
    void append_texts(Value& value) {
        if (!is_list()) {
            std::vector<std::string> items;
            items.reserve(value.is_list() ? value.items().size() + 1 : 2);
            items.emplace_back(single_text());
            *this = FieldValue(is_resource() ? Kind::ResourceList : Kind::LiteralList, std::move(items));
        }
        std::vector<std::string>& held = *list();
        if (!value.is_list()) {
            held.emplace_back(value.single_text());
        } else if constexpr (std::is_const_v<Value>) {
            held.insert(held.end(), value.items().begin(), value.items().end());
        } else {
            std::vector<std::string>& added = value.items();
            held.insert(held.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        }
    }

    void set_empty(Kind kind) noexcept {
        size_ = 0;
        tag_ = static_cast<std::uint8_t>(kind);
    }
    std::vector<std::string>* list() const {
        std::vector<std::string>* list = nullptr;
        std::memcpy(&list, raw_, sizeof list);  // NOLINT(bugprone-sizeof-expression): the pointer is kept as bytes
        return list;
    }
    std::string_view single_text() const {
        if ((tag_ & kHeapText) == 0) return {raw_, size_};
        const char* data = nullptr;
        std::size_t size = 0;
        std::memcpy(&data, raw_, sizeof data);
        std::memcpy(&size, raw_ + sizeof data, sizeof size);
        return {data, size};
    }
    void copy_from(const FieldValue& other) {
        if ((other.tag_ & kList) != 0) {
            auto* list = new std::vector<std::string>(*other.list());
            std::memcpy(raw_, &list, sizeof list);  // NOLINT(bugprone-sizeof-expression): the pointer is kept as bytes
            size_ = 0;
            tag_ = other.tag_;
        } else if ((other.tag_ & kHeapText) != 0) {
            new (this) FieldValue(other.kind(), other.single_text());
        } else {
            std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(FieldValue));
        }
    }
    void release() noexcept {
        if ((tag_ & kList) != 0) {
            delete list();
        } else if ((tag_ & kHeapText) != 0) {
            const char* data = nullptr;
            std::memcpy(&data, raw_, sizeof data);
            delete[] data;
        }
        set_empty(Kind::Literal);
    }
    // Asking a value for the form it does not hold is a programming error, as reading the
    // wrong alternative of a variant was.
    static void check(bool holds) {
        if (!holds) throw std::bad_variant_access();
    }

    alignas(8) char raw_[kInline];
    std::uint8_t size_ = 0;  // the length of an inline text
    std::uint8_t tag_ = 0;   // the kind, and where the text or list is held
};

static_assert(sizeof(FieldValue) == 24);

}  // namespace morvane
