// The modelling quality rules.
#include <string>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using rule_cases::Finding;
using rule_cases::findings_on;
using rule_cases::RuleCase;

// Runs the module's rules together, so the result mixes their findings. A run that also sets
// rule_id compares the findings of that one rule; without rule_id the expected list must account
// for the complete result, and a stray finding of another rule fails the case.
Violations run(const pelmost::CimDataset& ds) { return rules::quality::validate(ds); }

// These rules look at which classes occur in the dataset, not at single objects. No run here sets
// rule_id, so each case also pins which of the presence rules stay silent. A machine or a shunt
// calls for a control, while a line or a transformer calls for a shunt.
TEST(QualityRules, DatasetWidePresenceRules) {
    const auto lines = [](pelmost::CimDataset& ds) { put(ds, "ACLineSegment", "l1"); };
    const RuleCase cases[] = {
        {.name = "transformers, machines and a control, without tap changer controls or shunts",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "PowerTransformer", "pt");
                 put(ds, "SynchronousMachine", "sm");
                 // The RegulatingControl is enough for the control rule, which the machine would
                 // otherwise set off, but it does not count as a TapChangerControl. That leaves
                 // the transformer finding and, as no shunt exists, the shunt finding.
                 put(ds, "RegulatingControl", "rc");
             },
         .runs = {{.check = run,
                   .findings = {rule_cases::whole({"global", "quality:PowerTransformer.noTapChangerControl",
                                                   "PowerTransformer", "RegulatingControl",
                                                   "No TapChangerControls are found. None of the PowerTransformers "
                                                   "are used for voltage regulation.",
                                                   "sh:Warning", "No TapChangerControls found", ""}),
                                {.rule_id = "quality:ShuntCompensator.notFound"}}}}},
        {.name = "a machine and a tap changer control",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "SynchronousMachine", "sm");
                 // A TapChangerControl counts as a control too: the same machine without it, in
                 // the next case, is reported. No shunt finding is expected in either case, as a
                 // machine alone does not call for one.
                 put(ds, "TapChangerControl", "tcc");
             },
         .runs = {{.check = run, .findings = {}}}},
        {.name = "machines only",
         .fixture = [](pelmost::CimDataset& ds) { put(ds, "SynchronousMachine", "sm"); },
         .runs = {{.check = run, .findings = {{.rule_id = "quality:RegulatingControl.noRegulatingControl"}}}}},
        {.name = "lines only",
         .fixture = lines,
         .runs = {{.check = run, .findings = {{.rule_id = "quality:ShuntCompensator.notFound"}}}}},
        // The shunt silences the shunt rule; the control rule now wants a control.
        {.name = "lines and a shunt",
         .fixture =
             [lines](pelmost::CimDataset& ds) {
                 lines(ds);
                 // The nonlinear kind is enough to count as a shunt. Lines alone give no control
                 // finding, as the case before shows, so it is the shunt that brings it up.
                 put(ds, "NonlinearShuntCompensator", "sc");
             },
         .runs = {{.check = run, .findings = {{.rule_id = "quality:RegulatingControl.noRegulatingControl"}}}}},
    };
    rule_cases::expect_cases(cases);
}

// Checks how references between objects are resolved when a rule asks whether something belongs to
// a container or an area. The first two cases put their objects into one dataset, and the later
// ones build it from separate files, because the control area rule depends on which kind of file
// is there.
TEST(QualityRules, ContainersAndControlAreas) {
    std::vector<RuleCase> cases = {
        {.name = "substations and control areas, each referenced its own way or not at all",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "Substation", "s1");  // referenced by a VoltageLevel through "#"
                 put(ds, "Substation", "s2");  // container of a node
                 put(ds, "Substation", "s3");  // referenced only by a full IRI
                 put(ds, "Substation", "s4");
                 // Findings follow the listed objects, not the distinct ids, so the repeated s4 is
                 // expected twice in the result. Collapsing duplicates before the check would lose
                 // one of them.
                 put(ds, "Substation", "s4");  // listed twice
                 put(ds, "VoltageLevel", "vl1", {{"VoltageLevel.Substation", "#s1"}});
                 // Leading "#" marks are dropped before ids are compared, but an IRI is not cut
                 // down to its fragment. This text therefore does not match s3, and s3 is reported
                 // although a level names it.
                 put(ds, "VoltageLevel", "vl2", {{"VoltageLevel.Substation", "http://example.org/model#s3"}});
                 // A node placed directly in a substation is enough to keep s2 quiet, with no
                 // VoltageLevel involved.
                 put(ds, "ConnectivityNode", "cn1", {{"ConnectivityNode.ConnectivityNodeContainer", "s2"}});
                 put(ds, "ControlArea", "ca1");
                 put(ds, "ControlArea", "ca2");
                 put(ds, "ControlArea", "ca3");
                 put(ds, "TieFlow", "tf", {{"TieFlow.ControlArea", "ca1"}});
                 // Both marks have to go for this to match ca2; dropping just one would leave
                 // "#ca2" and add ca2 to the findings. With tf naming ca1 and this unit naming
                 // ca2, only ca3 has no child.
                 put(ds, "ControlAreaGeneratingUnit", "cagu", {{"ControlAreaGeneratingUnit.ControlArea", "##ca2"}});
             },
         .runs = {{.check = run,
                   .findings = findings_on({"s3", "s4", "s4"}),
                   .rule_id = "quality:Substation.noVoltageLevel"},
                  {.check = run, .findings = findings_on({"ca3"}), .rule_id = "quality:ControlArea.noChildren"}}},
        {.name = "conform loads in their own container, across containers, without one",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "ConnectivityNode", "n_v", {{"ConnectivityNode.ConnectivityNodeContainer", "V"}});
                 put(ds, "ConnectivityNode", "n_b", {{"ConnectivityNode.ConnectivityNodeContainer", "B"}});
                 put(ds, "ConnectivityNode", "n_b2", {{"ConnectivityNode.ConnectivityNodeContainer", "B2"}});
                 // The load and its node n_v are both in V, so t1 gives no finding. The rule
                 // compares the container of the load with that of the node its terminal connects
                 // to.
                 put(ds, "ConformLoad", "same", {{"Equipment.EquipmentContainer", "V"}});
                 // Both terminals of this load lead out of V, t2 to B and t3 to B2, yet a single
                 // finding is expected. The rule reports the load once, not once for each terminal
                 // that crosses.
                 put(ds, "ConformLoad", "cross", {{"Equipment.EquipmentContainer", "#V"}});
                 // Without a container of its own the load has nothing to compare with B, so t4
                 // leads to no finding. A missing container is not treated as a different one.
                 put(ds, "ConformLoad", "nocontainer");
                 put(ds, "Terminal", "t1",
                     {{"Terminal.ConductingEquipment", "same"}, {"Terminal.ConnectivityNode", "n_v"}});
                 put(ds, "Terminal", "t2",
                     {{"Terminal.ConductingEquipment", "cross"}, {"Terminal.ConnectivityNode", "n_b"}});
                 put(ds, "Terminal", "t3",
                     {{"Terminal.ConductingEquipment", "cross"}, {"Terminal.ConnectivityNode", "n_b2"}});
                 put(ds, "Terminal", "t4",
                     {{"Terminal.ConductingEquipment", "nocontainer"}, {"Terminal.ConnectivityNode", "n_b"}});
             },
         .runs = {{.check = run, .findings = findings_on({"cross"}), .rule_id = "quality:ConformLoad.crossContainer"}}},
    };
    // Units and tie flows are equipment objects: an area that only a steady-state file describes
    // may have them in an equipment file the call lacks, and is not said to have none.
    const Build area = [](pelmost::CimDataset& ds) { put(ds, "ControlArea", "ca"); };
    // The unit names the area, so the same equipment file that is reported without it must now
    // pass.
    const Build area_with_unit = [](pelmost::CimDataset& ds) {
        put(ds, "ControlArea", "ca");
        put(ds, "ControlAreaGeneratingUnit", "u", {{"ControlAreaGeneratingUnit.ControlArea", "ca"}});
    };
    // The same area id as in the equipment file, carrying just a steady-state value. Together with
    // that file it must not hide the missing children, and alone it must not cause a finding.
    const Build interchange = [](pelmost::CimDataset& ds) {
        put(ds, "ControlArea", "ca", {{"ControlArea.netInterchange", "10"}});
    };
    // Makes a case whose dataset comes from a list of files, each a profile name with the function
    // that fills it. The fixture keeps its own copy of the list, because the list passed in is a
    // temporary that is gone before expect_cases runs the fixture. It assigns the result of
    // call_of to ds instead of adding objects to it.
    const auto call = [](std::string name, const std::vector<File>& files, bool reported) {
        return RuleCase{.name = std::move(name),
                        .fixture = [files](pelmost::CimDataset& ds) { ds = call_of(files); },
                        .runs = {{.check = run,
                                  .findings = reported ? findings_on({"ca"}) : std::vector<Finding>{},
                                  .rule_id = "quality:ControlArea.noChildren"}}};
    };
    cases.push_back(call("equipment file without children", {{"EQ", area}}, true));
    cases.push_back(
        call("equipment and steady-state files without children", {{"EQ", area}, {"SSH", interchange}}, true));
    cases.push_back(call("equipment file with a unit", {{"EQ", area_with_unit}, {"SSH", interchange}}, false));
    cases.push_back(call("steady-state file alone", {{"SSH", interchange}}, false));
    rule_cases::expect_cases(cases);
}

// The rule applies only once the dataset holds a location. A model with none gives no findings,
// while a single Location makes the remaining lines count as incomplete.
TEST(QualityRules, LineLocations) {
    const auto lines = [](pelmost::CimDataset& ds) {
        put(ds, "ACLineSegment", "a");
        put(ds, "DCLineSegment", "d");
        // The DC line stands between the two AC lines here, while the expected list names b before
        // d.
        put(ds, "ACLineSegment", "b");
    };
    const RuleCase cases[] = {
        {.name = "no location at all",
         .fixture = lines,
         .runs = {{.check = run, .findings = {}, .rule_id = "quality:Conductor.noLocation"}}},
        {.name = "a location for one line",
         .fixture =
             [lines](pelmost::CimDataset& ds) {
                 lines(ds);
                 // The reference resolves to a, which drops out of the findings. The same object
                 // also switches the rule on for b and d, which were silent in the case before.
                 put(ds, "Location", "loc", {{"Location.PowerSystemResources", "#a"}});
             },
         .runs = {{.check = run,
                   .findings = {{.object_id = "b", .class_ = "ACLineSegment"},
                                rule_cases::whole({"d", "quality:Conductor.noLocation", "DCLineSegment", "Location",
                                                   "No Location is associated with this DCLineSegment.", "sh:Warning",
                                                   "No Location for DCLineSegment", ""})},
                   .rule_id = "quality:Conductor.noLocation"}}},
    };
    rule_cases::expect_cases(cases);
}

// Checks the limit of 50 on x divided by r, along with the inputs that give no usable ratio. The
// first loop only counts findings; the last case pins the full texts.
TEST(QualityRules, XrRatio) {
    constexpr std::string_view kRule = "quality:ACLineSegment.xrRatioTooLarge";
    struct Ratio {
        // An empty text makes the fixture leave the field out, so these cases test a missing
        // attribute and not one with an empty value.
        std::string_view r, x;  // empty: not given
        bool reported;
    };
    std::vector<RuleCase> cases;
    // The limit itself is allowed: 1.0 / 0.02 is 50 and passes, while 5.1 / 0.1 is about 51 and is
    // reported. The sign counts, so -60 / -1 gives 60 and is reported but 60 / -1 gives -60 and is
    // not. An r of zero, a missing value and NaN give no finding; dividing 5 by zero would
    // otherwise yield infinity, which is above the limit.
    for (const Ratio& c :
         {Ratio{"0.02", "1.0", false}, Ratio{"0.1", "5.1", true}, Ratio{"", "5", false}, Ratio{"0", "5", false},
          Ratio{"1", "", false}, Ratio{"-1", "-60", true}, Ratio{"-1", "60", false}, Ratio{"NaN", "1", false}}) {
        // The fixture captures c by copy, since it runs after the loop has ended. The views inside
        // it stay valid because they point to string literals.
        cases.push_back(
            {.name = "r " + std::string(c.r) + ", x " + std::string(c.x),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     Fields fields;
                     if (!c.r.empty()) fields.emplace_back("ACLineSegment.r", c.r);
                     if (!c.x.empty()) fields.emplace_back("ACLineSegment.x", c.x);
                     put(ds, "ACLineSegment", "l", fields);
                 },
             .runs = {{.check = run, .findings = rule_cases::findings_counted(c.reported ? 1 : 0), .rule_id = kRule}}});
    }
    cases.push_back(
        {.name = "the texts of a ratio finding",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // With r at 1 the ratio equals x, and the message shows 52.345678 shortened to
                 // 52.3457.
                 put(ds, "ACLineSegment", "l", {{"ACLineSegment.r", "1"}, {"ACLineSegment.x", "52.345678"}});
             },
         .runs = {{.check = run,
                   .findings = {rule_cases::whole(
                       {"l", std::string(kRule), "ACLineSegment", "ACLineSegment.x",
                        "ACLineSegment.x/ACLineSegment.r ratio (52.3457) exceeds the threshold of 50.", "sh:Warning",
                        "ACLineSegment x/r ratio too large", ""})},
                   .rule_id = kRule}}});
    rule_cases::expect_cases(cases);
}

// Base voltages are grouped by the bit pattern of the parsed number, neither by its text nor by
// numeric equality. Each member of a group of two or more gets its own finding, with the size of
// the group in the message.
TEST(QualityRules, DuplicateBaseVoltagesGroupByBits) {
    constexpr std::string_view kRule = "quality:BaseVoltage.duplicateNominalVoltage";
    // Builds the finding expected for one member of a group. kv is the number as the message
    // prints it, with four decimals, and count is the size of the group including this member.
    const auto shared = [](std::string id, std::string_view kv, int count) {
        return Finding{.object_id = std::move(id),
                       .message = "BaseVoltage.nominalVoltage (" + std::string(kv) + " kV) is shared by " +
                                  std::to_string(count) + " BaseVoltage instances."};
    };
    std::vector<RuleCase> cases = {
        {.name = "equal values of other texts, an absent value beside 0, -0 apart from 0",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "BaseVoltage", "a1", {{"BaseVoltage.nominalVoltage", "110"}});
                 // Parses to the same number as "110", so a1, a2 and a3 form one group and each
                 // message says 3. Grouping by text would leave this one out and report 2.
                 put(ds, "BaseVoltage", "a2", {{"BaseVoltage.nominalVoltage", "110.0"}});
                 put(ds, "BaseVoltage", "a3", {{"BaseVoltage.nominalVoltage", "110"}});
                 put(ds, "BaseVoltage", "b1", {{"BaseVoltage.nominalVoltage", "220"}});
                 put(ds, "BaseVoltage", "b2", {{"BaseVoltage.nominalVoltage", "220"}});
                 // The missing value is read as 0 and pairs up with z2, which gives both a finding
                 // showing 0.0000 kV.
                 put(ds, "BaseVoltage", "z1");
                 put(ds, "BaseVoltage", "z2", {{"BaseVoltage.nominalVoltage", "0"}});
                 // Numerically equal to 0 but with the sign bit set, so it stays out of the group
                 // of z1 and z2, whose count remains 2, and is not reported itself.
                 put(ds, "BaseVoltage", "n1", {{"BaseVoltage.nominalVoltage", "-0"}});
                 put(ds, "BaseVoltage", "u1", {{"BaseVoltage.nominalVoltage", "400"}});
             },
         .runs = {{.check = run,
                   .findings = {shared("a1", "110.0000", 3), shared("a2", "110.0000", 3), shared("a3", "110.0000", 3),
                                shared("b1", "220.0000", 2), shared("b2", "220.0000", 2), shared("z1", "0.0000", 2),
                                shared("z2", "0.0000", 2)},
                   .rule_id = kRule,
                   .by_object = true}}},
    };
    // Fixed-decimal texts round the exact binary value to nearest, ties to even.
    struct Rounding {
        std::string_view nominal;
        std::string_view shown;
    };
    for (const Rounding& c : {Rounding{"0.00005", "0.0001"},  // the double lies just above the tie
                              Rounding{"2.00005", "2.0000"},  // the double lies just below the tie
                              Rounding{"0.03125", "0.0312"},  // an exact binary tie: to even
                              Rounding{"0.09375", "0.0938"},  // an exact binary tie: to even
                              Rounding{"-2.5", "-2.5000"}, Rounding{"inf", "inf"}, Rounding{"NaN", "NaN"}}) {
        Finding first = shared("", c.shown, 2);
        // An empty id would still be a value to match, so it is cleared to leave the object open.
        // The first expected finding then pins the message, and the blank one beside it only
        // requires that a second finding exists.
        first.object_id.reset();
        cases.push_back({.name = "two of " + std::string(c.nominal),
                         .fixture =
                             [c](pelmost::CimDataset& ds) {
                                 put(ds, "BaseVoltage", "a", {{"BaseVoltage.nominalVoltage", c.nominal}});
                                 put(ds, "BaseVoltage", "b", {{"BaseVoltage.nominalVoltage", c.nominal}});
                             },
                         .runs = {{.check = run, .findings = {first, {}}, .rule_id = kRule}}});
    }
    rule_cases::expect_cases(cases);
}

// A transformer is reported when it has at least two ends and their rated voltages agree and are
// not 0. Five transformers share one dataset, and the findings must name just pt1 and pt4.
TEST(QualityRules, TransformerEndsWithOneRatedVoltage) {
    const RuleCase cases[] = {
        {.name = "ends of one rated voltage, of two, of 0, an end listed twice, an end without one",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // Adds one end. An empty rated_u leaves the attribute out, which is how e8 comes
                 // to have no rated voltage.
                 const auto end = [&ds](const std::string& id, std::string_view pt, std::string_view rated_u) {
                     Fields fields = {{"PowerTransformerEnd.PowerTransformer", pt}};
                     if (!rated_u.empty()) fields.emplace_back("PowerTransformerEnd.ratedU", rated_u);
                     put(ds, "PowerTransformerEnd", id, fields);
                 };
                 end("e1", "pt1", "110");
                 // The marked reference must resolve to pt1. Otherwise e1 and e2 would fall into
                 // separate groups of one end each, and pt1 would not be reported.
                 end("e2", "#pt1", "110");
                 end("e3", "pt2", "110");
                 end("e4", "pt2", "20");
                 end("e5", "pt3", "0");
                 // Two ends at 0 agree in value but are not reported, so a zero rating does not
                 // count as a shared voltage.
                 end("e6", "pt3", "0");
                 end("e7", "pt4", "220");
                 // The repeated end counts as a second one, so pt4 has two ends at 220 and is
                 // reported.
                 end("e7", "pt4", "220");
                 end("e8", "pt5", "");
                 // The end without a rated voltage neither matches 110 nor is skipped in a way
                 // that would let e9 alone set off a finding.
                 end("e9", "pt5", "110");
             },
         .runs = {{.check = run,
                   .findings = {{.object_id = "pt1",
                                 .message = "All PowerTransformerEnds have the same ratedU (110.0000 kV); no voltage "
                                            "transformation occurs."},
                                {.object_id = "pt4"}},
                   .rule_id = "quality:PowerTransformer.endsSameNominalVoltage",
                   .by_object = true}}},
    };
    rule_cases::expect_cases(cases);
}

TEST(QualityRules, OpenEndedNodesAndDisconnectorsAcrossVoltageLevels) {
    // The disconnector rule called directly, without the rest of the module. The cases use it
    // beside the full run to show that both routes report the same disconnectors.
    const rule_cases::Check disconnectors = rules::quality::check_disconnector_cross_voltage_level;
    // The module's parts, whose walk parts gather for the rule's own part, in turn.
    const rule_cases::Check parts = [](const pelmost::CimDataset& ds) {
        Violations joined;
        for (const Check& part : rules::quality::parts()) append_findings(joined, part(ds));
        return joined;
    };
    const RuleCase cases[] = {
        {.name = "nodes of one terminal, of two, of one listed twice; disconnectors within and across levels",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "VoltageLevel", "vl1");
                 put(ds, "VoltageLevel", "vl2");
                 put(ds, "Bay", "bay");
                 put(ds, "ConnectivityNode", "n1", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
                 // Has to resolve to vl2 for d1 to span two levels; its other node, n1, is in vl1.
                 put(ds, "ConnectivityNode", "n2", {{"ConnectivityNode.ConnectivityNodeContainer", "#vl2"}});
                 put(ds, "ConnectivityNode", "n3", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
                 // A bay is not a voltage level, so n4 adds none and d3, between n3 and n4, is not
                 // reported. The node rule does not look at the container and reports n4 for its
                 // single terminal.
                 put(ds, "ConnectivityNode", "n4", {{"ConnectivityNode.ConnectivityNodeContainer", "bay"}});
                 put(ds, "ConnectivityNode", "n5");
                 put(ds, "Disconnector", "d1");  // vl1 - vl2
                 put(ds, "Disconnector", "d2");  // vl1 - vl1
                 put(ds, "Disconnector", "d3");  // vl1 - bay
                 put(ds, "Terminal", "t1",
                     {{"Terminal.ConductingEquipment", "d1"}, {"Terminal.ConnectivityNode", "n1"}});
                 put(ds, "Terminal", "t2",
                     {{"Terminal.ConductingEquipment", "d1"}, {"Terminal.ConnectivityNode", "n2"}});
                 put(ds, "Terminal", "t3",
                     {{"Terminal.ConductingEquipment", "d2"}, {"Terminal.ConnectivityNode", "n1"}});
                 put(ds, "Terminal", "t4",
                     {{"Terminal.ConductingEquipment", "d2"}, {"Terminal.ConnectivityNode", "n3"}});
                 put(ds, "Terminal", "t5",
                     {{"Terminal.ConductingEquipment", "d3"}, {"Terminal.ConnectivityNode", "n3"}});
                 put(ds, "Terminal", "t6",
                     {{"Terminal.ConductingEquipment", "d3"}, {"Terminal.ConnectivityNode", "n4"}});
                 put(ds, "Terminal", "t7", {{"Terminal.ConnectivityNode", "n5"}});
                 put(ds, "Terminal", "t7", {{"Terminal.ConnectivityNode", "n5"}});  // listed twice: counts twice
             },
         // n1: t1, t3; n2: t2 only; n3: t4, t5; n4: t6 only; n5: t7 twice.
         .runs = {{.check = run,
                   .findings = findings_on({"n2", "n4"}),
                   .rule_id = "quality:ConnectivityNode.openEnded"},
                  {.check = run, .findings = findings_on({"d1"}), .rule_id = "quality:Disconnector.crossVoltageLevel"},
                  {.check = disconnectors, .findings = {{}}}}},
        // A disconnector spans levels when two of its nodes' levels differ, whichever of its
        // terminals they are on, a node without a level (or in another container) adding none.
        {.name = "disconnectors of several terminals",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "VoltageLevel", "vl1");
                 put(ds, "VoltageLevel", "vl2");
                 put(ds, "Bay", "bay");
                 put(ds, "ConnectivityNode", "a", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
                 put(ds, "ConnectivityNode", "b", {{"ConnectivityNode.ConnectivityNodeContainer", "vl1"}});
                 put(ds, "ConnectivityNode", "c", {{"ConnectivityNode.ConnectivityNodeContainer", "#vl2"}});
                 put(ds, "ConnectivityNode", "in_bay", {{"ConnectivityNode.ConnectivityNodeContainer", "bay"}});
                 put(ds, "ConnectivityNode", "bare");
                 // Each disconnector with the nodes of its terminals, in the order they are added.
                 // In same_then_other the first two nodes agree on vl1 and only the third is in
                 // vl2, so comparing just the first two would miss it. In none_then_two the levels
                 // come second and fourth, with nodes that add none before and between them.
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
                 // Runs on across the disconnectors, so the 18 terminals get the distinct ids t0
                 // to t17. Restarting it for each one would list the same terminal id several
                 // times with different connections.
                 int t = 0;
                 for (const auto& [mrid, nodes] : disconnectors) {
                     put(ds, "Disconnector", mrid);
                     for (const std::string& node : nodes) {
                         put(ds, "Terminal", "t" + std::to_string(t++),
                             {{"Terminal.ConductingEquipment", mrid}, {"Terminal.ConnectivityNode", node}});
                     }
                 }
             },
         .runs = {{.check = disconnectors,
                   .findings = findings_on({"same_then_other", "none_then_two"}),
                   .rule_id = "quality:Disconnector.crossVoltageLevel"},
                  {.check = parts,
                   .findings = findings_on({"same_then_other", "none_then_two"}),
                   .rule_id = "quality:Disconnector.crossVoltageLevel"}}},
    };
    rule_cases::expect_cases(cases);
}

// Compares a control's target voltage with the nominal voltage found by following its terminal to
// the node, the voltage level and the base voltage. Targets are brought to kilovolts first, and a
// deviation of 10% or more is reported.
TEST(QualityRules, TargetVoltageMismatch) {
    constexpr std::string_view kRule = "quality:RegulatingControl.targetVoltageMismatch";
    // One target with its unit and mode, and the message expected for it. An empty message turns
    // into an empty list of findings, so the rule must then stay silent.
    struct Target {
        std::string_view target;
        std::string_view multiplier;  // empty: none
        std::string_view mode;
        std::string message;  // empty: no finding
    };
    const std::string_view voltage = "RegulatingControlModeKind.voltage";
    // Against 110 kV, 125 is off by 15 / 110, shown as 13.6%. 121 is off by exactly 10% and is
    // reported, while 120.9 is off by about 9.9% and is not. Without a multiplier the value is
    // taken as kilovolts; 0.125 with M becomes 125 kV. The short "m" must be understood too, or
    // 110000000 would be far off. A target of 0 is not reported, though it differs by 100%.
    const std::vector<Target> targets = {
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
    std::vector<RuleCase> cases;
    for (const Target& c : targets) {
        std::vector<Finding> findings;
        if (!c.message.empty()) {
            findings.push_back({.message = c.message, .name = "RegulatingControl target voltage mismatch"});
        }
        cases.push_back(
            {.name = std::string(c.target) + " " + std::string(c.multiplier) + " " + std::string(c.mode),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "BaseVoltage", "bv", {{"BaseVoltage.nominalVoltage", "110"}});
                     put(ds, "VoltageLevel", "vl", {{"VoltageLevel.BaseVoltage", "bv"}});
                     put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.ConnectivityNodeContainer", "vl"}});
                     put(ds, "Terminal", "t", {{"Terminal.ConnectivityNode", "cn"}});
                     // The terminal is written as "#t" in the rows without a multiplier and as "t"
                     // in the others. Both forms occur in rows that expect a finding, so a
                     // reference that failed to resolve would show up.
                     Fields control = {{"RegulatingControl.mode", c.mode},
                                       {"RegulatingControl.enabled", "true"},
                                       {"RegulatingControl.Terminal", c.multiplier.empty() ? "#t" : "t"},
                                       {"RegulatingControl.targetValue", c.target}};
                     if (!c.multiplier.empty()) {
                         control.emplace_back("RegulatingControl.targetValueUnitMultiplier", c.multiplier);
                     }
                     put(ds, "RegulatingControl", "rc", control);
                 },
             .runs = {{.check = run, .findings = std::move(findings), .rule_id = kRule}}});
    }
    // The node needs a voltage level with a nominal voltage: a base voltage without one is
    // nominal 0, never reported, and so is a node in a bay.
    for (const bool in_bay : {true, false}) {
        cases.push_back({.name = in_bay ? "a node in a bay" : "a level whose base voltage has no nominal voltage",
                         .fixture =
                             [in_bay](pelmost::CimDataset& ds) {
                                 // No nominal voltage is set, so the deviation would have to be
                                 // divided by 0. Nothing may be reported, even for a target of
                                 // 400.
                                 put(ds, "BaseVoltage", "bv");
                                 put(ds, "VoltageLevel", "vl", {{"VoltageLevel.BaseVoltage", "bv"}});
                                 put(ds, "Bay", "bay");
                                 // The container is the only difference between the two cases. The
                                 // bay has no link to vl, so the search for a nominal voltage ends
                                 // there; the other case reaches bv and finds no value.
                                 put(ds, "ConnectivityNode", "cn",
                                     {{"ConnectivityNode.ConnectivityNodeContainer", in_bay ? "bay" : "vl"}});
                                 put(ds, "Terminal", "t", {{"Terminal.ConnectivityNode", "cn"}});
                                 put(ds, "RegulatingControl", "rc",
                                     {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"},
                                      {"RegulatingControl.enabled", "true"},
                                      {"RegulatingControl.Terminal", "t"},
                                      {"RegulatingControl.targetValue", "400"}});
                             },
                         .runs = {{.check = run, .findings = {}, .rule_id = kRule}}});
    }
    rule_cases::expect_cases(cases);
}

// Calls the check directly with a given set of known base voltages, so the outcome does not depend
// on where such a set comes from. The two runs use the same dataset and differ only in that set.
TEST(QualityRules, BoundaryBaseVoltagesAgainstTheKnownSet) {
    const RuleCase cases[] = {
        {.name = "a base voltage the boundary set knows and one it does not",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "BaseVoltage", "known", {{"BaseVoltage.nominalVoltage", "380"}});
                 put(ds, "BaseVoltage", "other", {{"BaseVoltage.nominalVoltage", "220"}});
             },
         .runs = {{.check =
                       [](const pelmost::CimDataset& ds) {
                           // The set holds ids, not voltages: "known" matches the id of the 380 kV
                           // object, which leaves the 220 kV one as the single finding.
                           return rules::quality::check_base_voltage_in_eqbd_impl(ds, {"known"});
                       },
                   .findings = {rule_cases::whole({"other", "eqbd2:EQBD2", "BaseVoltage", "rdf:type",
                                                   "BaseVoltage (220.0000 kV) is not defined in Boundary EQ.",
                                                   "sh:Warning", "EQBD2",
                                                   "The BaseVoltage is not defined in Boundary EQ."})}},
                  {.check =
                       [](const pelmost::CimDataset& ds) {
                           // An empty set does not switch the check off. Nothing is known then, so
                           // both base voltages are reported.
                           return rules::quality::check_base_voltage_in_eqbd_impl(ds, {});
                       },
                   .findings = {{}, {}}}}},
    };
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
