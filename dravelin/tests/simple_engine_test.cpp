// The simple-check engine on the situations the template singles out: repeated and missing
// mRIDs, classes changed by edits, dropped blocks, "#" references, the lexical rules, path
// checks, and the order in which the drivers report.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravelin/simple/drivers.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/rdf_reader.hpp"
#include "simple/engine.hpp"
#include "tests/fixture.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::simple {
namespace {

using testing::add;
using testing::make_object;
using testing::rule_ids;

// The findings of the driver whose rule id is rule_id, as "object rule" texts.
std::vector<std::string> select(const Violations& vs, std::string_view rule_id) {
    std::vector<std::string> out;
    for (const Violation& v : vs) {
        if (v.rule_id == rule_id) out.push_back(v.object_id);
    }
    return out;
}

std::size_t row_index(SimpleModule module, std::string_view target, std::string_view rule_id) {
    const ModuleTable& t = module_table(module);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        if (t.rows[i].target_class == target && t.rows[i].rule_id == rule_id) return i;
    }
    ADD_FAILURE() << "no row " << target << " " << rule_id;
    return 0;
}

pelmost::CimDataset decode(std::string_view body) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
        "xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n";
    text += body;
    text += "</rdf:RDF>\n";
    auto result = pelmost::decode_str(text);
    EXPECT_TRUE(result.has_value());
    return result.has_value() ? std::move(result.value()) : pelmost::CimDataset();
}

TEST(SimpleEngine, RepeatedMissingAndReclassedMrids) {
    pelmost::CimDataset ds;
    add(ds, make_object("Diagram", "d1").repeat("IdentifiedObject.description"));
    velkar_testing::list_again(ds, "Diagram", "d1");                     // listed twice: visited twice
    EXPECT_FALSE(velkar_testing::list_again(ds, "Diagram", "missing"));  // no entry: never listed
    // Listed as a Diagram, but the entry now holds a VisibilityLayer with a repeated property.
    add(ds,
        make_object("VisibilityLayer", "v1").set("IdentifiedObject.name", "v").repeat("IdentifiedObject.description"));
    velkar_testing::list_again(ds, "Diagram", "v1");

    Violations vs = validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(ds);
    // Typed checks skip v1; the at-most-one check reads only the block, so v1 is reported too.
    EXPECT_EQ(select(vs, "ido:IdentifiedObject.description-cardinality"),
              (std::vector<std::string>{"d1", "d1", "v1", "v1"}));  // the v1 pair: Diagram and VisibilityLayer blocks
    EXPECT_EQ(select(vs, "ido:IdentifiedObject.name-cardinality"), (std::vector<std::string>{"d1", "d1"}));

    // After the blocks are dropped, nothing is repeated any more.
    ds.drop_blocks();
    Violations after = validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(ds);
    EXPECT_TRUE(select(after, "ido:IdentifiedObject.description-cardinality").empty());
    EXPECT_EQ(select(after, "ido:IdentifiedObject.name-cardinality"), (std::vector<std::string>{"d1", "d1"}));
}

TEST(SimpleEngine, RepeatedPropertyFromADocument) {
    auto ds = decode(
        "<cim:Diagram rdf:ID=\"d1\">\n"
        "  <cim:IdentifiedObject.description>a</cim:IdentifiedObject.description>\n"
        "  <cim:IdentifiedObject.description>b</cim:IdentifiedObject.description>\n"
        "  <cim:Diagram.DiagramStyle rdf:resource=\"#s1\"/>\n"
        "  <cim:Diagram.DiagramStyle rdf:resource=\"#s2\"/>\n"
        "</cim:Diagram>\n");
    Violations vs = validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(ds);
    EXPECT_EQ(select(vs, "ido:IdentifiedObject.description-cardinality").size(), 1u);
    EXPECT_EQ(select(vs, "dl:Diagram.DiagramStyle-cardinality").size(), 1u);
}

TEST(SimpleEngine, RepeatsOfOneValueAreOneValue) {
    // Given twice as it was, a property holds one value: no at-most-one finding, and a single
    // reference reads as its target. Given with two values, a required property fails too.
    auto ds = decode(
        "<cim:Diagram rdf:ID=\"same\">\n"
        "  <cim:IdentifiedObject.description>a</cim:IdentifiedObject.description>\n"
        "  <cim:IdentifiedObject.description>a</cim:IdentifiedObject.description>\n"
        "  <cim:Diagram.DiagramStyle rdf:resource=\"#s1\"/>\n"
        "  <cim:Diagram.DiagramStyle rdf:resource=\"#s1\"/>\n"
        "</cim:Diagram>\n"
        "<cim:Diagram rdf:ID=\"other\">\n"
        "  <cim:IdentifiedObject.description>a</cim:IdentifiedObject.description>\n"
        "  <cim:IdentifiedObject.description>a</cim:IdentifiedObject.description>\n"
        "  <cim:IdentifiedObject.description>A</cim:IdentifiedObject.description>\n"
        "</cim:Diagram>\n"
        "<cim:SvVoltage rdf:ID=\"v_same\">\n"
        "  <cim:SvVoltage.v>1.5</cim:SvVoltage.v>\n"
        "  <cim:SvVoltage.v>1.5</cim:SvVoltage.v>\n"
        "  <cim:SvVoltage.angle>0</cim:SvVoltage.angle>\n"
        "  <cim:SvVoltage.TopologicalNode rdf:resource=\"#n\"/>\n"
        "  <cim:SvVoltage.TopologicalNode rdf:resource=\"#n\"/>\n"
        "</cim:SvVoltage>\n"
        "<cim:SvVoltage rdf:ID=\"v_two\">\n"
        "  <cim:SvVoltage.v>413.4605</cim:SvVoltage.v>\n"
        "  <cim:SvVoltage.v>1.0</cim:SvVoltage.v>\n"
        "  <cim:SvVoltage.angle>0</cim:SvVoltage.angle>\n"
        "  <cim:SvVoltage.angle>0.0</cim:SvVoltage.angle>\n"
        "  <cim:SvVoltage.TopologicalNode rdf:resource=\"#n\"/>\n"
        "  <cim:SvVoltage.TopologicalNode rdf:resource=\"#m\"/>\n"
        "</cim:SvVoltage>\n");
    Violations dl = validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(ds);
    EXPECT_EQ(select(dl, "ido:IdentifiedObject.description-cardinality"), (std::vector<std::string>{"other"}));
    EXPECT_TRUE(select(dl, "dl:Diagram.DiagramStyle-cardinality").empty());
    Violations sv = validate_p61970_600_2_statevariables_ap_con_simple_shacl(ds);
    EXPECT_EQ(select(sv, "sv:SvVoltage.v-cardinality"), (std::vector<std::string>{"v_two"}));
    EXPECT_EQ(select(sv, "sv:SvVoltage.angle-cardinality"), (std::vector<std::string>{"v_two"}));
    EXPECT_EQ(select(sv, "sv:SvVoltage.TopologicalNode-cardinality"), (std::vector<std::string>{"v_two"}));
    // The block keeps both statements, the record the one target.
    const pelmost::CimEntry* same = ds.find("v_same");
    ASSERT_NE(same, nullptr);
    const morvane::RdfBlock fields = pelmost::copy_fields(*same);
    EXPECT_EQ(fields.fields.find("SvVoltage.TopologicalNode")->items(), (std::vector<std::string>{"n", "n"}));
    EXPECT_EQ(same->element->to_json_value().at("topological_node"), "n");

    // Without the blocks the repeats are forgotten, as every at-most-one finding is.
    ds.drop_blocks();
    EXPECT_TRUE(
        select(validate_p61970_600_2_statevariables_ap_con_simple_shacl(ds), "sv:SvVoltage.v-cardinality").empty());
}

TEST(SimpleEngine, DateTimesThatExist) {
    // The date-time rule of every dateTime row: the XML Schema grammar and the calendar.
    const std::pair<const char*, bool> cases[] = {
        {"2021-01-02T03:04:05Z", true},
        {"2021-01-02T03:04:05", true},
        {" \n2021-01-02T03:04:05.123456+01:00\t", true},
        {"2020-02-29T00:00:00Z", true},
        {"2000-02-29T00:00:00Z", true},
        {"1900-02-29T00:00:00Z", false},
        {"2021-02-29T00:00:00Z", false},
        {"2021-04-30T23:59:59-14:00", true},
        {"2021-04-31T12:00:00Z", false},
        {"2021-12-31T24:00:00Z", true},
        {"2021-12-31T24:00:00.000", true},
        {"2021-12-31T24:00:00.5", false},
        {"2021-12-31T24:00:01", false},
        {"2021-12-31T25:00:00", false},
        {"2021-12-31T23:60:00", false},
        {"2021-12-31T23:59:60", false},
        {"2021-00-10T10:00:00", false},
        {"2021-13-10T10:00:00", false},
        {"2021-01-00T10:00:00", false},
        {"2021-13-45T99:00:00Z", false},
        {"2021-01-02T03:04:05+14:00", true},
        {"2021-01-02T03:04:05+14:01", false},
        {"2021-01-02T03:04:05+15:00", false},
        {"2021-01-02T03:04:05+01:60", false},
        {"2021-01-02T03:04:05+0100", false},
        {"2021-01-02T03:04:05z", false},
        {"2021-01-02T03:04:05Z ", true},
        {"2021-01-02T03:04:05ZZ", false},
        {"2021-01-02T03:04:05.", false},
        {"2021-01-02T03:04:05,5", false},
        {"2021-01-02T3:04:05", false},
        {"2021-1-02T03:04:05", false},
        {"21-01-02T03:04:05", false},
        {"12021-01-02T03:04:05Z", true},
        {"02021-01-02T03:04:05Z", false},
        {"-0044-03-15T12:00:00", true},
        {"0000-02-29T00:00:00", true},
        {"2021-01-02t03:04:05", false},
        {"2021-01-02T03:04:05\xC2\xA0x", false},
        {"\xEF\xBC\x92"
         "021-01-02T03:04:05",
         false},  // a full-width digit is no digit
    };
    const std::size_t row = row_index(SimpleModule::Header, "FullModel", "fh:Model.created-datatype");
    for (const auto& [text, good] : cases) {
        pelmost::CimDataset ds;
        add(ds, make_object("FullModel", "h").set("Model.created", text));
        EXPECT_EQ(run_check(SimpleModule::Header, row, ds).size(), good ? 0u : 1u) << "'" << text << "'";
    }
}

TEST(SimpleEngine, ValueTypeReferences) {
    const std::size_t one =
        row_index(SimpleModule::DiagramLayout, "DiagramObject", "dl:DiagramObject.Diagram-valueType");
    struct Case {
        const char* ref;
        const char* referenced_class;  // class of the object "t", or null for none
        std::size_t findings;
    } cases[] = {
        {"t", "Diagram", 0},
        {"##t", "VisibilityLayer", 1},
        {"t", "VisibilityLayer", 1},
        {"a#t", "VisibilityLayer", 0},  // "#" inside stays: names no object
        {"elsewhere", "VisibilityLayer", 0},
        {"###", "VisibilityLayer", 0},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        add(ds, make_object("DiagramObject", "o").set("DiagramObject.Diagram", c.ref));
        add(ds, make_object(c.referenced_class, "t"));
        EXPECT_EQ(run_check(SimpleModule::DiagramLayout, one, ds).size(), c.findings) << c.ref;
    }

    // A subclass of the expected class fails the one-class check; a class list accepts only
    // the classes it names. ACLineSegment's base voltage must be a BaseVoltage.
    pelmost::CimDataset sub;
    add(sub, make_object("ACLineSegment", "l").set("ConductingEquipment.BaseVoltage", "bv"));
    add(sub, make_object("Terminal", "bv"));
    std::size_t bv =
        row_index(SimpleModule::Equipment, "ACLineSegment", "eq:ConductingEquipment.BaseVoltage-valueType");
    EXPECT_EQ(run_check(SimpleModule::Equipment, bv, sub).size(), 1u);

    // A power-transformer end may also name an object of class Equipment itself.
    std::size_t end =
        row_index(SimpleModule::Equipment, "PowerTransformerEnd", "eq:PowerTransformerEnd.PowerTransformer-valueType");
    for (const char* cls : {"PowerTransformer", "Equipment", "ACLineSegment"}) {
        pelmost::CimDataset ds;
        add(ds, make_object("PowerTransformerEnd", "e").set("PowerTransformerEnd.PowerTransformer", "p"));
        add(ds, make_object(cls, "p"));
        Violations found = run_check(SimpleModule::Equipment, end, ds);
        EXPECT_EQ(found.size(), std::string_view(cls) == "ACLineSegment" ? 1u : 0u) << cls;
        if (!found.empty()) {
            EXPECT_EQ(found[0].message,
                      "One of the following does not conform: 1) The value type shall be IRI; 2) The value type shall "
                      "be an instance of the class: cim:PowerTransformer");
        }
    }

    // A list of three references, two to wrong classes: two findings.
    const std::size_t list =
        row_index(SimpleModule::DiagramLayout, "VisibilityLayer", "dl:VisibilityLayer.VisibleObjects-valueType");
    pelmost::CimDataset three;
    add(three, make_object("VisibilityLayer", "v")
                   .set("VisibilityLayer.VisibleObjects", "a")
                   .set("VisibilityLayer.VisibleObjects", "b")
                   .set("VisibilityLayer.VisibleObjects", "c"));
    add(three, make_object("Terminal", "a"));
    add(three, make_object("DiagramObject", "b"));
    add(three, make_object("Terminal", "c"));
    Violations vs = run_check(SimpleModule::DiagramLayout, list, three);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0].object_id, "v");
    EXPECT_EQ(vs[1].object_id, "v");
}

TEST(SimpleEngine, EnumerationComparesWholeTexts) {
    const std::size_t row = row_index(SimpleModule::DiagramLayout, "Diagram", "dl:Diagram.orientation-datatype");
    struct Case {
        const char* value;
        std::size_t findings;
    } cases[] = {{"OrientationKind.positive", 0},  {"OrientationKind.negative", 0},     {"OrientationKind.Positive", 1},
                 {" OrientationKind.positive", 1}, {"cim:OrientationKind.positive", 1}, {"", 1}};
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        add(ds, make_object("Diagram", "d").set("Diagram.orientation", c.value));
        EXPECT_EQ(run_check(SimpleModule::DiagramLayout, row, ds).size(), c.findings) << c.value;
    }
    pelmost::CimDataset absent;
    add(absent, make_object("Diagram", "d"));
    EXPECT_TRUE(run_check(SimpleModule::DiagramLayout, row, absent).empty());
}

TEST(SimpleEngine, LexicalRules) {
    struct Case {
        SimpleModule module;
        const char* target;
        const char* rule_id;
        const char* key;
        const char* value;
        std::size_t findings;
    } cases[] = {
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "2021-01-02T03:04:05Z", 0},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "\n 2021-01-02T03:04:05 ", 0},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "2021-01-02", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "2021-01-02T03:04", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "2021-01-02 03:04:05", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "2021-13-45T99:99:99", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.created-datatype", "Model.created", "  ", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.modelingAuthoritySet-datatype", "Model.modelingAuthoritySet",
         " \t", 1},
        {SimpleModule::Header, "FullModel", "fh:Model.modelingAuthoritySet-datatype", "Model.modelingAuthoritySet",
         " a ", 0},
        {SimpleModule::Equipment, "Season", "eq:Season.endDate-datatype", "Season.endDate", "--12-31", 0},
        {SimpleModule::Equipment, "Season", "eq:Season.endDate-datatype", "Season.endDate", " --12-31 ", 0},
        {SimpleModule::Equipment, "Season", "eq:Season.endDate-datatype", "Season.endDate", "12-31", 1},
        {SimpleModule::Equipment, "Season", "eq:Season.endDate-datatype", "Season.endDate", "--12-3", 1},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        add(ds, make_object(c.target, "o").set(c.key, c.value));
        std::size_t row = row_index(c.module, c.target, c.rule_id);
        EXPECT_EQ(run_check(c.module, row, ds).size(), c.findings) << c.rule_id << " '" << c.value << "'";
    }
    // Blank items of the profile list fail one by one; empty items pass.
    pelmost::CimDataset ds;
    add(ds, make_object("FullModel", "h")
                .set("Model.profile", " ")
                .set("Model.profile", "")
                .set("Model.profile", "x")
                .set("Model.profile", "\t"));
    std::size_t row = row_index(SimpleModule::Header, "FullModel", "fh:Model.profile-datatype");
    EXPECT_EQ(run_check(SimpleModule::Header, row, ds).size(), 2u);
}

TEST(SimpleEngine, PathChecks) {
    auto run = [](pelmost::CimDataset& ds) {
        std::vector<std::string> out = rule_ids(validate_p61970_600_2_geographicallocation_ap_con_simple_shacl(ds));
        std::erase_if(out, [](const std::string& r) { return r.ends_with("-cardinality"); });
        return out;
    };
    // No main address: nothing.
    pelmost::CimDataset none;
    add(none, make_object("Location", "loc"));
    EXPECT_TRUE(run(none).empty());

    // A main address that is a TownDetail fails only the one-step check.
    pelmost::CimDataset town;
    add(town, make_object("Location", "loc").set("Location.mainAddress", "#a"));
    add(town, make_object("TownDetail", "a"));
    EXPECT_EQ(run(town), std::vector<std::string>{"gl:Location.mainAddress-datatype"});

    // A StreetAddress whose parts are of the wrong classes, with a bad status date.
    pelmost::CimDataset street;
    add(street, make_object("Location", "loc").set("Location.mainAddress", "a"));
    add(street, make_object("StreetAddress", "a")
                    .set("StreetAddress.townDetail", "sd")
                    .set("StreetAddress.streetDetail", "sd")
                    .set("StreetAddress.status", "st"));
    add(street, make_object("StreetDetail", "sd"));
    add(street, make_object("Status", "st").set("Status.dateTime", "2021-01-01"));
    EXPECT_EQ(run(street),
              (std::vector<std::string>{"gl:StreetAddress.townDetail-datatype", "gl:Status.dateTime-datatype"}));

    // Every finding names the visited object and the first step.
    for (const Violation& v : validate_p61970_600_2_geographicallocation_ap_con_simple_shacl(street)) {
        if (v.rule_id.ends_with("-datatype")) {
            EXPECT_EQ(v.object_id, "loc");
            EXPECT_EQ(v.property, "Location.mainAddress");
            EXPECT_EQ(v.class_, "Location");
        }
    }
}

// A required header value stated twice with different values is reported by its cardinality
// check, the modelling authority set as any other (a header names one); stated twice alike it is
// one value.
TEST(SimpleEngine, AHeaderValueStatedWithTwoValuesIsReported) {
    struct Case {
        std::string label;
        std::string lines;  // added to a complete header
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"complete", "", {}},
        {"one authority twice", "<md:Model.modelingAuthoritySet>http://a</md:Model.modelingAuthoritySet>", {}},
        {"two authorities",
         "<md:Model.modelingAuthoritySet>http://b</md:Model.modelingAuthoritySet>",
         {"fh:Model.modelingAuthoritySet-cardinality"}},
        {"two creation times",
         "<md:Model.created>2021-01-02T00:00:00Z</md:Model.created>",
         {"fh:Model.created-cardinality"}},
    };
    for (const std::string cls : {"FullModel", "DifferenceModel"}) {
        for (const Case& c : cases) {
            const std::string tag = cls == "FullModel" ? "md:FullModel" : "dm:DifferenceModel";
            auto ds = decode("<" + tag + " xmlns:dm=\"http://iec.ch/TC57/61970-552/DifferenceModel/1#\" " +
                             "rdf:about=\"urn:uuid:h\">"
                             "<md:Model.created>2021-01-01T00:00:00Z</md:Model.created>"
                             "<md:Model.scenarioTime>2021-01-01T00:00:00Z</md:Model.scenarioTime>"
                             "<md:Model.description>d</md:Model.description>"
                             "<md:Model.modelingAuthoritySet>http://a</md:Model.modelingAuthoritySet>"
                             "<md:Model.version>1</md:Model.version>"
                             "<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>" +
                             c.lines + "</" + tag + ">");
            std::vector<std::string> got;
            for (const Violation& v : validate_p61970_552_header_ap_con_simple_shacl(ds)) {
                if (v.rule_id.ends_with("-cardinality") && !v.rule_id.starts_with("fh:DifferenceModel.")) {
                    got.emplace_back(v.rule_id);
                }
            }
            EXPECT_EQ(got, c.expected) << cls << ": " << c.label;
        }
    }
}

TEST(SimpleEngine, HeaderDriverOrder) {
    pelmost::CimDataset ds;
    add(ds, make_object("FullModel", "f"));
    add(ds, make_object("DifferenceModel", "d"));
    Violations vs = validate_p61970_552_header_ap_con_simple_shacl(ds);
    EXPECT_EQ(rule_ids(vs),
              (std::vector<std::string>{"fh:Model.scenarioTime-cardinality", "fh:Model.created-cardinality",
                                        "fh:DifferenceModel.forwardDifferences-cardinality",
                                        "fh:DifferenceModel.reverseDifferences-cardinality",
                                        "fh:DifferenceModel.preconditions-cardinality", "fh:Model.profile-cardinality",
                                        "fh:Model.description-cardinality", "fh:Model.version-cardinality",
                                        "fh:Model.modelingAuthoritySet-cardinality",
                                        // FullModel block
                                        "fh:Model.description-cardinality", "fh:Model.scenarioTime-cardinality",
                                        "fh:Model.profile-cardinality", "fh:Model.created-cardinality",
                                        "fh:Model.modelingAuthoritySet-cardinality", "fh:Model.version-cardinality"}));

    // A header whose dependency is a terminal of the same file; a dependency elsewhere is fine.
    pelmost::CimDataset deps;
    add(deps, make_object("FullModel", "f")
                  .set("Model.DependentOn", "t")
                  .set("Model.DependentOn", "elsewhere")
                  .set("Model.DependentOn", "#t"));
    add(deps, make_object("Terminal", "t"));
    EXPECT_EQ(select(validate_p61970_552_header_ap_con_simple_shacl(deps), "fh:Model.DependentOn-valueType"),
              (std::vector<std::string>{"f", "f"}));

    // The version given as a dotted text is no integer: absent.
    auto doc = decode(
        "<md:FullModel rdf:about=\"urn:uuid:h\">\n"
        "  <md:Model.created>2021-01-01T00:00:00Z</md:Model.created>\n"
        "  <md:Model.scenarioTime>2021-01-01T00:00:00Z</md:Model.scenarioTime>\n"
        "  <md:Model.description>d</md:Model.description>\n"
        "  <md:Model.modelingAuthoritySet>http://x</md:Model.modelingAuthoritySet>\n"
        "  <md:Model.version>1.2</md:Model.version>\n"
        "  <md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>\n"
        "</md:FullModel>\n");
    EXPECT_EQ(rule_ids(validate_p61970_552_header_ap_con_simple_shacl(doc)),
              std::vector<std::string>{"fh:Model.version-cardinality"});
}

TEST(SimpleEngine, FindingsGroupedByCheckThenObject) {
    pelmost::CimDataset ds;
    add(ds, make_object("GovHydro1", "gov"));
    add(ds, make_object("ExcIEEEAC1A", "e1").set("ExcitationSystemDynamics.SynchronousMachineDynamics", "m"));
    add(ds, make_object("ExcIEEEAC1A", "e2"));
    add(ds, make_object("ExcAC1A", "ac").set("ExcitationSystemDynamics.SynchronousMachineDynamics", "m"));
    add(ds, make_object("Terminal", "m"));
    Violations vs = validate_p61970_600_2_dynamics_ap_con_simple_shacl(ds);
    auto pos = [&](std::string_view obj, std::string_view rule) {
        for (std::size_t i = 0; i < vs.size(); ++i) {
            if (vs[i].object_id == obj && vs[i].rule_id == rule) return i;
        }
        ADD_FAILURE() << obj << " " << rule;
        return vs.size();
    };
    // Two objects failing two checks of their block: the first check on both, then the second.
    EXPECT_EQ(pos("e1", "dy:ExcIEEEAC1A.ke-cardinality") + 1, pos("e2", "dy:ExcIEEEAC1A.ke-cardinality"));
    EXPECT_LT(pos("e2", "dy:ExcIEEEAC1A.ke-cardinality"), pos("e1", "dy:ExcIEEEAC1A.ka-cardinality"));
    // Entries follow the byte order of their keys, not the document order.
    EXPECT_LT(pos("ac", "dy:ExcAC1A.ka-cardinality"), pos("gov", "ido:IdentifiedObject.mRID-cardinality"));
    // Only the exciter without a machine gets the required-association finding; the value-type
    // findings of both come in the shared shape after every exciter block.
    EXPECT_EQ(select(vs, "dy:ExcitationSystemDynamics.SynchronousMachineDynamics-cardinality"),
              std::vector<std::string>{"e2"});
    std::size_t shape_ac = pos("ac", "dy:ExcitationSystemDynamics.SynchronousMachineDynamics-valueType");
    std::size_t shape_e1 = pos("e1", "dy:ExcitationSystemDynamics.SynchronousMachineDynamics-valueType");
    EXPECT_GT(shape_ac, pos("e2", "dy:ExcIEEEAC1A.tb-cardinality"));
    EXPECT_LT(shape_ac, pos("gov", "ido:IdentifiedObject.mRID-cardinality"));
    EXPECT_LT(shape_ac, shape_e1);  // the shape lists ExcAC1A before ExcIEEEAC1A

    // Calling the driver twice gives equal lists; an empty dataset gives nothing.
    EXPECT_EQ(vs, validate_p61970_600_2_dynamics_ap_con_simple_shacl(ds));
    EXPECT_TRUE(validate_p61970_600_2_dynamics_ap_con_simple_shacl(pelmost::CimDataset()).empty());

    // Cut into any number of parts (cuts inside a class's run of checks included), the parts'
    // findings joined in turn are the driver's, each once; a part past the count finds nothing.
    for (std::size_t parts : {1u, 2u, 3u, 5u, 8u, 40u, 1000u}) {
        Violations joined;
        std::size_t nonempty = 0;
        for (std::size_t part = 0; part < parts; ++part) {
            Violations one = simple_profile_part("DY", ds, part, parts);
            nonempty += one.empty() ? 0 : 1;
            append_findings(joined, std::move(one));
        }
        EXPECT_EQ(joined, vs) << parts;
        if (parts == 1000) {
            EXPECT_GT(nonempty, 1u);  // the findings did come from several parts
        }
    }
    EXPECT_TRUE(simple_profile_part("DY", ds, 3, 3).empty());
    EXPECT_TRUE(simple_profile_part("XX", ds, 0, 1).empty());
}

TEST(SimpleEngine, ChecksOverALargeClassAreSharedByParts) {
    // One class holds nearly all the work: its checks, the reference check among them, are cut
    // into ranges of objects, so several parts report that check, and the parts joined in turn still give
    // the driver's findings in its order. A removed object leaves a struck slot in the list
    // (inside some part's range) that no part reports.
    pelmost::CimDataset ds;
    add(ds, make_object("Terminal", "m"));
    for (int i = 0; i < 64; ++i) {
        const std::string id = "a" + std::to_string(100 + i);
        add(ds, make_object("ExcAC1A", id).set("ExcitationSystemDynamics.SynchronousMachineDynamics", "m"));
    }
    ASSERT_TRUE(ds.remove("a110").has_value());
    const Violations whole = validate_p61970_600_2_dynamics_ap_con_simple_shacl(ds);
    const std::string value_type = "dy:ExcitationSystemDynamics.SynchronousMachineDynamics-valueType";
    ASSERT_EQ(select(whole, value_type).size(), 63u);
    for (std::size_t parts : {2u, 4u, 16u, 63u, 200u}) {
        Violations joined;
        std::size_t reporting = 0;  // the parts that report the reference check
        for (std::size_t part = 0; part < parts; ++part) {
            Violations one = simple_profile_part("DY", ds, part, parts);
            reporting += select(one, value_type).empty() ? 0 : 1;
            append_findings(joined, std::move(one));
        }
        EXPECT_EQ(joined, whole) << parts;
        if (parts >= 16) {
            EXPECT_GT(reporting, 1u) << parts;  // the check itself was cut
        }
    }
}

TEST(SimpleEngine, ManyChecksOverAClassOfManyObjectsReportCheckByCheck) {
    // A class of a few thousand objects (the rows test it a block of objects at a time) with
    // findings of several of its rows scattered over it: the module reports every row's findings
    // before the next row's, each row's in list order, exactly as its rows run one at a time do,
    // whole or cut into parts (cuts inside the class's run of rows and inside a block included).
    pelmost::CimDataset ds;
    add(ds, make_object("Terminal", "m"));
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "e" + std::to_string(10000 + i);
        auto object = make_object("ExcAC1A", id);
        if (i % 7 != 0) object.set("ExcitationSystemDynamics.SynchronousMachineDynamics", i % 5 == 0 ? id : "m");
        if (i % 3 != 0) object.set("ExcAC1A.ka", "1.5");
        if (i % 11 != 0) object.set("ExcAC1A.kc", "0.2");
        add(ds, std::move(object));
    }
    ASSERT_TRUE(ds.remove("e10300").has_value());
    const ModuleTable& table = module_table(SimpleModule::Dynamics);
    Violations by_rows;
    std::set<std::string> rules_reporting;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        Violations one = run_check(SimpleModule::Dynamics, i, ds);
        if (!one.empty()) rules_reporting.insert(one.front().rule_id);
        append_findings(by_rows, std::move(one));
    }
    ASSERT_GE(rules_reporting.size(), 4u);
    EXPECT_EQ(run_module(SimpleModule::Dynamics, ds), by_rows);
    for (std::size_t parts : {3u, 16u, 97u}) {
        Violations joined;
        for (std::size_t part = 0; part < parts; ++part) {
            append_findings(joined, run_module_part(SimpleModule::Dynamics, ds, part, parts));
        }
        EXPECT_EQ(joined, by_rows) << parts;
    }
}

}  // namespace
}  // namespace dravelin::simple
