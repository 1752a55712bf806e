#pragma once

// Schema look-ups and field reads shared by the table-driven check engines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/element.hpp"
#include "morvane/schema.hpp"

namespace dravelin {

// The id of the class named `name`, or kNoClass when the schema does not know it.
inline morvane::ClassId class_id_of(std::string_view name) {
    const morvane::ClassInfo* info = morvane::find_class(name);
    return info == nullptr ? morvane::kNoClass : info->id;
}

// The field with attribute key `key` on class `cls`, its own or inherited; null when none.
inline const morvane::FieldInfo* find_field(morvane::ClassId cls, std::string_view key) {
    while (cls != morvane::kNoClass) {
        const morvane::ClassInfo& info = morvane::class_info(cls);
        for (const morvane::FieldInfo& f : info.own_fields) {
            if (f.key == key) return &f;
        }
        cls = info.parent;
    }
    return nullptr;
}

// Whether the element holds a value for the field: a non-empty text or list, or a set optional.
inline bool has_value(const morvane::CimElement& e, const morvane::FieldInfo& f) {
    using morvane::field_ref;
    using morvane::FieldKind;
    switch (f.kind) {
        case FieldKind::Text: return !field_ref<std::string>(e, f).empty();
        case FieldKind::Float: return field_ref<std::optional<double>>(e, f).has_value();
        case FieldKind::Integer: return field_ref<std::optional<std::int64_t>>(e, f).has_value();
        case FieldKind::Boolean: return field_ref<std::optional<bool>>(e, f).has_value();
        case FieldKind::Enum:
        case FieldKind::Ref: return field_ref<std::optional<std::string>>(e, f).has_value();
        case FieldKind::RefList:
        case FieldKind::TextList: return !field_ref<std::vector<std::string>>(e, f).empty();
    }
    return false;
}

}  // namespace dravelin
