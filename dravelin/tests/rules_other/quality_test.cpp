// The modelling quality rules.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

Violations run(const pelmost::CimDataset& ds) { return rules::quality::validate(ds); }

TEST(QualityRules, DatasetWidePresenceRules) {
    pelmost::CimDataset ds;
    put(ds, "PowerTransformer", "pt");
    put(ds, "SynchronousMachine", "sm");
    put(ds, "RegulatingControl", "rc");
    Violations vs = run(ds);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0], (Violation{"global", "quality:PowerTransformer.noTapChangerControl", "PowerTransformer",
                                "RegulatingControl",
                                "No TapChangerControls are found. None of the PowerTransformers are used for voltage "
                                "regulation.",
                                "sh:Warning", "No TapChangerControls found", ""}));
    EXPECT_EQ(vs[1].rule_id, "quality:ShuntCompensator.notFound");

    pelmost::CimDataset only_tcc;
    put(only_tcc, "SynchronousMachine", "sm");
    put(only_tcc, "TapChangerControl", "tcc");
    EXPECT_THAT(run(only_tcc), IsEmpty());

    pelmost::CimDataset machines_only;
    put(machines_only, "SynchronousMachine", "sm");
    EXPECT_THAT(rule_ids_of(run(machines_only)), ElementsAre("quality:RegulatingControl.noRegulatingControl"));

    pelmost::CimDataset lines;
    put(lines, "ACLineSegment", "l1");
    EXPECT_THAT(rule_ids_of(run(lines)), ElementsAre("quality:ShuntCompensator.notFound"));
    put(lines, "NonlinearShuntCompensator", "sc");  // silences rule 3; rule 2 now wants a control
    EXPECT_THAT(rule_ids_of(run(lines)), ElementsAre("quality:RegulatingControl.noRegulatingControl"));
}

TEST(QualityRules, SubstationsAndControlAreasWithoutChildren) {
    pelmost::CimDataset ds;
    put(ds, "Substation", "s1");  // referenced by a VoltageLevel through "#"
    put(ds, "Substation", "s2");  // container of a node
    put(ds, "Substation", "s3");  // referenced only by a full IRI
    put(ds, "Substation", "s4");
    put(ds, "Substation", "s4");  // listed twice
    put(ds, "VoltageLevel", "vl1", {{"VoltageLevel.Substation", "#s1"}});
    put(ds, "VoltageLevel", "vl2", {{"VoltageLevel.Substation", "http://example.org/model#s3"}});
    put(ds, "ConnectivityNode", "cn1", {{"ConnectivityNode.ConnectivityNodeContainer", "s2"}});
    put(ds, "ControlArea", "ca1");
    put(ds, "ControlArea", "ca2");
    put(ds, "ControlArea", "ca3");
    put(ds, "TieFlow", "tf", {{"TieFlow.ControlArea", "ca1"}});
    put(ds, "ControlAreaGeneratingUnit", "cagu", {{"ControlAreaGeneratingUnit.ControlArea", "##ca2"}});
    Violations vs = run(ds);
    EXPECT_THAT(ids_of(vs, "quality:Substation.noVoltageLevel"), ElementsAre("s3", "s4", "s4"));
    EXPECT_THAT(ids_of(vs, "quality:ControlArea.noChildren"), ElementsAre("ca3"));
}

// Units and tie flows are equipment objects: an area that only a steady-state file describes may
// have them in an equipment file the call lacks, and is not said to have none.
TEST(QualityRules, ControlAreaChildrenThatNoFileOfTheCallGives) {
    const Build area = [](pelmost::CimDataset& ds) { put(ds, "ControlArea", "ca"); };
    const Build area_with_unit = [](pelmost::CimDataset& ds) {
        put(ds, "ControlArea", "ca");
        put(ds, "ControlAreaGeneratingUnit", "u", {{"ControlAreaGeneratingUnit.ControlArea", "ca"}});
    };
    const Build interchange = [](pelmost::CimDataset& ds) {
        put(ds, "ControlArea", "ca", {{"ControlArea.netInterchange", "10"}});
    };
    struct Case {
        std::string_view what;
        std::vector<File> files;
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"equipment file without children", {{"EQ", area}}, {"ca"}},
        {"equipment and steady-state files without children", {{"EQ", area}, {"SSH", interchange}}, {"ca"}},
        {"equipment file with a unit", {{"EQ", area_with_unit}, {"SSH", interchange}}, {}},
        {"steady-state file alone", {{"SSH", interchange}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids_of(run(call_of(c.files)), "quality:ControlArea.noChildren"), c.reported) << c.what;
    }
}

TEST(QualityRules, LineLocations) {
    pelmost::CimDataset ds;
    put(ds, "ACLineSegment", "a");
    put(ds, "DCLineSegment", "d");
    put(ds, "ACLineSegment", "b");
    EXPECT_THAT(ids_of(run(ds), "quality:Conductor.noLocation"), IsEmpty());
    put(ds, "Location", "loc", {{"Location.PowerSystemResources", "#a"}});
    Violations vs = only(run(ds), "quality:Conductor.noLocation");
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0].object_id, "b");
    EXPECT_EQ(vs[0].class_, "ACLineSegment");
    EXPECT_EQ(vs[1], (Violation{"d", "quality:Conductor.noLocation", "DCLineSegment", "Location",
                                "No Location is associated with this DCLineSegment.", "sh:Warning",
                                "No Location for DCLineSegment", ""}));
}

TEST(QualityRules, XrRatio) {
    struct Case {
        const char* r;
        const char* x;
        bool reported;
    };
    const std::vector<Case> cases = {{"0.02", "1.0", false}, {"0.1", "5.1", true},  {nullptr, "5", false},
                                     {"0", "5", false},      {"1", nullptr, false}, {"-1", "-60", true},
                                     {"-1", "60", false},    {"NaN", "1", false}};
    for (const Case& c : cases) {
        pelmost::CimDataset built;
        if (c.r && c.x)
            put(built, "ACLineSegment", "l", {{"ACLineSegment.r", c.r}, {"ACLineSegment.x", c.x}});
        else if (c.r)
            put(built, "ACLineSegment", "l", {{"ACLineSegment.r", c.r}});
        else
            put(built, "ACLineSegment", "l", {{"ACLineSegment.x", c.x}});
        EXPECT_EQ(ids_of(run(built), "quality:ACLineSegment.xrRatioTooLarge").size(), c.reported ? 1u : 0u)
            << (c.r ? c.r : "-") << " " << (c.x ? c.x : "-");
    }
    pelmost::CimDataset ds;
    put(ds, "ACLineSegment", "l", {{"ACLineSegment.r", "1"}, {"ACLineSegment.x", "52.345678"}});
    Violations vs = only(run(ds), "quality:ACLineSegment.xrRatioTooLarge");
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0], (Violation{"l", "quality:ACLineSegment.xrRatioTooLarge", "ACLineSegment", "ACLineSegment.x",
                                "ACLineSegment.x/ACLineSegment.r ratio (52.3457) exceeds the threshold of 50.",
                                "sh:Warning", "ACLineSegment x/r ratio too large", ""}));
}

TEST(QualityRules, DuplicateBaseVoltagesGroupByBits) {
    pelmost::CimDataset ds;
    put(ds, "BaseVoltage", "a1", {{"BaseVoltage.nominalVoltage", "110"}});
    put(ds, "BaseVoltage", "a2", {{"BaseVoltage.nominalVoltage", "110.0"}});
    put(ds, "BaseVoltage", "a3", {{"BaseVoltage.nominalVoltage", "110"}});
    put(ds, "BaseVoltage", "b1", {{"BaseVoltage.nominalVoltage", "220"}});
    put(ds, "BaseVoltage", "b2", {{"BaseVoltage.nominalVoltage", "220"}});
    put(ds, "BaseVoltage", "z1");
    put(ds, "BaseVoltage", "z2", {{"BaseVoltage.nominalVoltage", "0"}});
    put(ds, "BaseVoltage", "n1", {{"BaseVoltage.nominalVoltage", "-0"}});
    put(ds, "BaseVoltage", "u1", {{"BaseVoltage.nominalVoltage", "400"}});
    Violations vs = only(run(ds), "quality:BaseVoltage.duplicateNominalVoltage");
    std::vector<std::pair<std::string, std::string>> got;
    for (const Violation& v : vs) got.emplace_back(v.object_id, v.message);
    const std::string m110 = "BaseVoltage.nominalVoltage (110.0000 kV) is shared by 3 BaseVoltage instances.";
    const std::string m220 = "BaseVoltage.nominalVoltage (220.0000 kV) is shared by 2 BaseVoltage instances.";
    const std::string m0 = "BaseVoltage.nominalVoltage (0.0000 kV) is shared by 2 BaseVoltage instances.";
    EXPECT_THAT(got, UnorderedElementsAre(std::pair{std::string("a1"), m110}, std::pair{std::string("a2"), m110},
                                          std::pair{std::string("a3"), m110}, std::pair{std::string("b1"), m220},
                                          std::pair{std::string("b2"), m220}, std::pair{std::string("z1"), m0},
                                          std::pair{std::string("z2"), m0}));
}

TEST(QualityRules, TransformerEndsWithOneRatedVoltage) {
    pelmost::CimDataset ds;
    put(ds, "PowerTransformerEnd", "e1",
        {{"PowerTransformerEnd.PowerTransformer", "pt1"}, {"PowerTransformerEnd.ratedU", "110"}});
    put(ds, "PowerTransformerEnd", "e2",
        {{"PowerTransformerEnd.PowerTransformer", "#pt1"}, {"PowerTransformerEnd.ratedU", "110"}});
    put(ds, "PowerTransformerEnd", "e3",
        {{"PowerTransformerEnd.PowerTransformer", "pt2"}, {"PowerTransformerEnd.ratedU", "110"}});
    put(ds, "PowerTransformerEnd", "e4",
        {{"PowerTransformerEnd.PowerTransformer", "pt2"}, {"PowerTransformerEnd.ratedU", "20"}});
    put(ds, "PowerTransformerEnd", "e5",
        {{"PowerTransformerEnd.PowerTransformer", "pt3"}, {"PowerTransformerEnd.ratedU", "0"}});
    put(ds, "PowerTransformerEnd", "e6",
        {{"PowerTransformerEnd.PowerTransformer", "pt3"}, {"PowerTransformerEnd.ratedU", "0"}});
    put(ds, "PowerTransformerEnd", "e7",
        {{"PowerTransformerEnd.PowerTransformer", "pt4"}, {"PowerTransformerEnd.ratedU", "220"}});
    put(ds, "PowerTransformerEnd", "e7",
        {{"PowerTransformerEnd.PowerTransformer", "pt4"}, {"PowerTransformerEnd.ratedU", "220"}});
    put(ds, "PowerTransformerEnd", "e8", {{"PowerTransformerEnd.PowerTransformer", "pt5"}});
    put(ds, "PowerTransformerEnd", "e9",
        {{"PowerTransformerEnd.PowerTransformer", "pt5"}, {"PowerTransformerEnd.ratedU", "110"}});
    Violations vs = only(run(ds), "quality:PowerTransformer.endsSameNominalVoltage");
    EXPECT_THAT(ids_of(vs, "quality:PowerTransformer.endsSameNominalVoltage"), UnorderedElementsAre("pt1", "pt4"));
    for (const Violation& v : vs) {
        if (v.object_id == "pt1") {
            EXPECT_EQ(v.message,
                      "All PowerTransformerEnds have the same ratedU (110.0000 kV); no voltage transformation occurs.");
        }
    }
}

TEST(QualityRules, OpenEndedNodesAndDisconnectorsAcrossVoltageLevels) {
    pelmost::CimDataset ds;
    put(ds, "VoltageLevel", "vl1");
    put(ds, "VoltageLevel", "vl2");
    put(ds, "Bay", "bay");
    put(ds, "ConnectivityNode", "n1", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
    put(ds, "ConnectivityNode", "n2", {{"ConnectivityNode.ConnectivityNodeContainer", "#vl2"}});
    put(ds, "ConnectivityNode", "n3", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
    put(ds, "ConnectivityNode", "n4", {{"ConnectivityNode.ConnectivityNodeContainer", "bay"}});
    put(ds, "ConnectivityNode", "n5");
    put(ds, "Disconnector", "d1");  // vl1 - vl2
    put(ds, "Disconnector", "d2");  // vl1 - vl1
    put(ds, "Disconnector", "d3");  // vl1 - bay
    put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", "d1"}, {"Terminal.ConnectivityNode", "n1"}});
    put(ds, "Terminal", "t2", {{"Terminal.ConductingEquipment", "d1"}, {"Terminal.ConnectivityNode", "n2"}});
    put(ds, "Terminal", "t3", {{"Terminal.ConductingEquipment", "d2"}, {"Terminal.ConnectivityNode", "n1"}});
    put(ds, "Terminal", "t4", {{"Terminal.ConductingEquipment", "d2"}, {"Terminal.ConnectivityNode", "n3"}});
    put(ds, "Terminal", "t5", {{"Terminal.ConductingEquipment", "d3"}, {"Terminal.ConnectivityNode", "n3"}});
    put(ds, "Terminal", "t6", {{"Terminal.ConductingEquipment", "d3"}, {"Terminal.ConnectivityNode", "n4"}});
    put(ds, "Terminal", "t7", {{"Terminal.ConnectivityNode", "n5"}});
    put(ds, "Terminal", "t7", {{"Terminal.ConnectivityNode", "n5"}});  // listed twice: counts twice
    Violations vs = run(ds);
    // n1: t1, t3; n2: t2 only; n3: t4, t5; n4: t6 only; n5: t7 twice.
    EXPECT_THAT(ids_of(vs, "quality:ConnectivityNode.openEnded"), ElementsAre("n2", "n4"));
    EXPECT_THAT(ids_of(vs, "quality:Disconnector.crossVoltageLevel"), ElementsAre("d1"));
    EXPECT_EQ(rules::quality::check_disconnector_cross_voltage_level(ds).size(), 1u);
}

// A disconnector spans levels when two of its nodes' levels differ, whichever of its terminals
// they are on, a node without a level (or in another container) adding none.
TEST(QualityRules, DisconnectorsAcrossLevelsOfSeveralTerminals) {
    pelmost::CimDataset ds;
    put(ds, "VoltageLevel", "vl1");
    put(ds, "VoltageLevel", "vl2");
    put(ds, "Bay", "bay");
    put(ds, "ConnectivityNode", "a", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
    put(ds, "ConnectivityNode", "b", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
    put(ds, "ConnectivityNode", "c", {{"ConnectivityNode.ConnectivityNodeContainer", "#vl2"}});
    put(ds, "ConnectivityNode", "in_bay", {{"ConnectivityNode.ConnectivityNodeContainer", "bay"}});
    put(ds, "ConnectivityNode", "bare");
    const std::vector<std::pair<std::string, std::vector<std::string>>> disconnectors = {
        {"same_then_other", {"a", "b", "c"}},             // reported
        {"none_then_two", {"bare", "a", "in_bay", "c"}},  // reported
        {"one_level_thrice", {"a", "b", "a"}},
        {"one_level_and_none", {"a", "bare", "in_bay"}},
        {"one_terminal", {"c"}},
        {"unknown_node", {"a", "nowhere"}},
        {"other_class_node", {"a", "tn_in_vl2"}},  // a node that is no connectivity node has no level
    };
    put(ds, "TopologicalNode", "tn_in_vl2", {{"TopologicalNode.ConnectivityNodeContainer", "vl2"}});
    int t = 0;
    for (const auto& [mrid, nodes] : disconnectors) {
        put(ds, "Disconnector", mrid);
        for (const std::string& node : nodes) {
            put(ds, "Terminal", "t" + std::to_string(t++),
                {{"Terminal.ConductingEquipment", mrid}, {"Terminal.ConnectivityNode", node}});
        }
    }
    const Violations vs = rules::quality::check_disconnector_cross_voltage_level(ds);
    EXPECT_THAT(ids_of(vs, "quality:Disconnector.crossVoltageLevel"), ElementsAre("same_then_other", "none_then_two"));
    // The module's parts, whose walk parts gather for the rule's own part, report the same.
    Violations joined;
    for (const Check& part : rules::quality::parts()) append_findings(joined, part(ds));
    EXPECT_THAT(ids_of(joined, "quality:Disconnector.crossVoltageLevel"),
                ElementsAre("same_then_other", "none_then_two"));
}

TEST(QualityRules, ConformLoadAcrossContainers) {
    pelmost::CimDataset ds;
    put(ds, "ConnectivityNode", "n_v", {{"ConnectivityNode.ConnectivityNodeContainer", "V"}});
    put(ds, "ConnectivityNode", "n_b", {{"ConnectivityNode.ConnectivityNodeContainer", "B"}});
    put(ds, "ConnectivityNode", "n_b2", {{"ConnectivityNode.ConnectivityNodeContainer", "B2"}});
    put(ds, "ConformLoad", "same", {{"Equipment.EquipmentContainer", "V"}});
    put(ds, "ConformLoad", "cross", {{"Equipment.EquipmentContainer", "#V"}});
    put(ds, "ConformLoad", "nocontainer");
    put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", "same"}, {"Terminal.ConnectivityNode", "n_v"}});
    put(ds, "Terminal", "t2", {{"Terminal.ConductingEquipment", "cross"}, {"Terminal.ConnectivityNode", "n_b"}});
    put(ds, "Terminal", "t3", {{"Terminal.ConductingEquipment", "cross"}, {"Terminal.ConnectivityNode", "n_b2"}});
    put(ds, "Terminal", "t4", {{"Terminal.ConductingEquipment", "nocontainer"}, {"Terminal.ConnectivityNode", "n_b"}});
    EXPECT_THAT(ids_of(run(ds), "quality:ConformLoad.crossContainer"), ElementsAre("cross"));
}

TEST(QualityRules, TargetVoltageMismatch) {
    struct Case {
        std::string target;
        std::string multiplier;  // empty: none
        std::string mode;
        std::string message;  // empty: no finding
    };
    const std::string voltage = "RegulatingControlModeKind.voltage";
    const std::vector<Case> cases = {
        {"125", "", voltage,
         "RegulatingControl target voltage (125.0000 kV) deviates 13.6% from the nominal voltage (110.0000 kV) of the "
         "regulated node."},
        {"121", "UnitMultiplier.k", voltage,
         "RegulatingControl target voltage (121.0000 kV) deviates 10.0% from the nominal voltage (110.0000 kV) of the "
         "regulated node."},
        {"120.9", "", voltage, ""},
        {"0.125", "UnitMultiplier.M", voltage,
         "RegulatingControl target voltage (125.0000 kV) deviates 13.6% from the nominal voltage (110.0000 kV) of the "
         "regulated node."},
        {"110000000", "m", voltage,  // millivolts: 110 kV
         ""},
        {"125", "", "RegulatingControlModeKind.reactivePower", ""},
        {"0", "", voltage, ""},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        put(ds, "BaseVoltage", "bv", {{"BaseVoltage.nominalVoltage", "110"}});
        put(ds, "VoltageLevel", "vl", {{"VoltageLevel.BaseVoltage", "bv"}});
        put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.ConnectivityNodeContainer", "vl"}});
        put(ds, "Terminal", "t", {{"Terminal.ConnectivityNode", "cn"}});
        if (c.multiplier.empty()) {
            put(ds, "RegulatingControl", "rc",
                {{"RegulatingControl.mode", c.mode},
                 {"RegulatingControl.enabled", "true"},
                 {"RegulatingControl.Terminal", "#t"},
                 {"RegulatingControl.targetValue", c.target}});
        } else {
            put(ds, "RegulatingControl", "rc",
                {{"RegulatingControl.mode", c.mode},
                 {"RegulatingControl.enabled", "true"},
                 {"RegulatingControl.Terminal", "t"},
                 {"RegulatingControl.targetValue", c.target},
                 {"RegulatingControl.targetValueUnitMultiplier", c.multiplier}});
        }
        Violations vs = only(run(ds), "quality:RegulatingControl.targetVoltageMismatch");
        if (c.message.empty()) {
            EXPECT_THAT(vs, IsEmpty()) << c.target << c.multiplier;
        } else {
            ASSERT_EQ(vs.size(), 1u) << c.target << c.multiplier;
            EXPECT_EQ(vs[0].message, c.message);
            EXPECT_EQ(vs[0].name, "RegulatingControl target voltage mismatch");
        }
    }
}

TEST(QualityRules, TargetVoltageNeedsAVoltageLevelWithANominalVoltage) {
    for (bool in_bay : {true, false}) {
        pelmost::CimDataset ds;
        put(ds, "BaseVoltage", "bv");  // no nominal voltage: nominal 0, never reported
        put(ds, "VoltageLevel", "vl", {{"VoltageLevel.BaseVoltage", "bv"}});
        put(ds, "Bay", "bay");
        put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.ConnectivityNodeContainer", in_bay ? "bay" : "vl"}});
        put(ds, "Terminal", "t", {{"Terminal.ConnectivityNode", "cn"}});
        put(ds, "RegulatingControl", "rc",
            {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"},
             {"RegulatingControl.enabled", "true"},
             {"RegulatingControl.Terminal", "t"},
             {"RegulatingControl.targetValue", "400"}});
        EXPECT_THAT(ids_of(run(ds), "quality:RegulatingControl.targetVoltageMismatch"), IsEmpty());
    }
}

// Fixed-decimal texts round the exact binary value to nearest, ties to even.
TEST(QualityRules, FixedDecimalRoundingAtTies) {
    struct Case {
        const char* nominal;
        const char* expected;  // the text inside "BaseVoltage.nominalVoltage (... kV)"
    };
    const std::vector<Case> cases = {{"0.00005", "0.0001"},  // the double lies just above the tie
                                     {"2.00005", "2.0000"},  // the double lies just below the tie
                                     {"0.03125", "0.0312"},  // an exact binary tie: to even
                                     {"0.09375", "0.0938"},  // an exact binary tie: to even
                                     {"-2.5", "-2.5000"},   {"inf", "inf"}, {"NaN", "NaN"}};
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        put(ds, "BaseVoltage", "a", {{"BaseVoltage.nominalVoltage", c.nominal}});
        put(ds, "BaseVoltage", "b", {{"BaseVoltage.nominalVoltage", c.nominal}});
        Violations vs = only(run(ds), "quality:BaseVoltage.duplicateNominalVoltage");
        ASSERT_EQ(vs.size(), 2u) << c.nominal;
        EXPECT_EQ(vs[0].message, std::string("BaseVoltage.nominalVoltage (") + c.expected +
                                     " kV) is shared by 2 BaseVoltage instances.");
    }
}

TEST(QualityRules, BoundaryBaseVoltagesAgainstTheKnownSet) {
    pelmost::CimDataset ds;
    put(ds, "BaseVoltage", "known", {{"BaseVoltage.nominalVoltage", "380"}});
    put(ds, "BaseVoltage", "other", {{"BaseVoltage.nominalVoltage", "220"}});
    Violations vs = rules::quality::check_base_voltage_in_eqbd_impl(ds, {"known"});
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0], (Violation{"other", "eqbd2:EQBD2", "BaseVoltage", "rdf:type",
                                "BaseVoltage (220.0000 kV) is not defined in Boundary EQ.", "sh:Warning", "EQBD2",
                                "The BaseVoltage is not defined in Boundary EQ."}));
    EXPECT_EQ(rules::quality::check_base_voltage_in_eqbd_impl(ds, {}).size(), 2u);
}

}  // namespace
}  // namespace dravelin::rules_test
