#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/rdf_reader.hpp"

namespace {

using morvane::FieldValue;

std::vector<std::string> list(const pelmost::CimDataset& ds, std::string_view cls) {
    auto span = ds.mrids_of(cls);
    return {span.begin(), span.end()};
}

std::unique_ptr<morvane::BaseVoltage> base_voltage(std::string id, double kv) {
    auto bv = std::make_unique<morvane::BaseVoltage>();
    bv->id = std::move(id);
    bv->nominal_voltage = kv;
    return bv;
}

std::unique_ptr<morvane::ACLineSegment> line(std::string id) {
    auto l = std::make_unique<morvane::ACLineSegment>();
    l->id = std::move(id);
    l->r = 1.5;
    return l;
}

pelmost::CimDataset decode(const std::string& body) {
    pelmost::DecodeResult r = pelmost::decode_str("<rdf:RDF>" + body + "</rdf:RDF>");
    EXPECT_TRUE(r);
    return r ? std::move(*r) : pelmost::CimDataset{};
}

TEST(CimDataset, SetKeepsTheIndexInStep) {
    pelmost::CimDataset ds;
    ds.set("a", base_voltage("a", 1));
    ds.set("a", base_voltage("a", 2));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(*ds.find("a")->block.fields.find("BaseVoltage.nominalVoltage"), FieldValue::literal("2"));

    ds.set("a", line("a"));
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
    EXPECT_TRUE(ds.type_index.contains("BaseVoltage"));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"a"}));

    ds.set("key", base_voltage("own-id", 3));
    EXPECT_EQ(ds.find("key")->block.id, "own-id");
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"key"}));
    EXPECT_TRUE(ds.find("key")->block.repeated_fields.empty());
}

TEST(CimDataset, SetOnARepeatedDecodedIdentifierKeepsBothCopies) {
    pelmost::CimDataset ds = decode("<cim:BaseVoltage rdf:ID=\"x\"/><cim:BaseVoltage rdf:ID=\"x\"/>");
    ds.set("x", base_voltage("x", 5));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"x", "x"}));
    ds.set("x", line("x"));
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
}

TEST(CimDataset, RemoveStrikesOnlyTheElementsClass) {
    pelmost::CimDataset ds = decode("<cim:ACLineSegment rdf:ID=\"y\"/><cim:BaseVoltage rdf:ID=\"y\"/>");
    EXPECT_FALSE(ds.remove("missing").has_value());
    std::optional<pelmost::CimEntry> removed = ds.remove("y");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->element->type_name(), "BaseVoltage");
    EXPECT_EQ(list(ds, "BaseVoltage"), std::vector<std::string>{});
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"y"}));
    EXPECT_EQ(ds.find("y"), nullptr);
    int visited = 0;
    ds.for_each_of_class("ACLineSegment", [&](const std::string&, const pelmost::CimEntry&) { ++visited; });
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
    EXPECT_EQ(e->block.class_name, "ACLineSegment");
    EXPECT_EQ(*e->block.fields.find("X.list"), FieldValue::resource_list({"a", "b", "b", "c"}));
    EXPECT_EQ(*e->block.fields.find("X.single"), FieldValue::resource("z"));
    EXPECT_EQ(*e->block.fields.find("IdentifiedObject.name"), FieldValue::literal("incoming"));
    EXPECT_EQ(*e->block.fields.find("BaseVoltage.nominalVoltage"), FieldValue::literal("9"));
    const auto* seg = e->element->as<morvane::ACLineSegment>();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->r, 1.0);
    EXPECT_EQ(seg->x, 2.0);
    EXPECT_EQ(seg->name, "incoming");
    EXPECT_EQ(seg->equipment_container, std::optional<std::string>("c1"));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"new"}));
    EXPECT_EQ(list(ds, "ACLineSegment"), (std::vector<std::string>{"l"}));
}

TEST(CimDataset, MergeAfterDropBlocks) {
    pelmost::CimDataset stored = decode("<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>");
    stored.drop_blocks();
    EXPECT_TRUE(stored.find("l")->block.class_name.empty());
    EXPECT_EQ(list(stored, "ACLineSegment"), (std::vector<std::string>{"l"}));
    stored.merge(decode("<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.x>3</cim:ACLineSegment.x></cim:ACLineSegment>"));
    EXPECT_EQ(*stored.find("l")->block.fields.find("ACLineSegment.x"), FieldValue::literal("3"));
    EXPECT_EQ(stored.find("l")->element->as<morvane::ACLineSegment>()->r, 1.0);
    EXPECT_FALSE(stored.find("l")->element->as<morvane::ACLineSegment>()->x.has_value());

    pelmost::CimDataset full = decode("<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.r>1</cim:ACLineSegment.r></cim:ACLineSegment>");
    pelmost::CimDataset dropped = decode("<cim:ACLineSegment rdf:ID=\"l\"><cim:ACLineSegment.x>7</cim:ACLineSegment.x></cim:ACLineSegment>");
    dropped.drop_blocks();
    full.merge(std::move(dropped));
    EXPECT_EQ(full.find("l")->block.fields.size(), 1u);
    EXPECT_EQ(full.find("l")->element->as<morvane::ACLineSegment>()->r, 1.0);
}

TEST(CimDataset, MergeIntoEmptyMovesEntriesUnchangedAndListsOnce) {
    pelmost::CimDataset decoded = decode(
        "<cim:FullModel rdf:about=\"h\"><cim:Model.profile>a</cim:Model.profile><cim:Model.profile>b</cim:Model.profile>"
        "</cim:FullModel><cim:FullModel rdf:about=\"h\"><cim:Model.profile>a</cim:Model.profile>"
        "<cim:Model.profile>b</cim:Model.profile></cim:FullModel>");
    EXPECT_EQ(list(decoded, "FullModel").size(), 2u);
    pelmost::CimDataset ds;
    ds.merge(std::move(decoded));
    EXPECT_EQ(list(ds, "FullModel"), (std::vector<std::string>{"h"}));
    EXPECT_TRUE(ds.find("h")->block.repeated_fields.contains("Model.profile"));
    EXPECT_EQ(ds.sorted_mrids(), (std::vector<std::string_view>{"h"}));
}

}  // namespace

namespace {

TEST(CimDataset, RegisterEntryFilesTheElementUnderItsClass) {
    pelmost::CimDataset ds;
    morvane::RdfBlock block{"BaseVoltage", "bv1", {}, {}};
    ds.register_entry(std::move(block), base_voltage("bv1", 400));
    ds.register_entry(morvane::RdfBlock{"BaseVoltage", "bv1", {}, {}}, base_voltage("bv1", 220));
    EXPECT_EQ(list(ds, "BaseVoltage"), (std::vector<std::string>{"bv1", "bv1"}));
    ASSERT_NE(ds.find_element("bv1"), nullptr);
    EXPECT_EQ(ds.find_element("bv1")->as<morvane::BaseVoltage>()->nominal_voltage, 220);
}

}  // namespace
