#pragma once

// Builds small datasets field by field, by class name and attribute key, for the complex-check
// tests.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::complex::fixtures {

class ModelBuilder {
public:
    // A new default object of `class_name` stored and listed under `mrid`.
    morvane::CimElement& add(std::string_view class_name, std::string_view mrid) {
        const morvane::ClassInfo* info = morvane::find_class(class_name);
        if (info == nullptr) throw std::invalid_argument("unknown class " + std::string(class_name));
        std::unique_ptr<morvane::CimElement> element = info->make();
        element->id = std::string(mrid);
        morvane::CimElement& ref = *element;
        velkar_testing::add_listed(ds, class_name, mrid, pelmost::CimEntry{morvane::RdfBlock{}, std::move(element)});
        return ref;
    }
    // Lists `mrid` once more under `class_name`; nothing when it has no entry (a class list
    // names stored objects only).
    void list(std::string_view class_name, std::string_view mrid) { velkar_testing::list_again(ds, class_name, mrid); }

    static const morvane::FieldInfo& field(const morvane::CimElement& e, std::string_view key) {
        for (morvane::ClassId c = e.class_id(); c != morvane::kNoClass; c = morvane::class_info(c).parent) {
            for (const morvane::FieldInfo& f : morvane::class_info(c).own_fields) {
                if (f.key == key) return f;
            }
        }
        throw std::invalid_argument("no attribute " + std::string(key));
    }
    static void set_number(morvane::CimElement& e, std::string_view key, double value) {
        const morvane::FieldInfo& f = field(e, key);
        if (f.kind == morvane::FieldKind::Integer) {
            morvane::field_ref<std::optional<std::int64_t>>(e, f) = static_cast<std::int64_t>(value);
        } else {
            morvane::field_ref<std::optional<double>>(e, f) = value;
        }
    }
    static void set_int(morvane::CimElement& e, std::string_view key, std::int64_t value) {
        morvane::field_ref<std::optional<std::int64_t>>(e, field(e, key)) = value;
    }
    // Sets a text, enumeration or reference attribute; a reference list gets one more element.
    static void set_text(morvane::CimElement& e, std::string_view key, std::string_view value) {
        const morvane::FieldInfo& f = field(e, key);
        switch (f.kind) {
            case morvane::FieldKind::Text: morvane::field_ref<morvane::Text>(e, f) = value; break;
            case morvane::FieldKind::RefList:
            case morvane::FieldKind::TextList: morvane::field_ref<morvane::TextList>(e, f).emplace_back(value); break;
            default: morvane::field_ref<std::optional<morvane::Text>>(e, f) = std::string(value); break;
        }
    }
    // Gives the attribute some present value of its kind.
    static void set_present(morvane::CimElement& e, std::string_view key) {
        const morvane::FieldInfo& f = field(e, key);
        switch (f.kind) {
            case morvane::FieldKind::Float: morvane::field_ref<std::optional<double>>(e, f) = 1.0; break;
            case morvane::FieldKind::Integer: morvane::field_ref<std::optional<std::int64_t>>(e, f) = 1; break;
            case morvane::FieldKind::Boolean: morvane::field_ref<std::optional<bool>>(e, f) = false; break;
            default: set_text(e, key, "x"); break;
        }
    }

    pelmost::CimDataset ds;
};

}  // namespace dravelin::complex::fixtures
