// Comparing what two decodes of the same input yield.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morvane/registry.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"

namespace pelmost_test {

// An entry's fields as every reader of them sees them (pelmost::EntryFields), one line each and
// in their order: the class name, the id, each key with the kind and texts of its value, and the
// keys given more than once. Whether the block was kept does not show.
inline std::vector<std::string> field_lines(const pelmost::CimEntry& entry) {
    const pelmost::EntryFields fields(entry);
    std::vector<std::string> lines{"class " + fields->class_name.str(), "id " + fields->id};
    for (const auto& [key, value] : fields->fields) {
        std::string line = key.str() + " " + std::to_string(static_cast<int>(value.kind()));
        value.for_each_text([&](std::string_view text) { line.append(" [").append(text).append("]"); });
        lines.push_back(std::move(line));
    }
    for (const morvane::Name& key : fields->repeated_fields) lines.push_back("repeated " + key.str());
    return lines;
}

// The same with the fields in byte order of their lines, for entries whose fields came together
// in different orders.
inline std::vector<std::string> sorted_field_lines(const pelmost::CimEntry& entry) {
    std::vector<std::string> lines = field_lines(entry);
    std::sort(lines.begin() + 2, lines.end());
    return lines;
}

// Everything a decode yields, compared field by field: the entries with their blocks and their
// elements (through the blocks they render), and the list of every known class, in order.
inline void expect_same_dataset(const pelmost::CimDataset& whole, const pelmost::CimDataset& parted) {
    ASSERT_EQ(whole.size(), parted.size());
    for (const auto& [mrid, entry] : whole) {
        SCOPED_TRACE(mrid);
        const pelmost::CimEntry* other = parted.find(mrid);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(field_lines(entry), field_lines(*other));
        EXPECT_EQ(entry.source_profiles, other->source_profiles);
        ASSERT_EQ(entry.element == nullptr, other->element == nullptr);
        if (entry.element) {
            EXPECT_EQ(entry.element->type_name(), other->element->type_name());
            EXPECT_EQ(entry.element->to_block(), other->element->to_block());
        }
    }
    const auto listed = [](const pelmost::CimDataset& dataset, std::string_view class_name) {
        std::vector<std::string> mrids;
        dataset.for_each_of_class(class_name,
                                  [&](std::string_view mrid, const pelmost::CimEntry&) { mrids.emplace_back(mrid); });
        return mrids;
    };
    for (const auto& [class_name, construct] : morvane::registry()) {
        SCOPED_TRACE(class_name);
        EXPECT_EQ(listed(whole, class_name), listed(parted, class_name));
    }
}

// The statements two decodes hold without a class (for the other files of a set), object by object.
inline void expect_same_unclassed(const pelmost::CimDataset& whole, const pelmost::CimDataset& parted) {
    const auto lines = [](const pelmost::CimDataset& dataset) {
        std::vector<std::string> out;
        if (const pelmost::UnclassedTable* held = dataset.unclassed()) {
            for (const auto& [mrid, statements] : *held) {
                std::string line = mrid + " profiles " + std::to_string(statements.profiles) + ":";
                for (const auto& [key, value] : statements.block.fields) {
                    line += " " + key.str() + "=" + std::string(value.is_resource() ? "resource " : "literal ");
                    value.for_each_text([&](std::string_view text) { line += std::string(text) + ";"; });
                }
                for (const morvane::Name& key : statements.block.repeated_fields) line += " repeated " + key.str();
                out.push_back(std::move(line));
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(lines(whole), lines(parted));
}

inline void expect_same_decode(const pelmost::DecodeResult& whole, const pelmost::DecodeResult& parted) {
    ASSERT_EQ(static_cast<bool>(whole), static_cast<bool>(parted))
        << (whole ? parted.error().message() : whole.error().message());
    if (whole) {
        expect_same_dataset(*whole, *parted);
        return;
    }
    EXPECT_EQ(whole.error().message(), parted.error().message());
    EXPECT_EQ(whole.error().offset(), parted.error().offset());
    EXPECT_EQ(whole.error().location(), parted.error().location());
}

}  // namespace pelmost_test
