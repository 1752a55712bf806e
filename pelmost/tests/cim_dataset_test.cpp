#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velkar_testing/records_equal.hpp"
#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/equipment.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/topological_island.hpp"
#include "morvane/registry.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/schema.hpp"
#include "morvane/seeded_hash.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "same_decode.hpp"
#include "velkar_testing/datasets.hpp"

namespace {

using morvane::FieldValue;

std::vector<std::string> list(const pelmost::CimDataset& ds, std::string_view cls) {
    std::vector<std::string> out;
    for (const auto& [mrid, entry] : ds.of_class(cls)) out.emplace_back(mrid);
    return out;
}

// Every class list as texts, by class name (lists are never deleted, so an emptied one stays).
std::map<std::string, std::vector<std::string>> lists_of(const pelmost::CimDataset& ds) {
    std::map<std::string, std::vector<std::string>> out;
    ds.for_each_class([&](const std::string& cls, pelmost::ClassRange objects) {
        std::vector<std::string>& texts = out[cls];
        for (const auto& [mrid, entry] : objects) texts.emplace_back(mrid);
    });
    return out;
}

// The datasets merged in turn through a DatasetBuilder of the given budget, and the builder's
// dataset once finished: what a deferred merge leaves.
pelmost::CimDataset built(std::vector<pelmost::CimDataset> parts, std::size_t budget = 2) {
    pelmost::DatasetBuilder builder(budget);
    for (pelmost::CimDataset& part : parts) builder.merge(std::move(part));
    return std::move(builder).finish();
}

// Every object of `expected` is in `actual` with the same fields, as lines(entry) shows them, and
// an equal record of the same class.
template <class Lines>
void expect_same_objects(const pelmost::CimDataset& actual, const pelmost::CimDataset& expected, Lines lines) {
    for (const auto& [mrid, entry] : expected) {
        const pelmost::CimEntry* other = actual.find(mrid);
        ASSERT_NE(other, nullptr) << mrid;
        EXPECT_EQ(lines(*other), lines(entry)) << mrid;
        ASSERT_EQ(other->element->class_id(), entry.element->class_id()) << mrid;
        EXPECT_TRUE(velkar_testing::records_equal(*other->element, *entry.element)) << mrid;
    }
}

std::unique_ptr<morvane::BaseVoltage> base_voltage(std::string_view id, double kv) {
    auto bv = std::make_unique<morvane::BaseVoltage>();
    bv->id = id;
    bv->nominal_voltage = kv;
    return bv;
}

std::unique_ptr<morvane::ACLineSegment> line(std::string_view id) {
    auto l = std::make_unique<morvane::ACLineSegment>();
    l->id = id;
    l->r = 1.5;
    return l;
}

// Expects the object stored under mrid to be of class cls (element and block alike) with a block
// holding exactly the given keys; returns its entry, null when there is none.
const pelmost::CimEntry* expect_object(const pelmost::CimDataset& ds, std::string_view mrid, std::string_view cls,
                                       const std::vector<std::string>& fields) {
    const pelmost::CimEntry* e = ds.find(mrid);
    EXPECT_NE(e, nullptr) << mrid;
    if (e == nullptr) return nullptr;
    EXPECT_EQ(e->element->type_name(), cls);
    const pelmost::EntryFields read(*e);
    EXPECT_EQ(read->class_name, cls);
    std::vector<std::string> keys;
    for (const auto& [key, value] : read->fields) keys.push_back(key.str());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, fields);
    return e;
}

pelmost::CimDataset decode(const std::string& body) {
    pelmost::DecodeResult r = pelmost::decode_str("<rdf:RDF>" + body + "</rdf:RDF>");
    EXPECT_TRUE(r);
    return r ? std::move(*r) : pelmost::CimDataset{};
}

// Gives the stored object `id` an element of another class, as a hand-built dataset may (a
// reader refuses a text that does so): it stays listed under its old class too.
void describe_again_as(pelmost::CimDataset& ds, std::string_view class_name,
                       std::unique_ptr<morvane::CimElement> element) {
    const std::string id(element->id);
    velkar_testing::add_listed(ds, class_name, id, pelmost::CimEntry{{}, std::move(element)});
}

TEST(CimDataset, SetKeepsTheIndexInStep) {
    pelmost::CimDataset ds;
    ds.set("a", base_voltage("a", 1));
    ds.set("a", base_voltage("a", 2));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(*ds.find("a")->block.fields.find("BaseVoltage.nominalVoltage"), FieldValue::literal("2"));

    ds.set("a", line("a"));
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
    EXPECT_TRUE(lists_of(ds).contains("BaseVoltage"));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"a"}));

    ds.set("key", base_voltage("own-id", 3));
    EXPECT_EQ(ds.find("key")->block.id, "own-id");
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"key"}));
    EXPECT_TRUE(ds.find("key")->block.repeated_fields.empty());
}

// A dataset keeps its entry table off the stack (a function holding datasets or decode results
// takes only a few hundred bytes of its caller's stack a dataset) and makes it on the first write:
// an empty or moved-from dataset reads, looks up, removes and merges as empty, and takes entries.
TEST(CimDataset, EmptyAndMovedFromDatasetsReadAsEmptyAndTakeEntriesAgain) {
    static_assert(sizeof(pelmost::CimDataset) <= 512, "a dataset's tables belong on the heap");
    const auto expect_empty = [](pelmost::CimDataset& ds) {
        EXPECT_EQ(ds.size(), 0u);
        EXPECT_TRUE(ds.begin() == ds.end());
        EXPECT_TRUE(std::as_const(ds).begin() == std::as_const(ds).end());
        EXPECT_EQ(ds.find("a"), nullptr);
        EXPECT_EQ(std::as_const(ds).find("a"), nullptr);
        EXPECT_EQ(ds.find_object("a"), nullptr);
        EXPECT_EQ(ds.entry_shard(0).size(), 0u);
        EXPECT_FALSE(ds.remove("a"));
        EXPECT_FALSE(velkar_testing::list_again(ds, "BaseVoltage", "a"));
        ds.add_source_profiles(1);
        ds.drop_blocks();
        EXPECT_EQ(ds.size(), 0u);
    };
    pelmost::CimDataset empty;
    expect_empty(empty);

    pelmost::CimDataset full = decode("<cim:BaseVoltage rdf:ID=\"a\"/><cim:BaseVoltage rdf:ID=\"b\"/>");
    pelmost::CimDataset moved = std::move(full);
    expect_empty(full);  // NOLINT(bugprone-use-after-move): a moved-from dataset is an empty one
    EXPECT_EQ(moved.size(), 2u);
    full.set("c", base_voltage("c", 1));
    EXPECT_EQ(list(full, "BaseVoltage"), (std::vector<std::string>{"c"}));

    // Merges from and into datasets without a table, both merges.
    moved.merge(pelmost::CimDataset{});
    EXPECT_EQ(moved.size(), 2u);
    pelmost::CimDataset none;
    moved.merge_or_nothing(none);
    EXPECT_EQ(moved.size(), 2u);
    pelmost::CimDataset into;
    into.merge_or_nothing(moved);
    EXPECT_EQ(list(into, "BaseVoltage"), (std::vector<std::string>{"a", "b"}));
    expect_empty(moved);
    pelmost::CimDataset again;
    again.merge(std::move(into));
    EXPECT_EQ(list(again, "BaseVoltage"), (std::vector<std::string>{"a", "b"}));
    into.merge(std::move(full));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(list(into, "BaseVoltage"), (std::vector<std::string>{"c"}));
    EXPECT_EQ(into.find("c")->element->mrid(), "c");
}

TEST(CimDataset, SetOnAnIdentifierDecodedTwiceKeepsItListedOnce) {
    pelmost::CimDataset ds = decode("<cim:BaseVoltage rdf:ID=\"x\"/><cim:BaseVoltage rdf:about=\"#x\"/>");
    ds.set("x", base_voltage("x", 5));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"x"}));
    ds.set("x", line("x"));
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
}

// An identifier given two unrelated classes is listed under both (its entry is the later one);
// removing it strikes it from both lists, since a class list names stored objects only.
TEST(CimDataset, RemoveStrikesTheObjectFromEveryList) {
    pelmost::CimDataset ds = decode("<cim:ACLineSegment rdf:ID=\"y\"/>");
    describe_again_as(ds, "BaseVoltage", base_voltage("y", 1));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"y"}));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"y"}));
    EXPECT_FALSE(ds.remove("missing").has_value());
    std::optional<pelmost::CimEntry> removed = ds.remove("y");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->element->type_name(), "BaseVoltage");
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
    EXPECT_EQ(list(ds, "ACLineSegment"), std::vector<std::string>{});
    EXPECT_EQ(ds.count_of("ACLineSegment"), 0u);
    // Set again, it is listed under its new class only.
    ds.set("y", line("y"));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"y"}));
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
    ds.remove("y");
    EXPECT_EQ(ds.find("y"), nullptr);
    int visited = 0;
    ds.for_each_of_class("ACLineSegment", [&](std::string_view, const pelmost::CimEntry&) { ++visited; });
    EXPECT_EQ(visited, 0);
}

TEST(CimDataset, MergeCombinesBlocksAndRebuildsElements) {
    pelmost::CimDataset ds = decode(
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
        "<cim:IdentifiedObject.name>stored</cim:IdentifiedObject.name>"
        "<cim:Equipment.EquipmentContainer rdf:resource=\"#c1\"/>"
        "<cim:X.list rdf:resource=\"#a\"/><cim:X.list rdf:resource=\"#b\"/>"
        "<cim:X.single rdf:resource=\"#a\"/><cim:X.single rdf:resource=\"#b\"/>"
        "</cim:ACLineSegment>");
    pelmost::CimDataset other = decode(
        "<cim:BaseVoltage rdf:ID=\"l\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x>"
        "<cim:IdentifiedObject.name>incoming</cim:IdentifiedObject.name>"
        "<cim:BaseVoltage.nominalVoltage>9</cim:BaseVoltage.nominalVoltage>"
        "<cim:X.list rdf:resource=\"#b\"/><cim:X.list rdf:resource=\"#c\"/>"
        "<cim:X.single rdf:resource=\"#z\"/></cim:BaseVoltage>"
        "<cim:BaseVoltage rdf:ID=\"new\"/>");
    ds.merge(std::move(other));
    const pelmost::CimEntry* e = ds.find("l");
    ASSERT_NE(e, nullptr);
    const pelmost::EntryFields read(*e);
    EXPECT_EQ(read->class_name, "ACLineSegment");
    EXPECT_EQ(*read->fields.find("X.list"), FieldValue::resource_list({"a", "b", "b", "c"}));
    EXPECT_EQ(*read->fields.find("X.single"), FieldValue::resource("z"));
    EXPECT_EQ(*read->fields.find("IdentifiedObject.name"), FieldValue::literal("incoming"));
    EXPECT_EQ(*read->fields.find("BaseVoltage.nominalVoltage"), FieldValue::literal("9"));
    const auto* seg = e->element->as<morvane::ACLineSegment>();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->r, 1.0);
    EXPECT_EQ(seg->x, 2.0);
    EXPECT_EQ(seg->name, "incoming");
    EXPECT_EQ(seg->equipment_container, std::optional<std::string>("c1"));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"new"}));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"l"}));
}

// An object met again keeps the fields of both sides when either side's blocks were released
// by drop_blocks, in a plain merge and in a deferred one (its fields then come from its element).
TEST(CimDataset, MergeAfterDropBlocksKeepsEveryField) {
    const std::string kStored =
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>"
        "<cim:Unknown.tag>kept</cim:Unknown.tag></cim:ACLineSegment>";
    const std::string kIncoming =
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.x>7</cim:ACLineSegment.x>"
        "<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:ACLineSegment>";
    struct Case {
        bool drop_stored;
        bool drop_incoming;
        bool deferred;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, false},
                         Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.drop_stored << c.drop_incoming << c.deferred);
        pelmost::CimDataset stored = decode(kStored);
        pelmost::CimDataset incoming = decode(kIncoming);
        if (c.drop_stored) stored.drop_blocks();
        if (c.drop_incoming) incoming.drop_blocks();
        if (c.deferred) {
            std::vector<pelmost::CimDataset> parts;
            parts.push_back(std::move(stored));
            parts.push_back(std::move(incoming));
            stored = built(std::move(parts));
        } else {
            stored.merge(std::move(incoming));
        }
        EXPECT_EQ(list(stored, "ACLineSegment"), (std::vector<std::string>{"l"}));
        const auto* seg = stored.find_element("l")->as<morvane::ACLineSegment>();
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->r, 1.0);
        EXPECT_EQ(seg->x, 7.0);
        EXPECT_EQ(seg->name, "n");
        const pelmost::EntryFields read(*stored.find("l"));
        EXPECT_EQ(read->class_name, "ACLineSegment");
        EXPECT_EQ(*read->fields.find("ACLineSegment.r"), FieldValue::literal("1"));
        EXPECT_EQ(*read->fields.find("ACLineSegment.x"), FieldValue::literal("7"));
        EXPECT_EQ(*read->fields.find("IdentifiedObject.name"), FieldValue::literal("n"));
        // What only the block held is gone once the block was released, and kept otherwise.
        EXPECT_EQ(read->fields.contains("Unknown.tag"), !c.drop_stored);
    }
}

TEST(CimDataset, MergeIntoEmptyMovesEntriesUnchangedAndListsOnce) {
    pelmost::CimDataset decoded = decode(
        "<md:FullModel rdf:about=\"h\"><md:Model.profile>a</md:Model.profile><md:Model.profile>b</md:Model.profile>"
        "</md:FullModel><md:FullModel rdf:about=\"h\"><md:Model.profile>a</md:Model.profile>"
        "<md:Model.profile>b</md:Model.profile></md:FullModel>");
    EXPECT_EQ(list(decoded, "FullModel").size(), 1u);
    pelmost::CimDataset ds;
    ds.merge(std::move(decoded));
    EXPECT_EQ(list(ds, "FullModel"), (std::vector<std::string>{"h"}));
    EXPECT_TRUE(ds.find("h")->block.repeated_fields.contains("Model.profile"));
    EXPECT_EQ(ds.sorted_mrids(), (std::vector<std::string_view>{"h"}));
}

}  // namespace

namespace {

// A description as the reader registers it: its block and the element built from it.
bool register_description(pelmost::CimDataset& ds, std::string_view cls, std::string id,
                          const std::vector<std::pair<std::string, morvane::FieldValue>>& fields) {
    morvane::RdfBlock block{std::string(cls), std::move(id), {}, {}};
    for (const auto& [key, value] : fields) pelmost::add_field(block, key, value.text(), value.is_resource());
    std::unique_ptr<morvane::CimElement> element = morvane::element_from_block(*morvane::find_class(cls), block);
    return ds.register_entry(std::move(block), std::move(element));
}

// The descriptions of one object in one text are one set of statements: each value of a later one
// is added as a property given again in one element adds it, and the element is built from all of
// them once registration is over (compact_index); until then registered_class tells the class.
TEST(CimDataset, RegisteringAnObjectAgainAddsItsStatements) {
    using morvane::FieldValue;
    pelmost::CimDataset ds;
    ASSERT_TRUE(register_description(ds, "Conductor", "l", {{"IdentifiedObject.name", FieldValue::literal("a")}}));
    ASSERT_TRUE(register_description(
        ds, "ACLineSegment", "l",
        {{"ACLineSegment.r", FieldValue::literal("1")}, {"Equipment.EquipmentContainer", FieldValue::resource("c1")}}));
    EXPECT_EQ(ds.registered_class("l"), "ACLineSegment");
    ASSERT_TRUE(register_description(ds, "Conductor", "l",
                                     {{"IdentifiedObject.name", FieldValue::literal("b")},
                                      {"Equipment.EquipmentContainer", FieldValue::literal("c2")},
                                      {"ACLineSegment.r", FieldValue::literal("1")}}));
    // One object of two unrelated classes is refused, and the object stays as it was.
    EXPECT_FALSE(register_description(ds, "BaseVoltage", "l", {{"IdentifiedObject.name", FieldValue::literal("c")}}));
    EXPECT_EQ(ds.registered_class("l"), "ACLineSegment");
    EXPECT_EQ(ds.registered_class("none"), "");
    ds.compact_index();
    EXPECT_EQ(ds.registered_class("l"), "ACLineSegment");
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"l"}));
    EXPECT_TRUE(list(ds, "Conductor").empty());
    const pelmost::CimEntry& entry = *ds.find("l");
    const morvane::RdfBlock fields = pelmost::copy_fields(entry);
    EXPECT_EQ(fields.class_name, "ACLineSegment");
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields.fields) keys.emplace_back(key.view());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"IdentifiedObject.name", "ACLineSegment.r", "Equipment.EquipmentContainer"}));
    EXPECT_EQ(*fields.fields.find("IdentifiedObject.name"), FieldValue::literal_list({"a", "b"}));
    EXPECT_EQ(*fields.fields.find("ACLineSegment.r"), FieldValue::literal_list({"1", "1"}));
    // A value of the other form replaces what was there, unmarked.
    EXPECT_EQ(*fields.fields.find("Equipment.EquipmentContainer"), FieldValue::literal("c2"));
    EXPECT_TRUE(pelmost::field_repeated(entry, "IdentifiedObject.name"));
    EXPECT_TRUE(pelmost::field_repeated(entry, "ACLineSegment.r"));
    EXPECT_FALSE(pelmost::field_repeated(entry, "Equipment.EquipmentContainer"));
    const auto* line = entry.element->as<morvane::ACLineSegment>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name, "b");
    EXPECT_EQ(line->r, 1.0);
}

// A description that gives its object's class alone registers the object, listed as any other,
// whose element is built from the statements of all its descriptions once registration is over:
// later descriptions (untyped, of the class or of a subclass, by their class alone) join it as
// they join an object registered with an element, and an unrelated class is refused.
TEST(CimDataset, AnObjectRegisteredByItsClassAloneIsBuiltFromAllItsDescriptions) {
    const auto class_alone = [](pelmost::CimDataset& ds, std::string_view cls, std::string id) {
        morvane::RdfBlock block{std::string(cls), std::move(id), {}, {}};
        return ds.register_class(ds.class_list(cls), morvane::find_class(cls)->id, block);
    };
    const auto untyped = [](pelmost::CimDataset& ds, std::string id, std::string_view key, std::string_view value) {
        morvane::RdfBlock block{{}, std::move(id), {}, {}};
        pelmost::add_field(block, key, value, false);
        return ds.register_statements(block, pelmost::MridHash{}(block.id));
    };
    pelmost::CimDataset ds;
    ASSERT_TRUE(class_alone(ds, "Conductor", "l"));
    ASSERT_TRUE(class_alone(ds, "Terminal", "t"));  // nothing more is said of it
    EXPECT_EQ(ds.registered_class("l"), "Conductor");
    ASSERT_TRUE(untyped(ds, "l", "IdentifiedObject.name", "a"));
    ASSERT_TRUE(class_alone(ds, "ACLineSegment", "l"));
    EXPECT_EQ(ds.registered_class("l"), "ACLineSegment");
    ASSERT_TRUE(register_description(ds, "ACLineSegment", "l", {{"ACLineSegment.r", FieldValue::literal("1")}}));
    ASSERT_TRUE(untyped(ds, "l", "IdentifiedObject.name", "b"));
    EXPECT_FALSE(class_alone(ds, "BaseVoltage", "l"));
    EXPECT_FALSE(untyped(ds, "none", "IdentifiedObject.name", "c"));
    ASSERT_TRUE(class_alone(ds, "Equipment", "l"));  // a class it is already of
    EXPECT_EQ(ds.registered_class("l"), "ACLineSegment");
    ds.compact_index();
    EXPECT_EQ(
        lists_of(ds),
        (std::map<std::string, std::vector<std::string>>{
            {"ACLineSegment", {"l"}}, {"BaseVoltage", {}}, {"Conductor", {}}, {"Equipment", {}}, {"Terminal", {"t"}}}));
    const pelmost::CimEntry* entry =
        expect_object(ds, "l", "ACLineSegment", {"ACLineSegment.r", "IdentifiedObject.name"});
    ASSERT_NE(entry, nullptr);
    const morvane::RdfBlock fields = pelmost::copy_fields(*entry);
    EXPECT_EQ(fields.fields.begin()->first, "IdentifiedObject.name");
    EXPECT_EQ(*fields.fields.find("IdentifiedObject.name"), FieldValue::literal_list({"a", "b"}));
    EXPECT_TRUE(pelmost::field_repeated(*entry, "IdentifiedObject.name"));
    EXPECT_EQ(entry->element->as<morvane::ACLineSegment>()->r, 1.0);
    expect_object(ds, "t", "Terminal", {});
}

// However many descriptions give an object however many keys, every statement is kept, each key
// where it first came.
TEST(CimDataset, AnObjectOfManyDescriptionsAndKeysKeepsThemAll) {
    pelmost::CimDataset ds;
    constexpr int kKeys = 3000;
    ASSERT_TRUE(register_description(ds, "TopologicalIsland", "i", {}));
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string n = std::to_string(k);
            ASSERT_TRUE(
                register_description(ds, "TopologicalIsland", "i",
                                     {{"X.k" + n, morvane::FieldValue::literal(n)},
                                      {"TopologicalIsland.TopologicalNodes", morvane::FieldValue::resource("n" + n)}}));
        }
    }
    ds.compact_index();
    const pelmost::CimEntry& entry = *ds.find("i");
    const morvane::RdfBlock fields = pelmost::copy_fields(entry);
    ASSERT_EQ(fields.fields.size(), static_cast<std::size_t>(kKeys + 1));
    auto it = fields.fields.begin();
    EXPECT_EQ(it->first, "X.k0");
    EXPECT_EQ((it + 1)->first, "TopologicalIsland.TopologicalNodes");
    for (int k = 0; k < kKeys; ++k) {
        const std::string n = std::to_string(k);
        EXPECT_EQ(*fields.fields.find("X.k" + n), morvane::FieldValue::literal_list({n, n}));
        EXPECT_TRUE(pelmost::field_repeated(entry, "X.k" + n));
    }
    const auto& nodes = entry.element->as<morvane::TopologicalIsland>()->topological_nodes;
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(2 * kKeys));
    EXPECT_EQ(nodes.front(), "n0");
    EXPECT_EQ(nodes.back(), "n" + std::to_string(kKeys - 1));
    EXPECT_EQ(list(ds, "TopologicalIsland"), (std::vector<std::string>{"i"}));
}

TEST(CimDataset, RegisterEntryFilesTheElementUnderItsClass) {
    pelmost::CimDataset ds;
    morvane::RdfBlock block{"BaseVoltage", "bv1", {}, {}};
    ds.register_entry(std::move(block), base_voltage("bv1", 400));
    morvane::RdfBlock second{"BaseVoltage", "bv1", {}, {}};
    second.fields.emplace_new("BaseVoltage.nominalVoltage", morvane::FieldValue::literal("220"));
    ds.register_entry(std::move(second), base_voltage("bv1", 220));
    // One object described twice: one entry, listed once, whose element is built from the
    // statements of both once registration is over.
    ds.compact_index();
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"bv1"}));
    ASSERT_NE(ds.find_element("bv1"), nullptr);
    EXPECT_EQ(ds.find_element("bv1")->as<morvane::BaseVoltage>()->nominal_voltage, 220);
}

}  // namespace

namespace {

// The live items of a list: what a reader that skips struck slots sees.
std::vector<std::string> live(const pelmost::CimDataset& ds, std::string_view cls) {
    std::vector<std::string> out;
    for (const pelmost::StoredObject* object : ds.of_class(cls).slots()) {
        if (object != nullptr) out.emplace_back(object->first);
    }
    return out;
}

const std::string kEquipmentPart =
    "<cim:Equipment rdf:about=\"#e\"><cim:Equipment.inService>true</cim:Equipment.inService></cim:Equipment>";
const std::string kLinePart =
    "<cim:ACLineSegment rdf:ID=\"e\"><cim:ACLineSegment.r>1.5</cim:ACLineSegment.r>"
    "<cim:IdentifiedObject.name>L1</cim:IdentifiedObject.name></cim:ACLineSegment>";
// The same description naming its object by rdf:about (a text names an object by rdf:ID once).
const std::string kLinePartAgain =
    "<cim:ACLineSegment rdf:about=\"#e\"><cim:ACLineSegment.r>1.5</cim:ACLineSegment.r>"
    "<cim:IdentifiedObject.name>L1</cim:IdentifiedObject.name></cim:ACLineSegment>";
const std::string kVoltagePart =
    "<cim:BaseVoltage rdf:ID=\"e\"><cim:BaseVoltage.nominalVoltage>9</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>";

// Merging two descriptions of one mRID, both ways round: the more specific class wins when
// one class descends from the other and every field of both is kept; between unrelated
// classes the stored one stays.
TEST(CimDataset, MergeKeepsTheMostSpecificClassWhateverTheOrder) {
    struct Case {
        std::string first, second, expected_class;
        std::vector<std::string> expected_fields;
    };
    const std::vector<Case> cases = {
        {kEquipmentPart,
         kLinePart,
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"}},
        {kLinePart,
         kEquipmentPart,
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"}},
        {kLinePart,
         kVoltagePart,
         "ACLineSegment",
         {"ACLineSegment.r", "BaseVoltage.nominalVoltage", "IdentifiedObject.name"}},
        {kVoltagePart,
         kLinePart,
         "BaseVoltage",
         {"ACLineSegment.r", "BaseVoltage.nominalVoltage", "IdentifiedObject.name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        pelmost::CimDataset ds = decode(c.first);
        ds.merge(decode(c.second));
        const pelmost::CimEntry* e = expect_object(ds, "e", c.expected_class, c.expected_fields);
        ASSERT_NE(e, nullptr);
        // Listed once, under the final class only.
        for (const char* cls : {"Equipment", "ACLineSegment", "BaseVoltage"}) {
            EXPECT_EQ(list(ds, cls),
                      cls == c.expected_class ? std::vector<std::string>{"e"} : std::vector<std::string>{})
                << cls;
        }
        if (const auto* line = e->element->as<morvane::ACLineSegment>()) {
            EXPECT_EQ(line->r, 1.5);
            EXPECT_EQ(line->name, "L1");
            if (c.first == kEquipmentPart || c.second == kEquipmentPart) {
                EXPECT_EQ(line->in_service, std::optional<bool>(true));
            }
        }
    }
}

TEST(CimDataset, MergeRefinesAnObjectWhoseBlocksWereDropped) {
    // Stored side dropped: its element still carries its fields into the refined object.
    pelmost::CimDataset stored = decode(kEquipmentPart);
    stored.drop_blocks();
    stored.merge(decode(kLinePart));
    const auto* line = stored.find_element("e")->as<morvane::ACLineSegment>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->in_service, std::optional<bool>(true));
    EXPECT_EQ(line->r, 1.5);

    // Incoming side dropped: the same.
    pelmost::CimDataset incoming = decode(kLinePart);
    incoming.drop_blocks();
    pelmost::CimDataset ds = decode(kEquipmentPart);
    ds.merge(std::move(incoming));
    line = ds.find_element("e")->as<morvane::ACLineSegment>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->in_service, std::optional<bool>(true));
    EXPECT_EQ(line->r, 1.5);
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"e"}));
}

// Three files describing overlapping objects merge to the same objects, class and fields, in
// every order, and each file's new objects join the lists in ascending mRID order.
TEST(CimDataset, MergeAllGivesTheSameObjectsInEveryOrder) {
    const std::vector<std::string> texts = {
        "<cim:Equipment rdf:about=\"#l2\"><cim:Equipment.inService>false</cim:Equipment.inService></cim:Equipment>"
        "<cim:Equipment rdf:about=\"#l1\"><cim:Equipment.inService>true</cim:Equipment.inService></cim:Equipment>"
        "<cim:Terminal rdf:about=\"#t1\"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>",
        "<cim:ACLineSegment rdf:ID=\"l2\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x></cim:ACLineSegment>"
        "<cim:ACLineSegment rdf:ID=\"l1\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>"
        "<cim:Terminal rdf:ID=\"t1\"><cim:Terminal.ConductingEquipment rdf:resource=\"#l1\"/></cim:Terminal>",
        "<cim:ConductingEquipment rdf:about=\"#l1\"><cim:IdentifiedObject.name>one</cim:IdentifiedObject.name>"
        "</cim:ConductingEquipment>",
    };
    std::vector<int> order = {0, 1, 2};
    std::optional<pelmost::CimDataset> first;
    do {
        std::vector<pelmost::CimDataset> parts;
        for (int i : order) parts.push_back(decode(texts[static_cast<std::size_t>(i)]));
        pelmost::CimDataset ds = velkar_testing::merge_all(std::move(parts));
        EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"l1", "l2"}));
        EXPECT_EQ(list(ds, "Equipment"), std::vector<std::string>{});
        EXPECT_EQ(list(ds, "ConductingEquipment"), std::vector<std::string>{});
        EXPECT_EQ(list(ds, "Terminal"), std::vector<std::string>{"t1"});
        if (!first) {
            first.emplace(std::move(ds));
            continue;
        }
        ASSERT_EQ(ds.size(), first->size());
        ASSERT_NO_FATAL_FAILURE(expect_same_objects(ds, *first, pelmost_test::sorted_field_lines));
    } while (std::next_permutation(order.begin(), order.end()));
    const auto* l1 = first->find_element("l1")->as<morvane::ACLineSegment>();
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->name, "one");
    EXPECT_EQ(l1->in_service, std::optional<bool>(true));
    EXPECT_EQ(l1->r, 1.0);

    // New objects are listed per incoming file in mRID order, after those already held.
    pelmost::CimDataset ds = decode("<cim:Terminal rdf:ID=\"m\"/><cim:Terminal rdf:ID=\"z\"/>");
    ds.merge(decode("<cim:Terminal rdf:ID=\"c\"/><cim:Terminal rdf:ID=\"a\"/><cim:Terminal rdf:ID=\"b\"/>"));
    EXPECT_EQ(list(ds, "Terminal"), (std::vector<std::string>{"m", "z", "a", "b", "c"}));

    // Into an empty dataset too, each object once, under its class (the repeated "z" once, the
    // "y" given two unrelated classes under the later one only).
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        const std::vector<
            std::pair<std::function<pelmost::CimDataset()>, std::map<std::string, std::vector<std::string>>>>
            cases = {
                {[] {
                     return decode(
                         "<cim:Terminal rdf:ID=\"z\"/><cim:Terminal rdf:ID=\"a\"/><cim:Terminal rdf:about=\"#z\"/>"
                         "<cim:BaseVoltage rdf:ID=\"m\"/><cim:Terminal rdf:ID=\"b\"/>");
                 },
                 {{"Terminal", {"a", "b", "z"}}, {"BaseVoltage", {"m"}}}},
                {[] {
                     pelmost::CimDataset d = decode(
                         "<cim:Terminal rdf:ID=\"z\"/><cim:ACLineSegment rdf:ID=\"y\"/><cim:Terminal rdf:ID=\"a\"/>");
                     describe_again_as(d, "BaseVoltage", base_voltage("y", 1));
                     return d;
                 },
                 {{"Terminal", {"a", "z"}}, {"BaseVoltage", {"y"}}, {"ACLineSegment", {}}}},
            };
        for (const auto& [make, expected] : cases) {
            pelmost::CimDataset empty;
            if (deferred) {
                std::vector<pelmost::CimDataset> parts;
                parts.push_back(make());
                empty = built(std::move(parts));
            } else {
                empty.merge(make());
            }
            for (const auto& [cls, mrids] : expected) EXPECT_EQ(list(empty, cls), mrids) << cls;
        }
    }
}

// Deferred merging (the elements of objects met again built once, at the end, on several threads)
// leaves what merging file after file leaves: the same objects, blocks, elements and lists. The
// objects are enough for several chunks of the rebuild, and some are refined on the way.
TEST(CimDataset, ABuildersMergeEndsAtAStopRequestAndAPlainMergeCompletes) {
    std::string first, second;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = "t" + std::to_string(i);
        first += "<cim:Terminal rdf:ID=\"" + id + "\"><cim:IdentifiedObject.name>" + id +
                 "</cim:IdentifiedObject.name></cim:Terminal>";
        second += "<cim:Terminal rdf:about=\"#" + id + "\"><cim:ACDCTerminal.connected>true" +
                  "</cim:ACDCTerminal.connected></cim:Terminal>";
    }
    // Decoding hears the request too: the texts are read before it is made.
    pelmost::CimDataset plain = decode(first);
    pelmost::CimDataset more = decode(second), more_again = decode(second);
    pelmost::DatasetBuilder builder(4);
    builder.merge(decode(first));
    {
        runtime::Call call;
        const runtime::CallScope scope(&call);
        call.request_stop();
        EXPECT_THROW(builder.merge(std::move(more)), runtime::Stopped);
        EXPECT_THROW((void)std::move(builder).finish(), runtime::Stopped);
        // A plain merge changes a dataset its caller keeps: it completes, on the call's budget.
        EXPECT_NO_THROW(plain.merge(std::move(more_again)));
    }
    EXPECT_EQ(plain.size(), 10000u);
    for (const auto& [mrid, entry] : plain) {
        ASSERT_EQ(entry.element->as<morvane::Terminal>()->connected, std::optional<bool>(true)) << mrid;
    }
    // Without the request the same merge completes.
    pelmost::DatasetBuilder again(4);
    again.merge(decode(first));
    EXPECT_NO_THROW(again.merge(decode(second)));
    EXPECT_EQ(std::move(again).finish().size(), 10000u);
}

// Deferred merging (the elements of objects met again built once, at the end, on several threads)
// leaves what merging file after file leaves: the same objects, blocks, elements and lists. The
// objects are enough for several chunks of the rebuild, and some are refined on the way.
TEST(CimDataset, DeferredMergeLeavesWhatMergingInTurnLeaves) {
    std::string equipment, state, refined;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "t" + std::to_string(i);
        equipment += "<cim:Terminal rdf:ID=\"" + id + "\"><cim:IdentifiedObject.name>" + id +
                     "</cim:IdentifiedObject.name></cim:Terminal>";
        if (i % 3 != 0) {
            state += "<cim:Terminal rdf:about=\"#" + id + "\"><cim:ACDCTerminal.connected>" +
                     (i % 2 ? "true" : "false") + "</cim:ACDCTerminal.connected></cim:Terminal>";
        }
        if (i % 7 == 0) {
            refined += "<cim:Equipment rdf:ID=\"e" + id +
                       "\"><cim:Equipment.inService>true</cim:Equipment.inService>"
                       "</cim:Equipment><cim:ACLineSegment rdf:about=\"#e" +
                       id + "\"><cim:ACLineSegment.r>" + std::to_string(i) +
                       "</cim:ACLineSegment.r></cim:ACLineSegment>";
        }
    }
    const std::vector<std::string> texts = {equipment + refined, state, state + refined};
    pelmost::CimDataset in_turn;
    for (const std::string& text : texts) in_turn.merge(decode(text));
    for (const bool with_own_lists : {false, true}) {
        for (std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
            SCOPED_TRACE(std::to_string(threads) + (with_own_lists ? " threads, with own lists" : " threads"));
            // The copies folded in are freed as the merges go, or (own lists naming them until
            // the merge ends) at the end of each merge.
            pelmost::DatasetBuilder builder(threads);
            std::vector<pelmost::ClassLists> own(texts.size());
            for (std::size_t i = 0; i < texts.size(); ++i)
                builder.merge(decode(texts[i]), with_own_lists ? &own[i] : nullptr);
            const pelmost::CimDataset deferred = std::move(builder).finish();
            ASSERT_EQ(deferred.size(), in_turn.size());
            ASSERT_NO_FATAL_FAILURE(expect_same_objects(deferred, in_turn, pelmost_test::field_lines));
            EXPECT_EQ(lists_of(deferred), lists_of(in_turn));
        }
    }
    const auto* connected = in_turn.find_element("t1");
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->to_block().fields.find("ACDCTerminal.connected")->text(), "true");
}

// merge_all on files large enough to merge on several threads leaves what merging file after
// file leaves, and hands back each file's class lists naming the merged objects: the stored
// object for one met again or refined, in the file's own order.
TEST(CimDataset, DeferredMergeAllOfLargeFilesAgreesWithMergingInTurnAndHandsBackTheFilesLists) {
    std::string equipment, state, topology;
    for (int i = 0; i < 40000; ++i) {
        const std::string id = "t" + std::to_string(i);
        equipment += "<cim:Terminal rdf:ID=\"" + id + "\"><cim:IdentifiedObject.name>" + id +
                     "</cim:IdentifiedObject.name></cim:Terminal>";
        if (i % 4 != 0) {
            state += "<cim:Terminal rdf:about=\"#" + id + "\"><cim:ACDCTerminal.connected>" +
                     (i % 2 ? "true" : "false") + "</cim:ACDCTerminal.connected></cim:Terminal>";
        }
        if (i % 5 == 0) {
            topology += "<cim:Terminal rdf:about=\"#" + id + "\"><cim:ACDCTerminal.sequenceNumber>" +
                        std::to_string(i) + "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>";
            topology += "<cim:Terminal rdf:ID=\"n" + id + "\"/>";  // a new object
        }
        if (i % 1000 == 0) {
            equipment += "<cim:Equipment rdf:ID=\"e" + id + "\"/>";
            state += "<cim:ACLineSegment rdf:about=\"#e" + id + "\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r>" +
                     "</cim:ACLineSegment>";
        }
    }
    const std::vector<std::string> texts = {equipment, state, topology};
    pelmost::CimDataset in_turn;
    for (const std::string& text : texts) in_turn.merge(decode(text));

    std::vector<pelmost::CimDataset> files;
    std::vector<std::map<std::string, std::vector<std::string>>> file_lists;
    for (const std::string& text : texts) {
        files.push_back(decode(text));
        file_lists.push_back(lists_of(files.back()));
    }
    std::vector<pelmost::ClassLists> own;
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(files), &own);
    ASSERT_EQ(merged.size(), in_turn.size());
    ASSERT_NO_FATAL_FAILURE(expect_same_objects(merged, in_turn, pelmost_test::field_lines));
    EXPECT_EQ(lists_of(merged), lists_of(in_turn));
    EXPECT_EQ(merged.count_of("ACLineSegment"), 40u);
    EXPECT_EQ(merged.count_of("Equipment"), 0u);

    ASSERT_EQ(own.size(), texts.size());
    for (std::size_t f = 0; f < own.size(); ++f) {
        std::map<std::string, std::vector<std::string>> handed;
        for (const auto& [cls, list] : own[f]) {
            std::vector<std::string>& texts_of = handed[cls];
            for (const auto& [mrid, entry] : pelmost::ClassRange(list)) {
                ASSERT_EQ(&entry, merged.find(mrid)) << mrid;
                texts_of.emplace_back(mrid);
            }
        }
        EXPECT_EQ(handed, file_lists[f]) << f;
    }
}

std::unique_ptr<morvane::CimElement> terminal(std::string_view id) {
    auto t = std::make_unique<morvane::Terminal>();
    t->id = id;
    return t;
}

// Set and remove against a plain model of the lists (a vector per class with the documented
// find/erase rules: set moves an object out of its element's class list only, remove takes it
// out of every list): after every step the lists a reader sees, and the counts, agree.
TEST(CimDataset, EditsKeepTheListOrderOfThePlainModel) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 20; ++round) {
        // A decoded start with an object described twice and an identifier listed under two classes.
        pelmost::CimDataset ds = decode(
            "<cim:Terminal rdf:ID=\"t0\"/><cim:Terminal rdf:ID=\"t1\"/><cim:Terminal rdf:about=\"#t0\"/>"
            "<cim:BaseVoltage rdf:ID=\"t2\"/><cim:BaseVoltage rdf:ID=\"b0\"/>");
        describe_again_as(ds, "Terminal", terminal("t2"));
        std::map<std::string, std::vector<std::string>> model = {
            {"Terminal", {"t0", "t1", "t2"}}, {"BaseVoltage", {"t2", "b0"}}, {"ACLineSegment", {}}};
        std::map<std::string, std::string> class_of = {
            {"t0", "Terminal"}, {"t1", "Terminal"}, {"t2", "Terminal"}, {"b0", "BaseVoltage"}};
        for (int step = 0; step < 300; ++step) {
            const std::string mrid = "t" + std::to_string(random() % 12);
            const int op = static_cast<int>(random() % 4);
            const char* cls = op == 0 ? "Terminal" : op == 1 ? "BaseVoltage" : "ACLineSegment";
            if (op == 3) {
                const bool had = class_of.contains(mrid);
                EXPECT_EQ(ds.remove(mrid).has_value(), had);
                if (had) {
                    for (auto& [name, items] : model) std::erase(items, mrid);
                    class_of.erase(mrid);
                }
            } else {
                if (class_of.contains(mrid) && class_of[mrid] != cls) std::erase(model[class_of[mrid]], mrid);
                std::vector<std::string>& to = model[cls];
                if (std::find(to.begin(), to.end(), mrid) == to.end()) to.push_back(mrid);
                class_of[mrid] = cls;
                if (op == 0) ds.set(mrid, terminal(mrid));
                if (op == 1) ds.set(mrid, base_voltage(mrid, 1));
                if (op == 2) ds.set(mrid, line(mrid));
            }
            for (const auto& [name, items] : model) {
                ASSERT_EQ(live(ds, name), items) << name << " after step " << step;
                ASSERT_EQ(ds.count_of(name), items.size()) << name;
            }
        }
        ds.compact_index();
        for (const auto& [name, items] : model) EXPECT_EQ(list(ds, name), items) << name;
    }
}

// Struck slots are invisible to readers and never outnumber the listed items.
TEST(CimDataset, StruckSlotsStayBoundedAndUnseen) {
    pelmost::CimDataset ds;
    for (int i = 0; i < 1000; ++i) ds.set("t" + std::to_string(i), terminal("t" + std::to_string(i)));
    for (int i = 0; i < 999; ++i) {
        ds.remove("t" + std::to_string(i));
        ASSERT_LE(ds.of_class("Terminal").slots().size(), 2 * ds.count_of("Terminal") + 1);
    }
    EXPECT_EQ(ds.count_of("Terminal"), 1u);
    std::vector<std::string> seen;
    ds.for_each_of_class("Terminal", [&](std::string_view m, const pelmost::CimEntry&) { seen.emplace_back(m); });
    EXPECT_EQ(seen, std::vector<std::string>{"t999"});
    EXPECT_EQ(live(ds, "Terminal"), std::vector<std::string>{"t999"});
    ds.remove("t999");
    EXPECT_EQ(ds.count_of("Terminal"), 0u);
    EXPECT_TRUE(lists_of(ds).contains("Terminal"));
}

}  // namespace

namespace {

// One text describing an object twice: by a class and by a subclass (in either order) gives one
// object of the subclass with the fields of both, listed once under that class and in no other
// list; the same class twice and unrelated classes keep the reader's usual rule.
TEST(CimDataset, SourceProfilesComeFromTheHeadersAndAddUpInMerges) {
    const auto header = [](std::string_view mrid, std::string_view profile_uri) {
        return std::string("<md:FullModel rdf:about=\"urn:uuid:") + std::string(mrid) + "\"><md:Model.profile>" +
               std::string(profile_uri) + "</md:Model.profile></md:FullModel>";
    };
    const std::string eq_uri = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
    const std::string ssh_uri = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0";
    const auto bit_of = [](std::string_view uri) {
        const auto& rows = morvane::profile_meta::PROFILE_URIS;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].uri == uri) return pelmost::ProfileBits{1} << i;
        return pelmost::ProfileBits{0};
    };
    pelmost::CimDataset eq =
        decode(header("h1", eq_uri) + "<cim:Terminal rdf:ID=\"_t\"/><cim:BaseVoltage rdf:ID=\"_bv\"/>");
    pelmost::CimDataset ssh = decode(header("h2", ssh_uri) + "<cim:Terminal rdf:about=\"#_t\"/>");
    pelmost::CimDataset plain = decode("<cim:BaseVoltage rdf:ID=\"_bv2\"/>");
    EXPECT_EQ(eq.find("_t")->source_profiles, bit_of(eq_uri));
    EXPECT_EQ(plain.find("_bv2")->source_profiles, 0u);
    eq.merge(std::move(ssh));
    eq.merge(std::move(plain));
    EXPECT_EQ(eq.find("_t")->source_profiles, bit_of(eq_uri) | bit_of(ssh_uri));
    EXPECT_EQ(eq.find("_bv")->source_profiles, bit_of(eq_uri));
    EXPECT_EQ(eq.find("_bv2")->source_profiles, 0u);
    // A replaced object keeps where it came from.
    eq.set("_bv", base_voltage("_bv", 220.0));
    EXPECT_EQ(eq.find("_bv")->source_profiles, bit_of(eq_uri));
}

const std::string kEquipmentHeader =
    "<md:FullModel rdf:about=\"urn:uuid:h1\"><md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"
    "</md:Model.profile></md:FullModel>";

// The object's fields (as read) but the one of key.
morvane::RdfBlock fields_without(const pelmost::CimEntry& entry, std::string_view key) {
    const pelmost::EntryFields read(entry);
    morvane::RdfBlock block = *read;
    block.fields.erase(key);
    return block;
}

// Stores under mrid the object the block describes, as an edit does.
void set_from(pelmost::CimDataset& ds, std::string_view mrid, const morvane::RdfBlock& block) {
    const morvane::ClassInfo* cls = morvane::find_class(block.class_name);
    ASSERT_NE(cls, nullptr);
    ds.set(mrid, morvane::element_from_block(*cls, block), block);
}

std::vector<std::string> aside_keys(const std::shared_ptr<const pelmost::AsideFields>& aside) {
    std::vector<std::string> out;
    if (aside) {
        for (const pelmost::AsideField& field : *aside) out.push_back(field.key.str());
    }
    return out;
}

TEST(CimDataset, AnEditAndItsUndoLeaveWhereTheObjectCameFrom) {
    // A steady-state field in an equipment file is read aside; taken out by an edit it is read
    // nowhere, given back it is read aside again; removed and given back, the object comes from
    // the documents it came from, with its fields read aside.
    pelmost::CimDataset ds = decode(kEquipmentHeader +
                                    "<cim:Terminal rdf:ID=\"_t\"><cim:ACDCTerminal.connected>true"
                                    "</cim:ACDCTerminal.connected><cim:ACDCTerminal.sequenceNumber>1"
                                    "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>");
    pelmost::record_source_profiles(ds);
    const pelmost::CimEntry* read = ds.find("_t");
    ASSERT_NE(read, nullptr);
    const pelmost::ProfileBits sources = read->source_profiles;
    ASSERT_NE(sources, 0u);
    const std::vector<std::string> aside = aside_keys(read->aside());
    ASSERT_EQ(aside, std::vector<std::string>{"ACDCTerminal.connected"});
    const morvane::RdfBlock whole = fields_without(*read, "");

    set_from(ds, "_t", fields_without(*ds.find("_t"), "ACDCTerminal.connected"));
    EXPECT_EQ(aside_keys(ds.find("_t")->aside()), std::vector<std::string>{});
    EXPECT_EQ(aside_keys(ds.find("_t")->extras->read_aside), aside);
    set_from(ds, "_t", whole);
    EXPECT_EQ(aside_keys(ds.find("_t")->aside()), aside);
    EXPECT_EQ(ds.find("_t")->extras->read_aside, nullptr);

    ASSERT_TRUE(ds.remove("_t").has_value());
    set_from(ds, "_t", whole);
    EXPECT_EQ(ds.find("_t")->source_profiles, sources);
    EXPECT_EQ(aside_keys(ds.find("_t")->aside()), aside);
    // Once given back, the removal is forgotten: removed again without having come from a
    // document, an object given under the mRID comes from none.
    ASSERT_TRUE(ds.remove("_t").has_value());
    ds.set("_t", base_voltage("_t", 1));
    EXPECT_EQ(ds.find("_t")->source_profiles, sources);
    ds.find("_t")->source_profiles = 0;
    ds.find("_t")->extras.reset();
    ASSERT_TRUE(ds.remove("_t").has_value());
    ds.set("_t", base_voltage("_t", 1));
    EXPECT_EQ(ds.find("_t")->source_profiles, 0u);
    EXPECT_EQ(ds.find("_t")->extras, nullptr);
    // Another mRID's removal says nothing of a new object.
    ds.set("_new", base_voltage("_new", 2));
    EXPECT_EQ(ds.find("_new")->source_profiles, 0u);
}

TEST(CimDataset, DocumentsOfOneProfileGivingTwoClassesOfALineGiveTheMoreSpecific) {
    const auto id = [](std::string_view name) { return morvane::find_class(name)->id; };
    const auto join = [](std::initializer_list<pelmost::DescribedAlone> parts) {
        pelmost::DescribedAlone out;
        for (const pelmost::DescribedAlone& part : parts) out.join(part);
        return out;
    };
    constexpr std::uint16_t ssh = 4, tp = 8;
    struct Case {
        const char* first;
        const char* second;
        std::uint16_t first_bit, second_bit;
        const char* in_ssh;  // the class the SSH documents gave, whatever the order
    };
    const Case cases[] = {
        {"EnergyConnection", "ConductingEquipment", ssh, ssh, "EnergyConnection"},  // two ancestors
        {"EnergyConsumer", "ConductingEquipment", ssh, ssh, "EnergyConsumer"},      // the object's own
        {"ConductingEquipment", "EnergyConsumer", ssh, tp, "ConductingEquipment"},  // apart
        {"ConductingEquipment", "ConductingEquipment", ssh, ssh, "ConductingEquipment"},
        {"Terminal", "ConductingEquipment", ssh, ssh, "Terminal"},  // unrelated: the first
    };
    for (const Case& c : cases) {
        const auto a = pelmost::DescribedAlone::of(c.first_bit, false, id(c.first));
        const auto b = pelmost::DescribedAlone::of(c.second_bit, c.second_bit == tp, id(c.second));
        const std::string name = std::string(c.first) + "+" + c.second;
        const pelmost::DescribedAlone forward = join({a, b});
        EXPECT_EQ(forward.class_in(ssh), id(c.in_ssh)) << name;
        EXPECT_EQ(forward.profiles, c.first_bit | c.second_bit) << name;
        if (std::string_view(c.first) != "Terminal") {
            EXPECT_EQ(join({b, a}), forward) << name;
        }
        EXPECT_EQ(forward.class_in(tp), c.second_bit == tp ? id(c.second) : morvane::kNoClass) << name;
        EXPECT_EQ(forward.with_mrid, c.second_bit == tp ? tp : 0) << name;
    }
    EXPECT_TRUE(pelmost::DescribedAlone{}.empty());
    EXPECT_FALSE(pelmost::DescribedAlone::of(ssh, false, id("Terminal")).empty());
}

TEST(CimDataset, ReaderCombinesTwoDescriptionsOfOneObject) {
    struct Case {
        std::string body;
        std::string expected_class;
        std::vector<std::string> expected_fields;
        std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    };
    const std::vector<Case> cases = {
        {kEquipmentPart + kLinePart,
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}, {"Equipment", {}}}},
        {kLinePart + kEquipmentPart,
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}, {"Equipment", {}}}},
        {"<cim:Terminal rdf:ID=\"t\"/>" + kEquipmentPart + "<cim:Terminal rdf:ID=\"u\"/>" + kLinePart +
             "<cim:ConductingEquipment rdf:about=\"#e\"><cim:IdentifiedObject.description>d</cim:IdentifiedObject.description>"
             "</cim:ConductingEquipment>",
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.description", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}, {"Equipment", {}}, {"ConductingEquipment", {}}, {"Terminal", {"t", "u"}}}},
        // The same class twice: one object with the fields of both, listed once.
        {kLinePart + kLinePartAgain,
         "ACLineSegment",
         {"ACLineSegment.r", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}}},
        {kLinePart + "<cim:ACLineSegment rdf:about=\"#e\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x>"
                     "</cim:ACLineSegment>",
         "ACLineSegment",
         {"ACLineSegment.r", "ACLineSegment.x", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}}},
        // Descriptions that give the class alone, before and after the others.
        {"<cim:Conductor rdf:about=\"#e\"/>" + kEquipmentPart + "<cim:ACLineSegment rdf:about=\"#e\"/>" + kLinePart +
             "<cim:Equipment rdf:about=\"#e\"/>",
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}, {"Equipment", {}}, {"Conductor", {}}}},
        {"<rdf:Description rdf:about=\"#e\"><rdf:type rdf:resource=\"http://iec.ch/TC57/CIM100#ACLineSegment\"/>"
         "</rdf:Description><rdf:Description rdf:about=\"#e\"><cim:ACLineSegment.r>1.5</cim:ACLineSegment.r>"
         "</rdf:Description>" +
             kEquipmentPart +
             "<rdf:Description rdf:about=\"#e\"><cim:IdentifiedObject.name>L1</cim:IdentifiedObject.name>"
             "</rdf:Description>",
         "ACLineSegment",
         {"ACLineSegment.r", "Equipment.inService", "IdentifiedObject.name"},
         {{"ACLineSegment", {"e"}}, {"Equipment", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const pelmost::CimDataset ds = decode(c.body);
        const pelmost::CimEntry* e = expect_object(ds, "e", c.expected_class, c.expected_fields);
        ASSERT_NE(e, nullptr);
        for (const auto& [cls, expected] : c.lists) EXPECT_EQ(list(ds, cls), expected) << cls;
        if (const auto* line = e->element->as<morvane::ACLineSegment>(); line && c.lists.size() > 1) {
            EXPECT_EQ(line->in_service, std::optional<bool>(true));
            EXPECT_EQ(line->r, 1.5);
        }
    }
}

}  // namespace

namespace {

// The mRIDs an iteration over the dataset visits, sorted (iteration itself is in hash order).
std::vector<std::string> iterated(const pelmost::CimDataset& ds) {
    std::vector<std::string> out;
    for (const auto& [mrid, entry] : ds) out.emplace_back(mrid);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The entry table is split into shards by hash: every object is found, iterated once (by the
// constant and the mutable iterator alike), counted and removed whatever shard it falls into,
// including a dataset whose only objects fall into the last shards, and an empty one.
TEST(CimDataset, EveryObjectIsFoundIteratedAndRemovedWhateverItsShard) {
    pelmost::CimDataset empty;
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(iterated(empty).empty());

    pelmost::CimDataset ds;
    std::vector<std::string> all;
    for (int i = 0; i < 3000; ++i) {
        all.push_back("t" + std::to_string(i));
        ds.set(all.back(), terminal(all.back()));
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(ds.size(), all.size());
    EXPECT_EQ(iterated(ds), all);
    for (const std::string& mrid : all) {
        ASSERT_TRUE(ds.contains(mrid)) << mrid;
        ASSERT_EQ(ds.find(mrid)->element->mrid(), mrid);
    }
    EXPECT_FALSE(ds.contains("t3000"));
    EXPECT_EQ(ds.find("t3000"), nullptr);
    // Through the mutable iterator, each entry changed once; the constant one sees the change.
    std::size_t visited = 0;
    for (pelmost::CimDataset::iterator it = ds.begin(); it != ds.end(); ++it, ++visited) {
        it->second.source_profiles += 1;
    }
    EXPECT_EQ(visited, all.size());
    const pelmost::CimDataset& read = ds;
    for (pelmost::CimDataset::const_iterator it = read.begin(); it != read.end(); ++it) {
        ASSERT_EQ(it->second.source_profiles, 1u) << it->first;
    }
    pelmost::CimDataset::const_iterator converted = ds.begin();
    EXPECT_EQ(converted, read.begin());

    // Removing all but the objects of the last shard holding any leaves only those to iterate.
    const auto shard_of = [](std::string_view mrid) { return pelmost::entry_shard_of(pelmost::MridHash{}(mrid)); };
    std::size_t last = 0;
    for (const std::string& mrid : all) last = std::max(last, shard_of(mrid));
    std::vector<std::string> kept;
    for (const std::string& mrid : all) {
        if (shard_of(mrid) == last) {
            kept.push_back(mrid);
        } else {
            ASSERT_TRUE(ds.remove(mrid).has_value()) << mrid;
        }
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ds.size(), kept.size());
    EXPECT_EQ(iterated(ds), kept);
    ds.compact_index();
    EXPECT_EQ(list(ds, "Terminal").size(), kept.size());
    for (const std::string& mrid : kept) ds.remove(mrid);
    EXPECT_TRUE(ds.empty());
    EXPECT_EQ(ds.begin(), ds.end());
}

// Look-ups by mRID find the stored objects (the same object each time; absent texts, some sharing
// a found one's hash shard, not found), contains_each agrees with contains and find_each with
// find_object, and a look-up after each change of the table sees the change.
TEST(CimDataset, LookupsAgreeWithTheStoredObjectsThroughChanges) {
    pelmost::CimDataset ds;
    std::vector<std::string> all;
    for (int i = 0; i < 20000; ++i) {
        all.push_back("_" + std::to_string(i * 7919) + "-x");
        ds.set(all.back(), terminal(all.back()));
    }
    std::vector<const pelmost::StoredObject*> before;
    for (const std::string& mrid : all) before.push_back(ds.find_object(mrid));
    {
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(ds.find_object(all[i]), before[i]) << all[i];
            ASSERT_EQ(ds.find(all[i]), &before[i]->second) << all[i];
            ASSERT_TRUE(ds.contains(all[i]));
        }
        for (const std::string& absent : {std::string("_1-y"), std::string(""), all[0] + "0", all[5].substr(1)}) {
            EXPECT_FALSE(ds.contains(absent)) << absent;
            EXPECT_EQ(ds.find_element(absent), nullptr) << absent;
        }
    }
    // Many at once, found and absent texts mixed, in runs that end inside a batch or on its edge;
    // before and after a change.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 1000; ++i) texts.push_back(i % 3 == 1 ? all[i] + "?" : all[i]);
    std::vector<std::string_view> keys(texts.begin(), texts.end());
    for (const bool changed : {false, true}) {
        if (changed) ds.set(all[0], terminal(all[0]));
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{33}, keys.size()}) {
            std::unique_ptr<bool[]> found = std::make_unique<bool[]>(n + 1);
            found[n] = true;
            ds.contains_each(std::span<const std::string_view>(keys.data(), n), std::span<bool>(found.get(), n));
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(found[i], i % 3 != 1) << keys[i] << " of " << n;
            EXPECT_TRUE(found[n]) << "written past the end";
            // find_each hands out the very objects find_object does.
            const pelmost::StoredObject* sentinel = before[1];
            std::vector<const pelmost::StoredObject*> objects(n + 1, sentinel);
            ds.find_each(std::span<const std::string_view>(keys.data(), n),
                         std::span<const pelmost::StoredObject*>(objects.data(), n));
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(objects[i], ds.find_object(keys[i])) << keys[i] << " of " << n;
            EXPECT_EQ(objects[n], sentinel) << "written past the end";
        }
    }

    // The look-up after each change sees the change.
    struct Change {
        const char* what;
        std::function<void(pelmost::CimDataset&)> apply;
        std::string mrid;
        bool found;
    };
    const std::vector<Change> changes = {
        {"set a new object", [](pelmost::CimDataset& d) { d.set("new", terminal("new")); }, "new", true},
        {"remove", [&](pelmost::CimDataset& d) { d.remove(all[3]); }, all[3], false},
        {"merge",
         [](pelmost::CimDataset& d) {
             pelmost::CimDataset other;
             other.set("merged", terminal("merged"));
             d.merge(std::move(other));
         },
         "merged", true},
        {"merge all or nothing",
         [](pelmost::CimDataset& d) {
             pelmost::CimDataset other;
             other.set("joined", terminal("joined"));
             d.merge_or_nothing(other);
         },
         "joined", true},
        {"register",
         [](pelmost::CimDataset& d) {
             std::unique_ptr<morvane::CimElement> element = terminal("registered");
             morvane::RdfBlock block = element->to_block();
             d.register_entry(std::move(block), std::move(element));
         },
         "registered", true},
        {"add listed",
         [](pelmost::CimDataset& d) {
             velkar_testing::add_listed(d, "Terminal", "listed", pelmost::CimEntry{{}, terminal("listed")});
         },
         "listed", true},
    };
    for (const Change& change : changes) {
        const pelmost::StoredObject* kept = ds.find_object(all[7]);
        change.apply(ds);
        EXPECT_EQ(ds.contains(change.mrid), change.found) << change.what;
        bool found = false;
        const std::string_view key = change.mrid;
        ds.contains_each(std::span<const std::string_view>(&key, 1), std::span<bool>(&found, 1));
        EXPECT_EQ(found, change.found) << change.what << ", many at once";
        const pelmost::StoredObject* object = nullptr;
        ds.find_each(std::span<const std::string_view>(&key, 1), std::span<const pelmost::StoredObject*>(&object, 1));
        EXPECT_EQ(object, ds.find_object(change.mrid)) << change.what << ", found at once";
        // The other objects stay where they were.
        EXPECT_EQ(ds.find_object(all[7]), kept) << change.what;
    }
    pelmost::CimDataset moved;
    moved = std::move(ds);
    EXPECT_TRUE(moved.contains(all[0]));
}

// The objects of a file that refine a stored object's class join that class's list among the
// file's new objects of the class, all in ascending mRID order, after the objects already held;
// a refined object already listed under the class is not listed twice. Merged file after file,
// deferred, and by merge_all of files large enough to merge on several threads, alike.
TEST(CimDataset, RefinedAndNewObjectsJoinTheListsInMridOrder) {
    struct Case {
        std::string stored, incoming;
        std::vector<std::string> lines;  // the ACLineSegment list after the merge
        bool refined = true;             // whether e5 is then an ACLineSegment
    };
    const std::string held = "<cim:ACLineSegment rdf:ID=\"m\"/><cim:Equipment rdf:ID=\"e5\"/>";
    const std::vector<Case> cases = {
        {held,
         "<cim:ACLineSegment rdf:ID=\"e9\"/><cim:ACLineSegment rdf:about=\"#e5\"/><cim:ACLineSegment rdf:ID=\"e1\"/>",
         {"m", "e1", "e5", "e9"}},
        {held, "<cim:ACLineSegment rdf:about=\"#e5\"/><cim:ACLineSegment rdf:ID=\"a\"/>", {"m", "a", "e5"}},
        {held, "<cim:ACLineSegment rdf:about=\"#e5\"/>", {"m", "e5"}},
        {held, "<cim:ACLineSegment rdf:ID=\"z\"/><cim:ACLineSegment rdf:ID=\"f\"/>", {"m", "f", "z"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.incoming);
        for (const bool deferred : {false, true}) {
            pelmost::CimDataset ds = decode(c.stored);
            if (deferred) {
                std::vector<pelmost::CimDataset> parts;
                parts.push_back(std::move(ds));
                parts.push_back(decode(c.incoming));
                ds = built(std::move(parts));
            } else {
                ds.merge(decode(c.incoming));
            }
            EXPECT_EQ(list(ds, "ACLineSegment"), c.lines) << deferred;
            EXPECT_EQ(list(ds, "Equipment"), c.refined ? std::vector<std::string>{} : std::vector<std::string>{"e5"})
                << deferred;
            EXPECT_EQ(ds.find_element("e5")->type_name(), c.refined ? "ACLineSegment" : "Equipment");
        }
    }
    // Listed under the class already (by hand): refined, it keeps its place and is not listed again.
    pelmost::CimDataset listed = decode(held);
    ASSERT_TRUE(velkar_testing::list_again(listed, "ACLineSegment", "e5"));
    listed.merge(decode("<cim:ACLineSegment rdf:ID=\"e9\"/><cim:ACLineSegment rdf:about=\"#e5\"/>"));
    EXPECT_EQ(list(listed, "ACLineSegment"), (std::vector<std::string>{"m", "e5", "e9"}));

    // At scale: thousands of refined objects interleaved with new ones, on several threads.
    std::string stored, incoming;
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "x%05d", i);
        if (i % 3 == 0) {
            stored += std::string("<cim:Equipment rdf:ID=\"") + id + "\"/>";
            incoming += std::string("<cim:ACLineSegment rdf:about=\"#") + id + "\"/>";
        } else {
            incoming += std::string("<cim:ACLineSegment rdf:ID=\"") + id + "\"/>";
        }
        expected.push_back(id);
    }
    std::vector<pelmost::CimDataset> files;
    files.push_back(decode(stored));
    files.push_back(decode(incoming));
    std::vector<pelmost::ClassLists> own;
    const pelmost::CimDataset merged = velkar_testing::merge_all(std::move(files), &own);
    EXPECT_EQ(list(merged, "ACLineSegment"), expected);
    EXPECT_EQ(merged.count_of("Equipment"), 0u);
    ASSERT_EQ(own.size(), 2u);
    // The first file's lists name the refined objects as they are stored now.
    std::size_t named = 0;
    for (const auto& [mrid, entry] : pelmost::ClassRange(own[0]["Equipment"])) {
        ASSERT_EQ(&entry, merged.find(mrid)) << mrid;
        ++named;
    }
    EXPECT_EQ(named, 6667u);
}

// merge_or_nothing tells its listener of every object both datasets held, once, with the entry as
// merged (the one stored now), the entry it had before and the incoming one; of no new object, of
// nothing when merging into an empty dataset, and at scale of each object met again, on several
// threads.
TEST(CimDataset, AMergeAllOrNothingTellsOfEveryObjectMetAgain) {
    struct Told {
        std::string joined, before, incoming;  // the classes
        std::string before_r, incoming_r;      // the resistance each side held, if any
    };
    struct Listener final : pelmost::CimDataset::MetAgain {
        const pelmost::CimDataset* into = nullptr;
        std::map<std::string, Told> told;
        std::size_t calls = 0;
        bool stored = true;  // every joined entry told is the one stored under its mRID
        void met(const pelmost::CimEntry& joined, const pelmost::CimEntry& before,
                 const pelmost::CimEntry& incoming) noexcept override {
            ++calls;
            const std::string id(joined.element->id);
            stored = stored && into->find(id) == &joined;
            const auto r = [](const pelmost::CimEntry& entry) {
                const pelmost::EntryFields fields(entry);
                const FieldValue* value = fields->fields.find("ACLineSegment.r");
                return value == nullptr ? std::string() : std::string(value->text());
            };
            told[id] = {std::string(joined.element->type_name()), std::string(before.element->type_name()),
                        std::string(incoming.element->type_name()), r(before), r(incoming)};
        }
    };
    struct Case {
        const char* what;
        std::string stored, incoming;
        std::map<std::string, std::string> joined;  // mRID: class, of the objects met again
    };
    const std::string line =
        "<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>";
    const std::string line_again =
        "<cim:ACLineSegment rdf:about=\"#l\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x></cim:ACLineSegment>";
    const std::vector<Case> cases = {
        {"none met", line, "<cim:BaseVoltage rdf:ID=\"bv\"/>", {}},
        {"joined",
         line + "<cim:BaseVoltage rdf:ID=\"bv\"/>",
         line_again + "<cim:BaseVoltage rdf:ID=\"new\"/>",
         {{"l", "ACLineSegment"}}},
        {"refined and joined",
         kEquipmentPart + line,
         kLinePart + line_again,
         {{"e", "ACLineSegment"}, {"l", "ACLineSegment"}}},
        {"a class kept", kLinePart, kEquipmentPart, {{"e", "ACLineSegment"}}},
        {"into an empty dataset", "", line, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pelmost::CimDataset ds = c.stored.empty() ? pelmost::CimDataset{} : decode(c.stored);
        pelmost::CimDataset incoming = decode(c.incoming);
        Listener listener;
        listener.into = &ds;
        ds.merge_or_nothing(incoming, &listener);
        EXPECT_EQ(incoming.size(), 0u);
        EXPECT_TRUE(listener.stored);
        EXPECT_EQ(listener.calls, c.joined.size());
        std::map<std::string, std::string> joined;
        for (const auto& [id, told] : listener.told) joined[id] = told.joined;
        EXPECT_EQ(joined, c.joined);
        if (listener.told.contains("l")) {
            const Told& l = listener.told["l"];
            EXPECT_EQ(l.before_r, "1");
            EXPECT_EQ(l.incoming_r, "");
        }
        if (listener.told.contains("e")) {
            const Told& e = listener.told["e"];
            EXPECT_EQ(e.before, c.stored == kLinePart ? "ACLineSegment" : "Equipment");
            EXPECT_EQ(e.incoming, c.incoming == kEquipmentPart ? "Equipment" : "ACLineSegment");
        }
    }
    // Thousands met again, some refined, among new objects: each told once.
    std::string stored, incoming;
    for (int i = 0; i < 20000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "x%05d", i);
        if (i % 3 == 0) {
            stored += std::string("<cim:Equipment rdf:ID=\"") + id + "\"/>";
            incoming += std::string("<cim:ACLineSegment rdf:about=\"#") + id + "\"/>";
        } else if (i % 3 == 1) {
            stored += std::string("<cim:ACLineSegment rdf:ID=\"") + id + "\"/>";
            incoming += std::string("<cim:ACLineSegment rdf:about=\"#") + id + "\"/>";
        } else {
            incoming += std::string("<cim:ACLineSegment rdf:ID=\"") + id + "\"/>";
        }
    }
    pelmost::CimDataset ds = decode(stored);
    pelmost::CimDataset other = decode(incoming);
    Listener listener;
    listener.into = &ds;
    ds.merge_or_nothing(other, &listener);
    EXPECT_TRUE(listener.stored);
    EXPECT_EQ(listener.calls, 13334u);
    ASSERT_EQ(listener.told.size(), 13334u);
    std::size_t refined = 0;
    for (const auto& [id, told] : listener.told) {
        EXPECT_EQ(told.joined, "ACLineSegment") << id;
        EXPECT_EQ(told.incoming, "ACLineSegment") << id;
        if (told.before == "Equipment") ++refined;
    }
    EXPECT_EQ(refined, 6667u);
}

// Source profiles added to a dataset large enough to take its shards on several threads reach
// every entry, once per call, and keep what each entry held.
TEST(CimDataset, SourceProfilesAddedReachEveryEntry) {
    for (const int count : {10, 20000}) {
        SCOPED_TRACE(count);
        pelmost::CimDataset ds;
        for (int i = 0; i < count; ++i) ds.set("t" + std::to_string(i), terminal("t" + std::to_string(i)));
        ds.find("t1")->source_profiles = 0b1000;
        ds.add_source_profiles(0b101);
        ds.add_source_profiles(0b10);
        std::size_t seen = 0;
        for (const auto& [mrid, entry] : ds) {
            ASSERT_EQ(entry.source_profiles, mrid == "t1" ? 0b1111u : 0b111u) << mrid;
            ++seen;
        }
        EXPECT_EQ(seen, static_cast<std::size_t>(count));
    }
}

// What a document reads of its objects (a field no profile of its header lists, an object
// described by its identifier alone) is noted in each entry alike in a small text and in one
// large enough to be gone through on several threads, an object described twice included.
TEST(CimDataset, WhatADocumentReadsIsNotedAlikeInSmallAndLargeTexts) {
    const std::string eq_uri = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
    const pelmost::ProfileBits eq = pelmost::profile_bit_of("EQ");
    for (const int count : {10, 20000}) {
        SCOPED_TRACE(count);
        std::string text = "<md:FullModel rdf:about=\"urn:uuid:h\"><md:Model.profile>" + eq_uri +
                           "</md:Model.profile></md:FullModel>";
        const auto id = [](int i) { return "_t" + std::to_string(i); };
        for (int i = 0; i < count; ++i) {
            switch (i % 3) {
                case 0:  // a field of the hypothesis, not of the equipment
                    text += "<cim:Terminal rdf:ID=\"" + id(i) +
                            "\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
                            "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>";
                    break;
                case 1:  // the identifier alone
                    text += "<cim:Terminal rdf:ID=\"" + id(i) + "\"/>";
                    break;
                default:
                    text += "<cim:Terminal rdf:ID=\"" + id(i) +
                            "\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>";
            }
        }
        // Described again, and so listed twice: noted once.
        text +=
            "<cim:Terminal rdf:about=\"#_t0\"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>"
            "</cim:Terminal>";
        const pelmost::CimDataset ds = decode(text);
        ASSERT_EQ(ds.count_of("Terminal"), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const pelmost::CimEntry* entry = ds.find(id(i));
            ASSERT_NE(entry, nullptr) << id(i);
            ASSERT_EQ(entry->source_profiles, eq) << id(i);
            ASSERT_EQ(entry->kept_profiles, i % 3 == 1 ? eq : 0u) << id(i);
            std::vector<std::string> aside;
            if (entry->aside()) {
                for (const pelmost::AsideField& field : *entry->aside()) {
                    aside.push_back(field.key.str());
                    EXPECT_EQ(field.read_in, eq) << id(i);
                }
            }
            ASSERT_EQ(aside,
                      i % 3 == 0 ? std::vector<std::string>{"ACDCTerminal.connected"} : std::vector<std::string>{})
                << id(i);
        }
    }
}

// An object joined with another description of it after it was read (a merge) is noted by what
// it holds then, not by what its first description stated.
TEST(CimDataset, AnObjectJoinedAfterItWasReadIsNotedByWhatItHolds) {
    const pelmost::ProfileBits eq = pelmost::profile_bit_of("EQ");
    struct Case {
        const char* name;
        std::string first;
        std::string then;
        std::vector<std::string> aside;
        pelmost::ProfileBits kept;
    };
    const std::string named =
        "<cim:Terminal rdf:ID=\"_t\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name></cim:Terminal>";
    const std::vector<Case> cases = {
        {"a field of another profile joins",
         named,
         "<cim:Terminal rdf:about=\"#_t\"><cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>",
         {"ACDCTerminal.connected"},
         0},
        {"a field kept as read joins",
         named,
         "<cim:Terminal rdf:about=\"#_t\"><cim:ACDCTerminal.connected>yes</cim:ACDCTerminal.connected></cim:Terminal>",
         {"ACDCTerminal.connected"},
         0},
        {"the identifier alone meets a name", "<cim:Terminal rdf:ID=\"_t\"/>", named, {}, 0},
        {"nothing joins", named, "<cim:BaseVoltage rdf:ID=\"_b\"/>", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pelmost::CimDataset ds = decode(c.first);
        ds.merge(decode(c.then));
        ds.add_source_profiles(eq);
        const pelmost::CimEntry* entry = ds.find("_t");
        ASSERT_NE(entry, nullptr);
        std::vector<std::string> aside;
        if (entry->aside()) {
            for (const pelmost::AsideField& field : *entry->aside()) aside.push_back(field.key.str());
        }
        EXPECT_EQ(aside, c.aside);
        EXPECT_EQ(entry->kept_profiles, c.kept);
    }
}

// The bits reach the entries that no class list names (an object without an element, merged in)
// and leave alone those that held them already, whether the lists cover the table or not.
TEST(CimDataset, SourceProfilesReachUnlistedEntriesAndKeepThoseHeld) {
    struct Case {
        const char* name;
        bool unlisted;     // an object without an element, which the merge lists nowhere
        bool held_before;  // one entry holds the added bits already
    };
    for (const Case& c : {Case{"listed", false, false}, Case{"unlisted", true, false}, Case{"held", false, true},
                          Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        pelmost::CimDataset ds;
        for (int i = 0; i < 50; ++i) ds.set("t" + std::to_string(i), terminal("t" + std::to_string(i)));
        if (c.unlisted) {
            pelmost::CimDataset other;
            velkar_testing::add_listed(other, "Terminal", "bare", pelmost::CimEntry{});
            ds.merge(std::move(other));
            ASSERT_EQ(ds.count_of("Terminal"), 50u);  // listed nowhere
        }
        if (c.held_before) ds.find("t7")->source_profiles = 0b110;
        ds.add_source_profiles(0b10);
        std::size_t seen = 0;
        for (const auto& [mrid, entry] : ds) {
            ASSERT_EQ(entry.source_profiles, c.held_before && mrid == "t7" ? 0b110u : 0b10u) << mrid;
            ++seen;
        }
        EXPECT_EQ(seen, c.unlisted ? 51u : 50u);
    }
}

// Identifiers built to collide under h = 31 * h + c ("Aa" and "BB" hash alike, so every string
// of n such pairs does): the seeded hash tells them apart, so the entry table keeps short
// chains and every lookup compares with a few keys whatever the number of such identifiers.
// A count rather than a time: a table whose chains grew with them would do quadratic work.
TEST(CimDataset, IdentifiersThatCollideUnderASimpleHashKeepTheTableShort) {
    constexpr std::size_t kCount = 100'000;
    std::vector<std::string> ids;
    ids.reserve(kCount);
    for (std::size_t n = 0; n < kCount; ++n) {
        std::string id = "_";
        for (int bit = 0; bit < 17; ++bit) id += (n >> bit & 1) ? "BB" : "Aa";
        ids.push_back(std::move(id));
    }
    const auto simple = [](const std::string& s) {
        std::uint32_t h = 0;
        for (const char c : s) h = 31 * h + static_cast<unsigned char>(c);
        return h;
    };
    ASSERT_EQ(simple(ids.front()), simple(ids.back()));  // they do collide there

    std::set<std::uint64_t> hashes;
    for (const std::string& id : ids) hashes.insert(morvane::hash_bytes(id, morvane::process_hash_seed()));
    // Asserted: with colliding hashes the table below would take quadratic time to fill.
    ASSERT_EQ(hashes.size(), kCount);

    pelmost::CimDataset ds;
    for (const std::string& id : ids) ds.set(id, terminal(id));
    ASSERT_EQ(ds.size(), kCount);
    std::size_t longest = 0;
    for (std::size_t s = 0; s < pelmost::kEntryShards; ++s)
        longest = std::max(longest, velkar_testing::longest_probe(ds.entry_shard(s)));
    // About 1,600 objects a shard, at most three slots in four taken: with hashes spread evenly
    // the longest of the 64 shards' runs is some tens of slots (a run of 256 has odds far below
    // 1e-9), while colliding hashes would make one run of the whole shard.
    EXPECT_LE(longest, 256u) << "the longest probe";
    for (const std::string& id : {ids[0], ids[4096], ids[kCount - 1]}) EXPECT_TRUE(ds.contains(id)) << id;
}

namespace {

// How many of the dataset's elements and mRIDs lie in its arenas (the rest: its first bytes on
// each thread, taken from the heap).
std::size_t held_in_arenas(const pelmost::CimDataset& ds) {
    std::size_t held = 0;
    for (const auto& [mrid, entry] : ds) {
        if (runtime::in_arena(entry.element.get()) && runtime::in_arena(mrid.data())) ++held;
    }
    return held;
}

std::string terminals(int first, int count, bool with_node) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        const std::string id = "_terminal-with-a-long-identifier-" + std::to_string(i);
        text += "<cim:Terminal rdf:" + std::string(with_node ? "about=\"#" : "ID=\"") + id + "\">";
        text += with_node ? "<cim:Terminal.ConnectivityNode rdf:resource=\"#_node-" + std::to_string(i) + "\"/>"
                          : "<cim:IdentifiedObject.name>T" + std::to_string(i) + "</cim:IdentifiedObject.name>";
        text += "</cim:Terminal>";
    }
    return text;
}

}  // namespace

// A dataset's objects live in memory of its own, which stays as long as any dataset holds objects
// of it, whatever order the datasets go in; a merge that only joins fields keeps nothing of the
// incoming memory.
TEST(CimDataset, ObjectsLiveInTheirDatasetsMemoryWhichOutlivesEveryHolder) {
    constexpr int kCount = 20000;
    pelmost::CimDataset base = decode(terminals(0, kCount, false));
    EXPECT_GT(held_in_arenas(base), static_cast<std::size_t>(kCount) * 9 / 10);
    EXPECT_EQ(base.arenas().size(), 1u);

    // Every object met again, and a few new ones: the new ones are copied into base's memory and
    // the incoming memory goes with the incoming dataset.
    {
        pelmost::CimDataset joined = decode(terminals(0, kCount, true) + terminals(kCount, 10, false));
        base.merge(std::move(joined));
    }
    EXPECT_EQ(base.arenas().size(), 1u);
    ASSERT_EQ(base.size(), static_cast<std::size_t>(kCount) + 10);
    for (int i : {0, kCount - 1, kCount, kCount + 9}) {
        const auto* t =
            base.find_element("_terminal-with-a-long-identifier-" + std::to_string(i))->as<morvane::Terminal>();
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->name, "T" + std::to_string(i));
        if (i < kCount) {
            EXPECT_EQ(t->connectivity_node, std::optional<std::string>("_node-" + std::to_string(i)));
        }
    }

    // Mostly new objects move in with their memory, which base then keeps: the incoming dataset
    // may go first, and base going first leaves the incoming shell fit to drop.
    pelmost::CimDataset more = decode(terminals(2 * kCount, kCount, false));
    base.merge(std::move(more));
    EXPECT_EQ(base.arenas().size(), 2u);
    more = pelmost::CimDataset();
    EXPECT_EQ(base.size(), static_cast<std::size_t>(2 * kCount) + 10);
    EXPECT_EQ(base.find_element("_terminal-with-a-long-identifier-" + std::to_string(3 * kCount - 1))
                  ->as<morvane::Terminal>()
                  ->name,
              "T" + std::to_string(3 * kCount - 1));
    pelmost::CimDataset last = decode(terminals(4 * kCount, kCount, false));
    pelmost::CimDataset target;
    target.merge(std::move(last));
    EXPECT_GT(held_in_arenas(target), static_cast<std::size_t>(kCount) * 9 / 10);
    target = std::move(base);  // the objects target held go before their memory does
    EXPECT_EQ(target.size(), static_cast<std::size_t>(2 * kCount) + 10);
}

// The small files of one set merged (most of their objects new, the rest joined): the result
// holds one arena, the first file's, every later file's new objects copied into it and each
// file's memory gone with it; the objects, their fields in order and the class lists are those
// of merges that keep every file's memory (merge_or_nothing). An incoming object that refines
// its stored class moves in with its memory, which the result then keeps.
TEST(CimDataset, MergedSmallDatasetsHoldOnlyTheirOwnMemory) {
    const std::vector<std::string> files = {
        "<cim:ACLineSegment rdf:ID=\"l1\"><cim:IdentifiedObject.name>one</cim:IdentifiedObject.name>"
        "<cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>" +
            terminals(0, 40, false),
        "<cim:ACLineSegment rdf:about=\"#l1\"><cim:ACLineSegment.x>2</cim:ACLineSegment.x></cim:ACLineSegment>" +
            terminals(0, 20, true) + terminals(100, 30, false),
        terminals(20, 40, true) + "<cim:BaseVoltage rdf:ID=\"bv\"/>",
        terminals(100, 10, true) + terminals(200, 5, false),
    };
    const std::string refining = "<cim:Equipment rdf:ID=\"e\"/>";
    const std::string refined =
        "<cim:ACLineSegment rdf:about=\"#e\"><cim:ACLineSegment.r>3</cim:ACLineSegment.r>"
        "</cim:ACLineSegment>";
    struct Case {
        const char* how;
        std::vector<std::string> texts;
        std::size_t arenas;
    };
    const std::vector<Case> cases = {
        {"merge", files, 1},
        {"builder", files, 1},
        {"merge_all, own lists", files, 1},
        {"merge, refined", {refining + files[0], refined + files[1]}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const auto parts = [&] {
            std::vector<pelmost::CimDataset> decoded;
            for (const std::string& text : c.texts) decoded.push_back(decode(text));
            return decoded;
        };
        pelmost::CimDataset expected;
        for (pelmost::CimDataset& part : parts()) expected.merge_or_nothing(part);
        ASSERT_GT(expected.arenas().size(), 2u);  // every file's memory kept there
        pelmost::CimDataset merged;
        const std::string how = c.how;
        if (how == "builder") {
            merged = built(parts());
        } else if (how == "merge_all, own lists") {
            std::vector<pelmost::ClassLists> own;
            merged = velkar_testing::merge_all(parts(), &own);
            ASSERT_EQ(own.size(), c.texts.size());
        } else {
            for (pelmost::CimDataset& part : parts()) merged.merge(std::move(part));
        }
        // The incoming datasets are gone: what the result holds lives in the arenas it keeps.
        EXPECT_EQ(merged.arenas().size(), c.arenas);
        ASSERT_NO_FATAL_FAILURE(pelmost_test::expect_same_dataset(merged, expected));
        EXPECT_EQ(lists_of(merged), lists_of(expected));
        EXPECT_EQ(held_in_arenas(merged), merged.size());
    }
}
