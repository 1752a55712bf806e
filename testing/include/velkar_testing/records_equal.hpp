#pragma once

// Whether two class records hold the same values, field by field: what the round-trip tests of
// the libraries compare a record read back with (only executables linked with morvane include it).

#include <cmath>
#include <cstdint>
#include <optional>

#include "morvane/element.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"

namespace velkar_testing {

// Equal doubles, a NaN equal to a NaN and 0 told from -0.
inline bool same_double(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (std::isnan(*a) && std::isnan(*b)) return true;
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

inline bool fields_equal(const morvane::CimElement& a, const morvane::CimElement& b, const morvane::FieldInfo& f) {
    using morvane::field_ref;
    using morvane::FieldKind;
    switch (f.kind) {
        case FieldKind::Text: return field_ref<morvane::Text>(a, f) == field_ref<morvane::Text>(b, f);
        case FieldKind::Float:
            return same_double(field_ref<std::optional<double>>(a, f), field_ref<std::optional<double>>(b, f));
        case FieldKind::Integer:
            return field_ref<std::optional<std::int64_t>>(a, f) == field_ref<std::optional<std::int64_t>>(b, f);
        case FieldKind::Boolean: return field_ref<std::optional<bool>>(a, f) == field_ref<std::optional<bool>>(b, f);
        case FieldKind::Enum:
        case FieldKind::Ref:
            return field_ref<std::optional<morvane::Text>>(a, f) == field_ref<std::optional<morvane::Text>>(b, f);
        case FieldKind::RefList:
        case FieldKind::TextList: return field_ref<morvane::TextList>(a, f) == field_ref<morvane::TextList>(b, f);
    }
    return false;
}

// Field-by-field equality of two records: the same class, the same id and the same value in
// every field of the class and its ancestors.
inline bool records_equal(const morvane::CimElement& a, const morvane::CimElement& b) {
    if (a.class_id() != b.class_id() || a.id != b.id) return false;
    for (morvane::ClassId c = a.class_id(); c != morvane::kNoClass; c = morvane::class_info(c).parent) {
        for (const morvane::FieldInfo& f : morvane::class_info(c).own_fields) {
            if (!fields_equal(a, b, f)) return false;
        }
    }
    return true;
}

}  // namespace velkar_testing
