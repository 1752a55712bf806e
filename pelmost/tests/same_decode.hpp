// Comparing what two decodes of the same input yield.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/registry.hpp"
#include "pelmost/rdf_reader.hpp"

namespace pelmost_test {

// Everything a decode yields, compared field by field: the entries with their blocks and their
// elements (through the blocks they render), and the list of every known class, in order.
inline void expect_same_dataset(const pelmost::CimDataset& whole, const pelmost::CimDataset& parted) {
    ASSERT_EQ(whole.size(), parted.size());
    for (const auto& [mrid, entry] : whole) {
        SCOPED_TRACE(mrid);
        const pelmost::CimEntry* other = parted.find(mrid);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(entry.block, other->block);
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
