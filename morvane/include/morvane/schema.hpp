#pragma once

#include <type_traits>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/element.hpp"

namespace morvane {

// The eight kinds of field a class record holds.
enum class FieldKind : std::uint8_t { Text, Float, Integer, Boolean, Enum, Ref, RefList, TextList };

// One own field of a class record: its attribute key in blocks, its JSON key, its kind and
// a function that finds the field inside a record of the class (or of a subclass).
struct FieldInfo {
    std::string_view key;
    std::string_view json_key;
    FieldKind kind;
    void* (*locate)(CimElement*) noexcept;
};

struct ClassInfo {
    std::string_view name;
    ClassId id;
    ClassId parent;                         // kNoClass for a root record
    std::uint8_t depth;                     // 0 for a root record
    std::span<const FieldInfo> own_fields;  // in declaration order
    std::unique_ptr<CimElement> (*make)();  // a default record of the class
};

// The 446 class records in byte order of their names; a ClassId indexes this table.
std::span<const ClassInfo> all_classes();
const ClassInfo& class_info(ClassId id);
const ClassInfo* find_class(std::string_view name);
// True when cls is ancestor itself or embeds it somewhere up its chain.
bool is_same_or_subclass(ClassId cls, ClassId ancestor);
// Sets one field of `to` (of the class of f or a subclass) to the value it has in `from`.
void copy_field(const CimElement& from, CimElement& to, const FieldInfo& f);
// A copy of the record, field by field, made where the thread's current arena says.
std::unique_ptr<CimElement> copy_record(const CimElement& element);

// The types a record's fields are stored as (see FieldKind).
template <class T>
inline constexpr bool kIsFieldType = std::is_same_v<T, Text> || std::is_same_v<T, std::optional<Text>> ||
                                     std::is_same_v<T, TextList> || std::is_same_v<T, std::optional<double>> ||
                                     std::is_same_v<T, std::optional<std::int64_t>> ||
                                     std::is_same_v<T, std::optional<bool>>;

// Field access by descriptor, for code written once over all classes. T must be the type the
// field is stored as.
template <class T>
T& field_ref(CimElement& e, const FieldInfo& f) {
    static_assert(kIsFieldType<T>, "a field is read as the type it is stored as");
    return *static_cast<T*>(f.locate(&e));
}
template <class T>
const T& field_ref(const CimElement& e, const FieldInfo& f) {
    static_assert(kIsFieldType<T>, "a field is read as the type it is stored as");
    return *static_cast<const T*>(f.locate(const_cast<CimElement*>(&e)));
}

// Whether the record holds a value for the field: a non-empty text or list, or a set optional
// (what a rendering of the record puts in its block).
inline bool field_has_value(const CimElement& e, const FieldInfo& f) {
    switch (f.kind) {
        case FieldKind::Text: return !field_ref<morvane::Text>(e, f).empty();
        case FieldKind::Float: return field_ref<std::optional<double>>(e, f).has_value();
        case FieldKind::Integer: return field_ref<std::optional<std::int64_t>>(e, f).has_value();
        case FieldKind::Boolean: return field_ref<std::optional<bool>>(e, f).has_value();
        case FieldKind::Enum:
        case FieldKind::Ref: return field_ref<std::optional<morvane::Text>>(e, f).has_value();
        case FieldKind::RefList:
        case FieldKind::TextList: return !field_ref<morvane::TextList>(e, f).empty();
    }
    return false;
}

}  // namespace morvane
