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
        const RdfBlock before_o = o;
        r.merge_from(o);
        ASSERT_NE(r.fields.find("K.k"), nullptr);
        EXPECT_EQ(*r.fields.find("K.k"), *c.expected);
        EXPECT_EQ(r.class_name, "Terminal");
        EXPECT_EQ(r.id, "r");
        EXPECT_TRUE(r.repeated_fields.contains("K.k"));
        EXPECT_EQ(o, before_o);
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
