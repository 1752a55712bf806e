#pragma once

// Small datasets built in code for the validation tests: objects of any class with any field
// set by its attribute key, registered as the reader registers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/schema_fields.hpp"
#include "dravelin/violation.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::testing {

// An object under construction: its element and its block, registered by DatasetBuilder.
struct Object {
    std::unique_ptr<morvane::CimElement> element;
    morvane::RdfBlock block;

    // Sets the field stored under key from text: texts as given, numbers parsed, booleans
    // "true"/"false", references and enumeration values as given, lists get one more item.
    Object& set(std::string_view key, const std::string& value) {
        const morvane::FieldInfo* f = dravelin::find_field(element->class_id(), key);
        EXPECT_NE(f, nullptr) << key << " on " << element->type_name();
        if (f == nullptr) return *this;
        using morvane::field_ref;
        using morvane::FieldKind;
        switch (f->kind) {
            case FieldKind::Text: field_ref<morvane::Text>(*element, *f) = value; break;
            case FieldKind::Float: field_ref<std::optional<double>>(*element, *f) = std::stod(value); break;
            case FieldKind::Integer: field_ref<std::optional<std::int64_t>>(*element, *f) = std::stoll(value); break;
            case FieldKind::Boolean: field_ref<std::optional<bool>>(*element, *f) = value == "true"; break;
            case FieldKind::Enum:
            case FieldKind::Ref: field_ref<std::optional<morvane::Text>>(*element, *f) = value; break;
            case FieldKind::RefList:
            case FieldKind::TextList: field_ref<morvane::TextList>(*element, *f).emplace_back(value); break;
        }
        return *this;
    }
    // Marks key as given more than once in the document.
    Object& repeat(const std::string& key) {
        block.repeated_fields.insert(key);
        return *this;
    }
};

inline Object make_object(std::string_view class_name, std::string mrid) {
    const morvane::ClassInfo* info = morvane::find_class(class_name);
    EXPECT_NE(info, nullptr) << class_name;
    Object o{info->make(), {}};
    o.element->id = mrid;
    o.block.class_name = std::string(class_name);
    o.block.id = std::move(mrid);
    return o;
}

inline void add(pelmost::CimDataset& ds, Object&& o) {
    pelmost::ClassList& list = ds.class_list(o.element->type_name());
    ds.register_entry(list, std::move(o.block), std::move(o.element));
}
// Takes the object over (for chains such as add(ds, make_object(...).set(...))).
inline void add(pelmost::CimDataset& ds, Object& o) { add(ds, std::move(o)); }

inline std::vector<std::string> rule_ids(const Violations& vs) {
    std::vector<std::string> out;
    for (const Violation& v : vs) out.push_back(v.rule_id);
    return out;
}

}  // namespace dravelin::testing
