#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/rdf_block.hpp"

namespace morvane {
namespace {

using V = std::vector<std::string>;

struct MergeCase {
    const char* name;
    std::optional<FieldValue> receiving;
    std::optional<FieldValue> incoming;
    std::optional<FieldValue> expected;
};

TEST(MergeFrom, CombinesValuesKeyByKey) {
    const MergeCase cases[] = {
        {"resource lists append, duplicates kept", FieldValue::resource_list(V{"a", "b"}),
         FieldValue::resource_list(V{"b", "c"}), FieldValue::resource_list(V{"a", "b", "b", "c"})},
        {"list replaces a resource", FieldValue::resource("a"), FieldValue::resource_list(V{"x"}),
         FieldValue::resource_list(V{"x"})},
        {"resource replaces a list", FieldValue::resource_list(V{"a", "b"}), FieldValue::resource("x"),
         FieldValue::resource("x")},
        {"literal lists do not combine", FieldValue::literal_list(V{"1", "2"}), FieldValue::literal_list(V{"3"}),
         FieldValue::literal_list(V{"3"})},
        {"variant follows the incoming value", FieldValue::literal("1"), FieldValue::resource("r"),
         FieldValue::resource("r")},
        {"absent key is copied", std::nullopt, FieldValue::literal("1"), FieldValue::literal("1")},
        {"key only on the receiving side stays", FieldValue::literal("1"), std::nullopt, FieldValue::literal("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RdfBlock r{"Terminal", "r", {}, {}};
        RdfBlock o{"Switch", "o", {}, {}};
        if (c.receiving) r.fields.insert_or_assign("K.k", *c.receiving);
        if (c.incoming) o.fields.insert_or_assign("K.k", *c.incoming);
        r.repeated_fields.insert("K.k");
        r.fields.insert_or_assign("K.other", FieldValue::literal("kept"));
        o.fields.insert_or_assign("K.added", FieldValue::resource_list(V{"n"}));
        const RdfBlock before_o = o;
        // The moving overload must give the same block as the copying one.
        RdfBlock moved_into = r;
        r.merge_from(o);
        moved_into.merge_from(RdfBlock(o));
        EXPECT_EQ(moved_into, r);
        ASSERT_NE(r.fields.find("K.k"), nullptr);
        EXPECT_EQ(*r.fields.find("K.k"), *c.expected);
        EXPECT_EQ(*r.fields.find("K.other"), FieldValue::literal("kept"));
        EXPECT_EQ(*r.fields.find("K.added"), FieldValue::resource_list(V{"n"}));
        EXPECT_EQ(r.class_name, "Terminal");
        EXPECT_EQ(r.id, "r");
        EXPECT_TRUE(r.repeated_fields.contains("K.k"));
        EXPECT_EQ(o, before_o);
    }
}

// Wide blocks take the indexed path: the same outcome key by key as the scan, both overloads.
TEST(MergeFrom, WideBlocksCombineLikeNarrowOnes) {
    constexpr int KEYS = 3000;
    RdfBlock receiving{"A", "x", {}, {}};
    RdfBlock incoming{"B", "y", {}, {}};
    // Receiving holds keys 0..KEYS-1, incoming KEYS/2..KEYS+KEYS/2-1: half shared, half new.
    for (int i = 0; i < KEYS; ++i) {
        const std::string key = "K.k" + std::to_string(i);
        receiving.fields.emplace_new(key, i % 2 ? FieldValue::resource_list(V{"r" + std::to_string(i)})
                                                : FieldValue::literal("l" + std::to_string(i)));
    }
    for (int i = KEYS / 2; i < KEYS + KEYS / 2; ++i) {
        const std::string key = "K.k" + std::to_string(i);
        incoming.fields.emplace_new(key, FieldValue::resource_list(V{"n" + std::to_string(i)}));
    }
    RdfBlock copied = receiving;
    copied.merge_from(incoming);
    RdfBlock moved = receiving;
    moved.merge_from(RdfBlock(incoming));
    EXPECT_EQ(moved, copied);
    ASSERT_EQ(copied.fields.size(), static_cast<std::size_t>(KEYS + KEYS / 2));
    for (int i = 0; i < KEYS + KEYS / 2; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        const FieldValue* value = copied.fields.find("K.k" + n);
        ASSERT_NE(value, nullptr);
        if (i < KEYS / 2) {
            EXPECT_EQ(*value, *receiving.fields.find("K.k" + n));
        } else if (i < KEYS && i % 2) {
            EXPECT_EQ(*value, FieldValue::resource_list(V{"r" + n, "n" + n}));
        } else {
            EXPECT_EQ(*value, FieldValue::resource_list(V{"n" + n}));
        }
    }
}

TEST(MergeFrom, IntoItselfDoublesResourceListsOnly) {
    for (const int keys : {2, 40}) {
        SCOPED_TRACE(keys);
        RdfBlock block{"A", "x", {}, {}};
        for (int i = 0; i < keys; ++i) {
            block.fields.emplace_new("A.l" + std::to_string(i), FieldValue::literal("1"));
        }
        block.fields.emplace_new("A.b", FieldValue::resource_list(V{"p", "q"}));
        RdfBlock moved = block;
        block.merge_from(block);
        moved.merge_from(std::move(moved));
        EXPECT_EQ(moved, block);
        EXPECT_EQ(block.fields.size(), static_cast<std::size_t>(keys + 1));
        EXPECT_EQ(*block.fields.find("A.b"), FieldValue::resource_list(V{"p", "q", "p", "q"}));
        EXPECT_EQ(*block.fields.find("A.l0"), FieldValue::literal("1"));
    }
}

TEST(MergeFrom, DefaultBlocks) {
    RdfBlock full{"A", "x", {}, {}};
    full.fields.insert_or_assign("A.a", FieldValue::literal("1"));
    full.fields.insert_or_assign("A.b", FieldValue::resource_list(V{"p"}));
    RdfBlock copy = full;
    copy.merge_from(RdfBlock{});
    EXPECT_EQ(copy, full);

    RdfBlock empty;
    empty.merge_from(full);
    EXPECT_EQ(empty.class_name, "");
    EXPECT_EQ(empty.id, "");
    EXPECT_EQ(empty.fields, full.fields);
}

TEST(FieldMap, EqualityIgnoresOrder) {
    FieldMap a, b;
    a.insert_or_assign("x", FieldValue::literal("1"));
    a.insert_or_assign("y", FieldValue::resource("2"));
    b.insert_or_assign("y", FieldValue::resource("2"));
    b.insert_or_assign("x", FieldValue::literal("1"));
    EXPECT_EQ(a, b);
    b.insert_or_assign("x", FieldValue::resource("1"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.erase("x"));
    EXPECT_FALSE(b.erase("x"));
    EXPECT_EQ(b.size(), 1u);
}

}  // namespace
}  // namespace morvane
