#pragma once

// Datasets for the rule-module tests, built object by object in code:
//   put(ds, "Terminal", "_t1", {{"Terminal.ConductingEquipment", "#_sm1"}, {"ACDCTerminal.sequenceNumber", "1"}});
// Values are texts set by attribute key: numbers as the reader parses them ("NaN", "inf"
// included), booleans "true"/"false", references and enumeration values exactly as given (so a
// leading "#" can be tested), and a list key given twice gets two items.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dravelin/modules.hpp"
#include "dravelin/schema_fields.hpp"
#include "dravelin/violation.hpp"
#include "morvane/schema.hpp"
#include "morvane/text.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/dataset_builder.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::rules_test {

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

inline void put(pelmost::CimDataset& ds, std::string_view class_name, const std::string& mrid,
                const Fields& fields = {}) {
    const morvane::ClassInfo* info = morvane::find_class(class_name);
    ASSERT_NE(info, nullptr) << class_name;
    std::unique_ptr<morvane::CimElement> element = info->make();
    element->id = mrid;
    for (const auto& [key, value] : fields) {
        const morvane::FieldInfo* f = dravelin::find_field(element->class_id(), key);
        ASSERT_NE(f, nullptr) << key << " on " << class_name;
        using morvane::field_ref;
        using morvane::FieldKind;
        switch (f->kind) {
            case FieldKind::Text: field_ref<morvane::Text>(*element, *f) = std::string(value); break;
            case FieldKind::Float: {
                auto parsed = morvane::parse_float(value);
                ASSERT_TRUE(parsed.has_value()) << value;
                field_ref<std::optional<double>>(*element, *f) = *parsed;
                break;
            }
            case FieldKind::Integer: {
                auto parsed = morvane::parse_integer(value);
                ASSERT_TRUE(parsed.has_value()) << value;
                field_ref<std::optional<std::int64_t>>(*element, *f) = *parsed;
                break;
            }
            case FieldKind::Boolean: field_ref<std::optional<bool>>(*element, *f) = value == "true"; break;
            case FieldKind::Enum:
            case FieldKind::Ref: field_ref<std::optional<morvane::Text>>(*element, *f) = std::string(value); break;
            case FieldKind::RefList:
            case FieldKind::TextList: field_ref<morvane::TextList>(*element, *f).emplace_back(value); break;
        }
    }
    morvane::RdfBlock block;
    block.class_name = std::string(class_name);
    block.id = mrid;
    // Registered as the reader registers an object: listed once more under its class, stored
    // under its mRID (replacing an earlier object of the same mRID).
    velkar_testing::add_listed(ds, class_name, mrid, pelmost::CimEntry{std::move(block), std::move(element)});
}

// A case's name: what it begins with, and each field it sets.
inline std::string name_of_fields(std::string name, const Fields& fields) {
    for (const auto& [key, value] : fields) name += " " + std::string(key) + "=" + std::string(value);
    return name;
}

// A case's name: its values, "-" for one not given.
inline std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ", ") + (v.empty() ? std::string("-") : v);
    return out;
}

// Puts the objects of one file into the dataset.
using Build = std::function<void(pelmost::CimDataset&)>;
// One file of a validation call: the profile its header declares and what it holds.
using File = std::pair<std::string_view, Build>;

// The files of a validation call, merged as the call merges them. Each object of a file is marked
// as described by a document of the file's profile, as the reader marks the objects of a file,
// and its element alone holds its fields, so that the merge joins an object's files field by field.
inline pelmost::CimDataset call_of(const std::vector<File>& files) {
    std::vector<pelmost::CimDataset> datasets;
    for (const auto& [code, build] : files) {
        pelmost::CimDataset& ds = datasets.emplace_back();
        build(ds);
        ds.drop_blocks();
        ds.add_source_profiles(pelmost::profile_bit_of(code));
    }
    return velkar_testing::merge_all(std::move(datasets));
}

// The object ids of the findings with a rule id, in order.
inline std::vector<std::string> ids_of(const Violations& vs, std::string_view rule_id) {
    std::vector<std::string> out;
    for (const Violation& v : vs) {
        if (v.rule_id == rule_id) out.push_back(v.object_id);
    }
    return out;
}

inline std::vector<std::string> rule_ids_of(const Violations& vs) {
    std::vector<std::string> out;
    for (const Violation& v : vs) out.push_back(v.rule_id);
    return out;
}

inline std::vector<std::string> messages_of(const Violations& vs) {
    std::vector<std::string> out;
    for (const Violation& v : vs) out.push_back(v.message);
    return out;
}

// The findings with a rule id.
inline Violations only(const Violations& vs, std::string_view rule_id) {
    Violations out;
    for (const Violation& v : vs) {
        if (v.rule_id == rule_id) out.push_back(v);
    }
    return out;
}

// A module's parts, each on a thread of its own at once (the way a call runs them beside one
// another), their findings joined in list order.
inline Violations parts_at_once(const std::vector<Check>& parts, const pelmost::CimDataset& ds) {
    std::vector<Violations> found(parts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < parts.size(); ++i) threads.emplace_back([&, i] { found[i] = parts[i](ds); });
    for (std::thread& t : threads) t.join();
    Violations joined;
    for (Violations& part : found) append_findings(joined, std::move(part));
    return joined;
}

}  // namespace dravelin::rules_test
