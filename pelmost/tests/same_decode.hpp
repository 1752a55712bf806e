// Comparing what two decodes of the same input yield.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "pelmost/rdf_reader.hpp"

namespace pelmost_test {

// Everything a decode yields, compared field by field: the entries with their blocks and their
// elements (through the blocks they render), and every class list in order.
inline void expect_same_dataset(const pelmost::CimDataset& whole, const pelmost::CimDataset& parted) {
    ASSERT_EQ(whole.entries.size(), parted.entries.size());
    for (const auto& [mrid, entry] : whole.entries) {
        SCOPED_TRACE(mrid);
        const pelmost::CimEntry* other = parted.find(mrid);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(entry.block, other->block);
        ASSERT_EQ(entry.element == nullptr, other->element == nullptr);
        if (entry.element) {
            EXPECT_EQ(entry.element->type_name(), other->element->type_name());
            EXPECT_EQ(entry.element->to_block(), other->element->to_block());
        }
    }
    ASSERT_EQ(whole.type_index.size(), parted.type_index.size());
    for (const auto& [class_name, list] : whole.type_index) {
        SCOPED_TRACE(class_name);
        const std::span<const std::string> other = parted.mrids_of(class_name);
        EXPECT_EQ(list, std::vector<std::string>(other.begin(), other.end()));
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
