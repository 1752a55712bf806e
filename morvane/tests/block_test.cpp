/*
 * Checks how one RdfBlock is merged into another, and how the names, field maps and values that a
 * block is built from behave on their own. The table and wide-block merge tests copy the receiving
 * block first, run the copying overload on one copy and the moving overload on the other, and
 * compare the two outcomes before or after looking at single keys. The later tests cover ownership
 * and spare capacity, since blocks outlive the data they were made from. No state is shared
 * between tests, so they can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/rdf_block.hpp"
#include "morvane/schema.hpp"

namespace morvane {
namespace {

using V = std::vector<std::string>;

// One row of the merge table: the value that the key K.k holds on either side before the merge and
// on the receiving side after it. A nullopt in receiving or incoming means that the key is absent
// from that block.
struct MergeCase {
    const char* name;
    std::optional<FieldValue> receiving;
    std::optional<FieldValue> incoming;
    // Has to be set in every row, because the test dereferences it without a check. No row expects
    // the key to be gone, as a merge does not remove keys.
    std::optional<FieldValue> expected;
};

// Under K.k the form of the two values decides the outcome: two resource lists are joined, and any
// other pairing in the table ends with the incoming value. With {a, b} and {b, c} the result is
// {a, b, b, c}, so order and duplicates are both kept.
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
        // The blocks differ in class name and id so that the checks after the merge can tell whose
        // identity survived.
        RdfBlock r{"Terminal", "r", {}, {}};
        RdfBlock o{"Switch", "o", {}, {}};
        if (c.receiving) r.fields.insert_or_assign("K.k", *c.receiving);
        if (c.incoming) o.fields.insert_or_assign("K.k", *c.incoming);
        // Marked on the receiving side alone, to show that merging a block without such marks does
        // not clear them.
        r.repeated_fields.insert("K.k");
        // One key held by the receiver alone and one by the incoming block alone run alongside
        // each row, so that a merge which disturbs neighbouring keys is noticed as well.
        r.fields.insert_or_assign("K.other", FieldValue::literal("kept"));
        o.fields.insert_or_assign("K.added", FieldValue::resource_list(V{"n"}));
        // Taken before the merge, so that the last check can show that the copying overload left
        // its source unchanged, lists included.
        const RdfBlock before_o = o;
        // The moving overload must give the same block as the copying one.
        RdfBlock moved_into = r;
        r.merge_from(o);
        // The temporary copy selects the moving overload and gives it values of its own to take,
        // which leaves o intact for the comparison with before_o.
        moved_into.merge_from(RdfBlock(o));
        EXPECT_EQ(moved_into, r);
        // An assertion rather than an expectation, since the next line dereferences the pointer
        // that find returns.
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

// Under a key of the schema, what a merge keeps follows the field: a many-valued one (a reference
// list, a list of texts) keeps the values of both sides, the receiving side's first, a single value
// on either side included; a single-valued one takes the incoming value, lists or not.
TEST(MergeFrom, SchemaKeysJoinAsTheirFieldsHoldValues) {
    const FieldValue a = FieldValue::resource("a");
    const FieldValue b = FieldValue::resource("b");
    struct Case {
        const char* key;
        FieldValue receiving;
        FieldValue incoming;
        FieldValue expected;
    };
    // Even under a many-valued key, values join only if both are references or both are texts:
    // literal x followed by resource b leaves b. Terminal.ConnectivityNode shows the reverse of
    // the K.k table, since two resource lists under this single-valued key are not joined and {c,
    // d} replaces {a, b}.
    const std::vector<Case> cases = {
        {"TopologicalIsland.TopologicalNodes", a, b, FieldValue::resource_list(V{"a", "b"})},
        {"TopologicalIsland.TopologicalNodes", FieldValue::resource_list(V{"a", "b"}), FieldValue::resource("c"),
         FieldValue::resource_list(V{"a", "b", "c"})},
        {"TopologicalIsland.TopologicalNodes", a, FieldValue::resource_list(V{"b", "c"}),
         FieldValue::resource_list(V{"a", "b", "c"})},
        {"TopologicalIsland.TopologicalNodes", FieldValue::resource_list(V{"a"}), FieldValue::resource_list(V{"a"}),
         FieldValue::resource_list(V{"a", "a"})},
        {"TopologicalIsland.TopologicalNodes", FieldValue::literal("x"), b, b},
        {"Model.profile", FieldValue::literal("p"), FieldValue::literal("q"), FieldValue::literal_list(V{"p", "q"})},
        {"Model.profile", FieldValue::literal_list(V{"p", "q"}), FieldValue::literal("r"),
         FieldValue::literal_list(V{"p", "q", "r"})},
        {"Model.profile", FieldValue::literal("p"), b, b},
        {"IdentifiedObject.name", FieldValue::literal_list(V{"x", "y"}), FieldValue::literal("z"),
         FieldValue::literal("z")},
        {"IdentifiedObject.name", FieldValue::literal("x"), FieldValue::literal_list(V{"y", "z"}),
         FieldValue::literal_list(V{"y", "z"})},
        {"Terminal.ConnectivityNode", FieldValue::resource_list(V{"a", "b"}), FieldValue::resource_list(V{"c", "d"}),
         FieldValue::resource_list(V{"c", "d"})},
        {"Terminal.ConnectivityNode", a, b, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Both blocks are of one class in every row, even where the key belongs to another class,
        // so the expected results depend on the key and not on the class of the block.
        RdfBlock r{"TopologicalIsland", "r", {}, {}};
        RdfBlock o{"TopologicalIsland", "r", {}, {}};
        r.fields.insert_or_assign(c.key, c.receiving);
        o.fields.insert_or_assign(c.key, c.incoming);
        // Has to be copied before the first merge changes r, or the second overload would start
        // from merged data.
        RdfBlock moved_into = r;
        r.merge_from(o);
        moved_into.merge_from(RdfBlock(o));
        EXPECT_EQ(*r.fields.find(c.key), c.expected);
        EXPECT_EQ(moved_into, r);
    }
}

// Wide blocks take the indexed path: the same outcome key by key as the scan, both overloads.
TEST(MergeFrom, WideBlocksCombineLikeNarrowOnes) {
    constexpr int kKeys = 3000;
    RdfBlock receiving{"A", "x", {}, {}};
    RdfBlock incoming{"B", "y", {}, {}};
    // Receiving holds keys 0..kKeys-1, incoming kKeys/2..kKeys+kKeys/2-1: half shared, half new.
    for (int i = 0; i < kKeys; ++i) {
        const std::string key = "K.k" + std::to_string(i);
        // Odd keys get a list and even keys a literal, so the shared half of the range meets both
        // outcomes: appending to a list and replacing a single value.
        receiving.fields.emplace_new(key, i % 2 ? FieldValue::resource_list(V{"r" + std::to_string(i)})
                                                : FieldValue::literal("l" + std::to_string(i)));
    }
    for (int i = kKeys / 2; i < kKeys + kKeys / 2; ++i) {
        const std::string key = "K.k" + std::to_string(i);
        incoming.fields.emplace_new(key, FieldValue::resource_list(V{"n" + std::to_string(i)}));
    }
    RdfBlock copied = receiving;
    copied.merge_from(incoming);
    RdfBlock moved = receiving;
    moved.merge_from(RdfBlock(incoming));
    EXPECT_EQ(moved, copied);
    // The receiver starts with keys 0 to 2999 and the incoming block brings 1500 to 4499, so 4500
    // distinct keys must remain. A larger size would mean that shared keys were added a second
    // time.
    ASSERT_EQ(copied.fields.size(), static_cast<std::size_t>(kKeys + kKeys / 2));
    for (int i = 0; i < kKeys + kKeys / 2; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        const FieldValue* value = copied.fields.find("K.k" + n);
        ASSERT_NE(value, nullptr);
        if (i < kKeys / 2) {
            EXPECT_EQ(*value, *receiving.fields.find("K.k" + n));
        } else if (i < kKeys && i % 2) {
            // Shared odd keys held a list already, so the incoming item goes behind it: K.k1501
            // ends as {r1501, n1501}.
            EXPECT_EQ(*value, FieldValue::resource_list(V{"r" + n, "n" + n}));
        } else {
            // Covers two cases with one result: shared even keys, such as K.k1500, whose literal
            // is replaced, and the keys from 3000 on, which are new to the receiver.
            EXPECT_EQ(*value, FieldValue::resource_list(V{"n" + n}));
        }
    }
}

TEST(MergeFrom, IntoItselfDoublesResourceListsOnly) {
    // Runs at two widths, 3 and 41 keys once the list is added, so that the self-merge is not
    // tried on a small block alone.
    for (const int keys : {2, 40}) {
        SCOPED_TRACE(keys);
        RdfBlock block{"A", "x", {}, {}};
        for (int i = 0; i < keys; ++i) {
            block.fields.emplace_new("A.l" + std::to_string(i), FieldValue::literal("1"));
        }
        block.fields.emplace_new("A.b", FieldValue::resource_list(V{"p", "q"}));
        RdfBlock moved = block;
        // Source and target are the same list here, so the items to append must be settled before
        // the list grows. Exactly one doubling is expected: {p, q} becomes {p, q, p, q}.
        block.merge_from(block);
        moved.merge_from(std::move(moved));
        EXPECT_EQ(moved, block);  // NOLINT(bugprone-use-after-move): a block merged into itself keeps its fields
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
    // An empty receiver takes over the fields but not the identity: its class name and id stay
    // empty instead of being filled from the incoming block.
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
    // Key and text still match those in a, and the value alone changes from literal to resource,
    // which is enough to make the maps differ.
    b.insert_or_assign("x", FieldValue::resource("1"));
    EXPECT_NE(a, b);
    // The result of erase tells whether the key was there, so the second call for the same key
    // returns false and leaves the size at 1.
    EXPECT_TRUE(b.erase("x"));
    EXPECT_FALSE(b.erase("x"));
    EXPECT_EQ(b.size(), 1u);
}

// A name reads as its text whichever way it is held: a schema name (shared, no copy) or any
// other text (owned by the name).
TEST(Name, SchemaAndOutsideTextsBehaveAlike) {
    struct Case {
        const char* text;
        bool schema;
    };
    // IdentifiedObject.nameX is a schema name with one more character, so a match on the leading
    // part is not enough. The empty text counts as an outside text too.
    const Case cases[] = {
        {"IdentifiedObject.name", true},
        {"ACLineSegment", true},
        {"Model.profile", true},
        {"IdentifiedObject.nameX", false},
        {"Unknown.property", false},
        {"x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Name name(c.text);
        EXPECT_EQ(name.is_schema_name(), c.schema);
        EXPECT_EQ(name.view(), std::string_view(c.text));
        EXPECT_EQ(name.empty(), std::string_view(c.text).empty());
        EXPECT_EQ(name, c.text);
        EXPECT_EQ(name, std::string(c.text));
        EXPECT_EQ(name, Name(std::string(c.text)));

        Name copy = name;
        EXPECT_EQ(copy, name);
        Name moved = std::move(copy);
        EXPECT_EQ(moved, name);
        // Must hold for schema names as well, although moving one of those has no owned text to
        // hand over.
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from name is empty
        // Assigns to a name that was just moved from, which has to leave it fully usable again.
        copy = moved;
        // Overwriting the source straight after the assignment would show up in copy if the two
        // names shared one owned text.
        moved = Name("Other.text");
        EXPECT_EQ(copy.view(), std::string_view(c.text));  // the copy kept its own text
        // The reference hides the self-assignment that follows, which must not release the text
        // before reading it.
        const Name& same = copy;
        copy = same;
        EXPECT_EQ(copy.view(), std::string_view(c.text));
    }
    // Equality and order follow the text across both forms.
    EXPECT_NE(Name("IdentifiedObject.name"), Name("IdentifiedObject.mRID"));
    EXPECT_NE(Name("IdentifiedObject.name"), Name("IdentifiedObject.nam"));
    // Two plain texts are placed on either side of a schema name, so an order that put one form
    // wholly before the other would fail one of these two checks.
    EXPECT_LT(Name("AB"), Name("ACLineSegment"));
    EXPECT_LT(Name("ACLineSegment"), Name("AD"));
    EXPECT_LT(Name("IdentifiedObject.mRID"), Name("IdentifiedObject.name"));
}

// Every class name and attribute key has its own place among the schema names; other texts
// have none.
TEST(Name, SchemaIndexNumbersEverySchemaName) {
    std::vector<bool> taken(schema_name_count(), false);
    const auto take = [&](std::string_view text) {
        // A failed assertion inside the lambda leaves the lambda alone, before taken is indexed
        // out of range, and the loop below goes on with the next name.
        const std::size_t at = Name(text).schema_index();
        ASSERT_LT(at, taken.size()) << text;
        EXPECT_FALSE(taken[at]) << text;
        taken[at] = true;
    };
    for (const ClassInfo& c : all_classes()) {
        take(c.name);
        // Visits the fields a class declares itself. An inherited key would otherwise be met again
        // for a subclass, and its place would be reported as taken twice.
        for (const FieldInfo& f : c.own_fields) take(f.key);
    }
    EXPECT_EQ(Name("Unknown.property").schema_index(), Name::kNotSchema);
    EXPECT_EQ(Name().schema_index(), Name::kNotSchema);
}

// Keys outside the schema are held by the map that holds them: many distinct ones work like
// schema keys, and the block's copies are its own.
TEST(FieldMap, OutsideKeysAreOwnedByTheBlock) {
    RdfBlock block{"Terminal", "t", {}, {}};
    for (int i = 0; i < 1000; ++i) {
        block.fields.emplace_new("Unknown.p" + std::to_string(i), FieldValue::literal(std::to_string(i)));
    }
    block.fields.insert_or_assign("IdentifiedObject.name", FieldValue::literal("n"));
    block.repeated_fields.insert("Unknown.p7");
    RdfBlock copy = block;
    // Drops the block that the copy was made from, so that keys or values in the copy which still
    // pointed into its storage would not survive the checks below.
    block = RdfBlock{};
    ASSERT_EQ(copy.fields.size(), 1001u);
    ASSERT_NE(copy.fields.find("Unknown.p999"), nullptr);
    EXPECT_EQ(copy.fields.find("Unknown.p999")->text(), "999");
    EXPECT_EQ(copy.fields.find("IdentifiedObject.name")->text(), "n");
    EXPECT_EQ(copy.fields.find("Unknown.p1000"), nullptr);
    EXPECT_TRUE(copy.repeated_fields.contains("Unknown.p7"));
    EXPECT_EQ(copy.class_name, "Terminal");
    std::size_t keys = 0;
    for (const auto& [key, value] : copy.fields) {
        std::string_view text = key;
        EXPECT_FALSE(text.empty());
        // Looking up the iterated key must lead to the very same stored value, compared by
        // address, so an equal value under a duplicate key would not pass.
        EXPECT_EQ(copy.fields.find(text), &value);
        ++keys;
    }
    EXPECT_EQ(keys, 1001u);
}

// Merged blocks are kept for as long as their dataset: a merge takes exactly the room of the
// keys it adds, whether they are new or already held.
TEST(MergeFrom, LeavesNoUnusedRoom) {
    for (std::size_t held : {0u, 1u, 3u, 5u}) {
        for (std::size_t shared : {0u, 1u, 2u}) {
            RdfBlock r{"Terminal", "t", {}, {}};
            RdfBlock o{"Terminal", "t", {}, {}};
            for (std::size_t i = 0; i < held; ++i)
                r.fields.emplace_new("K.r" + std::to_string(i), FieldValue::literal("1"));
            // Starts the receiver without spare capacity, so that room left over after the merge
            // can only come from the merge itself.
            r.fields.shrink_to_fit();
            // The second bound keeps the shared keys within those the receiver holds: with held at
            // 1 and shared at 2, one key is shared.
            for (std::size_t i = 0; i < shared && i < held; ++i)
                o.fields.emplace_new("K.r" + std::to_string(i), FieldValue::literal("2"));
            for (std::size_t i = 0; i < 3; ++i)
                o.fields.emplace_new("K.o" + std::to_string(i), FieldValue::literal("3"));
            r.merge_from(o);
            // Shared keys change values but add no entry, so the growth is 3 in every round: 5
            // held keys with 2 shared ones end at 8, not 10.
            EXPECT_EQ(r.fields.size(), held + 3);
            EXPECT_EQ(r.fields.capacity(), r.fields.size());
        }
    }
}

// A value keeps its form and texts through copies, moves and assignment between forms.
TEST(FieldValue, CopiesMovesAndAssignmentsAcrossForms) {
    const FieldValue values[] = {
        FieldValue::literal("a long literal text that does not fit inline"),
        FieldValue::resource("_r"),
        FieldValue::literal(std::string(22, 'a')),  // the longest text held inline
        FieldValue::literal(std::string(23, 'b')),  // the shortest held apart
        FieldValue::resource(""),
        FieldValue::literal_list(V{"1", "2"}),
        FieldValue::resource_list(V{"x", "a long reference text that does not fit inline"}),
        FieldValue(),
    };
    // Tries every ordered pair of the eight values, a value with itself included. The target holds
    // another form first, so assignment has to drop, say, a list before it takes a short text.
    for (const FieldValue& from : values) {
        for (const FieldValue& to : values) {
            FieldValue target = to;
            target = from;
            EXPECT_EQ(target, from);
            // A copy is moved from rather than the array element, which is const and needed again
            // for the following pairs.
            FieldValue source = from;
            FieldValue moved_into = to;
            moved_into = std::move(source);
            EXPECT_EQ(moved_into, from);
            FieldValue constructed(std::move(moved_into));
            EXPECT_EQ(constructed, from);
            // Lists are left out because text() throws for them, as the last check of this test
            // shows.
            if (!from.is_list()) {
                EXPECT_EQ(constructed.text(), from.text());
            }
        }
    }
    EXPECT_NE(FieldValue::literal("a"), FieldValue::resource("a"));
    EXPECT_NE(FieldValue::literal(std::string(23, 'b')), FieldValue::literal(std::string(22, 'b')));
    EXPECT_EQ(FieldValue::literal(std::string(23, 'b')).text(), std::string(23, 'b'));
    EXPECT_NE(FieldValue::literal_list(V{"a"}), FieldValue::resource_list(V{"a"}));
    EXPECT_THROW((void)FieldValue::literal("a").items(), std::bad_variant_access);
    // An empty list is still a list: asking it for a single text throws rather than giving an
    // empty text.
    EXPECT_THROW((void)FieldValue::resource_list(V{}).text(), std::bad_variant_access);
}

}  // namespace
}  // namespace morvane
