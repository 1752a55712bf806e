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
    return morvane::field_has_value(e, f);
}

}  // namespace dravelin
