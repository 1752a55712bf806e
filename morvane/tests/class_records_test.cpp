// Properties every one of the class records must have, checked in one loop over the class table.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "morvane/classes/all.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "velkar_testing/records_equal.hpp"

namespace morvane {
namespace {

using V = std::vector<std::string>;

// A value of each kind that survives to_block unchanged.
FieldValue sample(FieldKind kind) {
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. The return after the switch covers values outside the
    // enumeration.
    switch (kind) {
        case FieldKind::Text: return FieldValue::literal("some text");
        // Numbers have to be given in the form in which they are written back. A sample of 1.0
        // would return as 1 and break the comparison of blocks.
        case FieldKind::Float: return FieldValue::literal("1.5");
        case FieldKind::Integer: return FieldValue::literal("-42");
        case FieldKind::Boolean: return FieldValue::literal("true");
        // The same text serves every enumeration field, whichever enumeration it belongs to, so
        // the round trip relies on reading not to check it against a list of allowed values.
        case FieldKind::Enum: return FieldValue::resource("UnitSymbol.V");
        case FieldKind::Ref: return FieldValue::resource("_ref");
        case FieldKind::RefList: return FieldValue::resource_list(V{"_a", "_b"});
        case FieldKind::TextList: return FieldValue::literal_list(V{"p1", "p2"});
    }
    return {};
}

// Builds a block with a sample value under every key the class can hold, its own fields first and
// then those of its ancestors, nearest first. The id is derived from the class name, for example
// _id-Terminal.
RdfBlock full_block(const ClassInfo& cls) {
    RdfBlock block{std::string(cls.name), "_id-" + std::string(cls.name), {}, {}};
    // Climbs the parent links and stops at kNoClass, which is the parent of a class without an
    // ancestor.
    for (ClassId c = cls.id; c != kNoClass; c = class_info(c).parent) {
        for (const FieldInfo& f : class_info(c).own_fields)
            block.fields.emplace_new(std::string(f.key), sample(f.kind));
    }
    return block;
}

TEST(ClassRecords, EveryClassRoundTripsThroughBlockAndJson) {
    auto blocks = registry();
    auto jsons = json_registry();
    // The exact count has to be changed together with the schema whenever a class is added or
    // removed.
    ASSERT_EQ(blocks.size(), 446u);
    ASSERT_EQ(jsons.size(), 446u);
    for (const ClassInfo& cls : all_classes()) {
        SCOPED_TRACE(std::string(cls.name));
        // Stops the test here with the class name in the trace, before the at calls below look up
        // an entry that does not exist.
        ASSERT_TRUE(blocks.count(cls.name));
        ASSERT_TRUE(jsons.count(cls.name));
        const RdfBlock block = full_block(cls);
        auto element = blocks.at(cls.name)(block);
        EXPECT_EQ(element->type_name(), cls.name);
        EXPECT_EQ(element->mrid(), block.id);
        // Map equality ignores the order of keys, so this check covers the set of keys and their
        // values, while the order of rendering is left to the next test.
        EXPECT_EQ(element->to_block(), block);

        // Reading JSON can fail, so the result carries either an element or an error, and it must
        // be checked before it is dereferenced below.
        auto back = jsons.at(cls.name)(element->to_json_value());
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ((*back)->type_name(), cls.name);
        EXPECT_TRUE(velkar_testing::records_equal(*element, **back));

        // The down-cast is exact: its own class only, never an ancestor.
        EXPECT_EQ(element->as_any().class_id(), cls.id);
        if (cls.parent != kNoClass) {
            // The order of the arguments matters: this asks whether the parent is its own child or
            // a subclass of it, which has to be false. Swapped, the answer would be true.
            EXPECT_FALSE(is_same_or_subclass(cls.parent, cls.id));
        }
    }
}

// A class's fields, rendered one at a time, give the whole rendering in its order; a field
// without a value renders nothing. Every second field is left empty to show it.
TEST(ClassRecords, ClassFieldsRenderOneAtATimeAsTheWholeRendering) {
    auto blocks = registry();
    for (const ClassInfo& cls : all_classes()) {
        SCOPED_TRACE(std::string(cls.name));
        std::vector<ClassField> fields;
        // The list has to include inherited fields, because its size is compared with a block that
        // full_block filled along the whole chain of ancestors.
        class_fields(cls.id, fields);
        RdfBlock block = full_block(cls);
        ASSERT_EQ(fields.size(), block.fields.size());
        RdfBlock sparse{block.class_name, block.id, {}, {}};
        std::size_t i = 0;
        for (const auto& [key, value] : block.fields) {
            // Keeps the first, third, fifth and so on in the block's own order, so fields with and
            // without a value alternate during rendering.
            if (i++ % 2 == 0) sparse.fields.emplace_new(key, value);
        }
        for (const RdfBlock* given : {&block, &sparse}) {
            const auto element = blocks.at(cls.name)(*given);
            FieldMap one_by_one;
            std::string number;
            // Declared outside the loop and handed to each call again, so a call must replace what
            // the previous field left. For a field without a value it has to end up empty, or the
            // comparison with rendered fails.
            std::vector<std::string_view> texts;
            for (const ClassField& field : fields) {
                EXPECT_EQ(*field.key, Name(field.field->key));
                // The growth of the map is the sign that the field had a value, since
                // render_class_field is not asked for a result.
                const std::size_t before = one_by_one.size();
                render_class_field(*element, field, one_by_one);
                // The texts given without a rendering are the rendering's.
                const bool resource = class_field_texts(*element, field, number, texts);
                std::vector<std::string_view> rendered;
                if (one_by_one.size() > before) {
                    // Relies on the map adding new entries at its end, so that the last entry is
                    // the one just rendered.
                    const FieldValue& value = std::prev(one_by_one.end())->second;
                    // The flag is compared only when something was rendered, as an absent value
                    // has no form to compare it with.
                    EXPECT_EQ(resource, value.is_resource()) << field.field->key;
                    // These views point into the value held by one_by_one. They are used before
                    // the next field is rendered, when the map may move its entries.
                    value.for_each_text([&](std::string_view text) { rendered.push_back(text); });
                }
                EXPECT_EQ(texts, rendered) << field.field->key;
            }
            const RdfBlock whole = element->to_block();
            // Compares entry by entry and checks the length too, so the order of the fields counts
            // here, which the equality of two maps would not show.
            EXPECT_TRUE(std::equal(one_by_one.begin(), one_by_one.end(), whole.fields.begin(), whole.fields.end()));
        }
    }
}

TEST(ClassRecords, EmptyBlockGivesDefaultRecordWithId) {
    auto blocks = registry();
    for (const ClassInfo& cls : all_classes()) {
        // The class name matches no entry on purpose: the registry entry that is called decides
        // the class of the record, and the name in the block is not used.
        RdfBlock block{"Whatever", "_x", {}, {}};
        auto element = blocks.at(cls.name)(block);
        RdfBlock back = element->to_block();
        EXPECT_EQ(back.class_name, cls.name);
        EXPECT_EQ(back.id, "_x");
        // Fields that were not given must stay without a value. A default that was written out as
        // a zero or an empty list would show up here.
        EXPECT_TRUE(back.fields.empty()) << cls.name;
    }
}

TEST(ClassRecords, DowncastIsExact) {
    RdfBlock block{"ACLineSegment", "_l", {}, {}};
    block.fields.emplace_new("IdentifiedObject.name", FieldValue::literal("L1"));
    block.fields.emplace_new("ACLineSegment.r", FieldValue::literal("2.5"));
    auto e = registry().at("ACLineSegment")(block);
    const ACLineSegment* line = e->as_any().downcast<ACLineSegment>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name, "L1");
    // Exact comparison is fine because 2.5 has an exact binary representation.
    EXPECT_EQ(line->r, 2.5);
    // A null result is the answer for any other class, related or not, so callers that want to
    // treat subclasses alike cannot rely on as for it.
    EXPECT_EQ(e->as<Conductor>(), nullptr);
    EXPECT_EQ(e->as<IdentifiedObject>(), nullptr);
    EXPECT_EQ(e->as<Terminal>(), nullptr);

    // Reads the same ACLineSegment block through another entry, which gives a plain
    // IdentifiedObject and passes over the key it does not know.
    auto io = registry().at("IdentifiedObject")(block);
    EXPECT_EQ(io->type_name(), "IdentifiedObject");
    EXPECT_NE(io->as<IdentifiedObject>(), nullptr);
}

// The identifier is the id of the block. A differing IdentifiedObject.mRID among the fields does
// not override it, whichever of the listed classes reads the block.
TEST(ClassRecords, MridComesFromTheRootRecord) {
    RdfBlock block{"MeasurementValueQuality", "_q", {}, {}};
    block.fields.emplace_new("IdentifiedObject.mRID", FieldValue::literal("other"));
    for (const char* name :
         {"MeasurementValueQuality", "FullModel", "DifferenceModel", "RatioTapChangerTablePoint", "Terminal"}) {
        EXPECT_EQ(registry().at(name)(block)->mrid(), "_q") << name;
    }
    EXPECT_EQ(registry().at("Terminal")(RdfBlock{})->mrid(), "");
}

TEST(ClassRecords, ReadingFromBlocksIsLenient) {
    // The block is local to the lambda and gone once it returns, so the element must hold its own
    // copies of the texts. Building goes through insert_or_assign, so a key listed twice would
    // keep its later value.
    auto make = [](const char* cls, const std::vector<std::pair<const char*, FieldValue>>& fields) {
        RdfBlock b{cls, "_o", {}, {}};
        for (auto& [k, v] : fields) b.fields.insert_or_assign(k, v);
        return registry().at(cls)(b);
    };
    // Texts are kept as written; numbers are trimmed and parsed; the last list item counts.
    auto t = make("ACLineSegment", {{"IdentifiedObject.name", FieldValue::literal("  n ")},
                                    {"ACLineSegment.r", FieldValue::literal(" 1.5\t")},
                                    {"ACLineSegment.x", FieldValue::literal_list(V{"2", "x"})},
                                    {"ACLineSegment.gch", FieldValue::literal_list(V{"x", "2"})},
                                    {"ACLineSegment.bch", FieldValue::literal("1.0")},
                                    {"ACLineSegment.r0", FieldValue::literal("1e400")},
                                    {"ACLineSegment.x0", FieldValue::literal("-0.0")},
                                    {"ACLineSegment.g0ch", FieldValue::literal("nan")},
                                    {"ACLineSegment.name", FieldValue::literal("wrong key")},
                                    {"Terminal.phases", FieldValue::resource("x")},
                                    {"Equipment.EquipmentContainer", FieldValue::resource_list(V{"a", "b"})},
                                    {"ConductingEquipment.BaseVoltage", FieldValue::literal("bv")},
                                    {"Equipment.inService", FieldValue::literal("TRUE")},
                                    {"Equipment.aggregate", FieldValue::literal(" true ")},
                                    {"Equipment.normallyInService", FieldValue::resource("true")}});
    const auto* line = t->as<ACLineSegment>();
    EXPECT_EQ(line->name, "  n ");
    EXPECT_EQ(line->r, 1.5);
    // The last item x is not a number, and the reader does not fall back to the 2 before it. For
    // gch the order is reversed and the value is 2.
    EXPECT_FALSE(line->x.has_value());
    EXPECT_EQ(line->gch, 2.0);
    // Two different targets, a and b, leave a single reference without a value, unlike numbers,
    // where the last item would win.
    EXPECT_FALSE(line->equipment_container.has_value());
    // The value has to be of the fitting form: a literal is not taken for a reference, and further
    // down a resource is not taken for a boolean.
    EXPECT_FALSE(line->base_voltage.has_value());
    // Case matters for booleans while surrounding blanks do not: TRUE gives no value, and true
    // between spaces is accepted.
    EXPECT_FALSE(line->in_service.has_value());
    EXPECT_EQ(line->aggregate, true);
    EXPECT_FALSE(line->normally_in_service.has_value());
    RdfBlock back = t->to_block();
    EXPECT_EQ(back.fields.find("IdentifiedObject.name")->text(), "  n ");
    EXPECT_EQ(back.fields.find("ACLineSegment.bch")->text(), "1");
    // 1e400 is beyond the range of a double, whose largest value is about 1.8e308. It is kept as
    // infinity instead of being dropped.
    EXPECT_EQ(back.fields.find("ACLineSegment.r0")->text(), "inf");
    EXPECT_EQ(back.fields.find("ACLineSegment.x0")->text(), "-0");
    EXPECT_EQ(back.fields.find("ACLineSegment.g0ch")->text(), "NaN");
    // Keys are matched as a whole, so an inherited attribute is found only under the class that
    // declares it: the name belongs to IdentifiedObject.name.
    EXPECT_EQ(back.fields.find("ACLineSegment.name"), nullptr);
    EXPECT_EQ(back.fields.find("Terminal.phases"), nullptr);

    auto i = make("ShuntCompensator", {{"ShuntCompensator.maximumSections", FieldValue::literal("9223372036854775808")},
                                       {"ShuntCompensator.normalSections", FieldValue::literal("+42")}});
    // The text is 2 to the power of 63, one more than a signed 64-bit integer can hold. Such an
    // integer is left without a value, neither wrapped nor clamped, unlike the overflowing float
    // above.
    EXPECT_FALSE(i->as<ShuntCompensator>()->maximum_sections.has_value());
    EXPECT_EQ(i->to_block().fields.find("ShuntCompensator.normalSections")->text(), "42");

    // A single reference or enumeration given twice with one target is that target; with two
    // targets it is none.
    auto terminal = make("Terminal", {{"Terminal.ConnectivityNode", FieldValue::resource_list(V{"cn", "cn"})},
                                      {"ACDCTerminal.BusNameMarker", FieldValue::resource_list(V{"m", "m", "k"})},
                                      {"Terminal.phases", FieldValue::resource_list(V{"PhaseCode.A", "PhaseCode.A"})}});
    const auto* tr = terminal->as<Terminal>();
    EXPECT_EQ(tr->connectivity_node, std::optional<std::string>("cn"));
    // The repeated m does not outvote k: one differing target among the items is enough to leave
    // the reference empty.
    EXPECT_FALSE(tr->bus_name_marker.has_value());
    EXPECT_EQ(tr->phases, std::optional<std::string>("PhaseCode.A"));

    // A reference list from one Resource holds one item and is written back as a list.
    auto island = make("TopologicalIsland", {{"TopologicalIsland.TopologicalNodes", FieldValue::resource("n1")}});
    EXPECT_EQ(island->to_block().fields.find("TopologicalIsland.TopologicalNodes")->items(), V{"n1"});

    // An empty reference is present; an empty text is not written.
    auto tie = make("TieFlow", {{"TieFlow.Terminal", FieldValue::resource("")},
                                {"IdentifiedObject.name", FieldValue::literal("")}});
    RdfBlock tb = tie->to_block();
    ASSERT_NE(tb.fields.find("TieFlow.Terminal"), nullptr);
    EXPECT_EQ(tb.fields.find("TieFlow.Terminal")->kind(), FieldValue::Kind::Resource);
    EXPECT_EQ(tb.fields.find("IdentifiedObject.name"), nullptr);

    // Model.profile items are trimmed and always written back as a list.
    auto model = make("FullModel", {{"Model.profile", FieldValue::literal(" http://p ")},
                                    {"Model.version", FieldValue::literal_list(V{"1", "2"})},
                                    {"Model.DependentOn", FieldValue::literal("x")},
                                    {"DifferenceModel.preconditions", FieldValue::resource("s")}});
    const auto* fm = model->as<FullModel>();
    EXPECT_EQ(fm->profile, V{"http://p"});
    EXPECT_EQ(fm->version, 2);
    // A literal is not accepted as an item of a reference list, so the list stays empty.
    EXPECT_TRUE(fm->dependent_on.empty());
    EXPECT_EQ(model->to_block().fields.find("Model.profile")->kind(), FieldValue::Kind::LiteralList);
    // Only Model.profile and Model.version remain. The empty Model.DependentOn list is not
    // written, and the DifferenceModel key is not one of this class's fields.
    EXPECT_EQ(model->to_block().fields.size(), 2u);
}

TEST(ClassRecords, FieldNamesFollowTheNamingRule) {
    // The JSON key drops the class part and breaks before capitals, keeping a run of them together
    // up to the last one that starts a word: DCTopologicalNodes gives dc_topological_nodes. A
    // capital right after a digit starts no new part, so value1Unit gives value1unit. The trailing
    // underscore depends on the spelling before lowering: switch gives switch_, but Switch gives
    // switch.
    const std::pair<const char*, const char*> cases[] = {
        {"IdentifiedObject.mRID", "m_rid"},
        {"IdentifiedObject.energyIdentCodeEic", "energy_ident_code_eic"},
        {"ACDCConverter.PccTerminal", "pcc_terminal"},
        {"DCTopologicalIsland.DCTopologicalNodes", "dc_topological_nodes"},
        {"WindTurbineType3or4IEC.WIndContQIEC", "w_ind_cont_qiec"},
        {"PFVArType2Common1.ref", "ref_"},
        {"ExcBBC.switch", "switch_"},
        {"SvSwitch.Switch", "switch"},
        {"Statements.object", "object"},
        {"DiagramObject.IdentifiedObject", "identified_object_"},
        {"ControlArea.type", "type_"},
        {"ACDCConverter.valveU0", "valve_u0"},
        {"BasicIntervalSchedule.value1Unit", "value1unit"},
        {"SynchronousMachineDetailed.saturationFactor120QAxis", "saturation_factor120q_axis"},
    };
    for (const auto& [key, json_key] : cases) {
        std::string_view k(key);
        // The text before the first dot names the class that declares the field, so searching that
        // class's own fields is enough.
        const ClassInfo* cls = find_class(k.substr(0, k.find('.')));
        ASSERT_NE(cls, nullptr) << key;
        bool found = false;
        for (const FieldInfo& f : cls->own_fields) {
            if (f.key == k) {
                EXPECT_EQ(f.json_key, json_key);
                found = true;
            }
        }
        // Without this check a key that is missing from the class would pass unnoticed, since the
        // comparison in the loop would not run.
        EXPECT_TRUE(found) << key;
    }
}

}  // namespace
}  // namespace morvane
