// The common rules for solved models: angle reference, dangling references, state-variable
// agreement and completeness, regulating controls across islands.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using rule_cases::Finding;
using rule_cases::RuleCase;

// Runs the module's rules together, so the returned list mixes findings of different rules. A case
// that is about one rule therefore names it in rule_id beside this check. Cases without a rule_id
// have to account for everything the check returns.
Violations run(const pelmost::CimDataset& ds) { return rules::common_solved_mas::validate(ds); }

// The three cases pin down which machine counts as the highest priority: the smallest number above
// zero. With 3 and 2 it is 2, with 1, 2 and 1 it is both machines at 1, and with 0, -1 or no value
// at all it is none.
TEST(CommonSolvedRules, AngleReference) {
    constexpr std::string_view kRule = "sm456:Model-angleReference";
    const std::vector<rule_cases::RuleCase> cases = {
        {.name = "AngleReference: priorities 0, negative, absent, nothing even without islands",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // No terminal and no island is put in, so if 0, a negative number or a missing
                 // value counted as a priority, that machine would be reported as unconnected. The
                 // empty findings list shows that none of the three is a candidate.
                 put(ds, "SynchronousMachine", "m0", {{"SynchronousMachine.referencePriority", "0"}});
                 put(ds, "SynchronousMachine", "mneg", {{"SynchronousMachine.referencePriority", "-1"}});
                 put(ds, "SynchronousMachine", "mnone");
             },
         .runs = {{.check = run, .findings = {}, .rule_id = kRule}}},
        {.name = "AngleReference: two machines of the highest priority, one off the reference node",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // Machines a and b share priority 1 and c has 2, so c is never judged although it
                 // has no terminal. The tie itself gives one finding on the object "global", and
                 // each tied machine is then judged by itself: a passes and only b is reported.
                 put(ds, "SynchronousMachine", "a", {{"SynchronousMachine.referencePriority", "1"}});
                 put(ds, "SynchronousMachine", "c", {{"SynchronousMachine.referencePriority", "2"}});
                 put(ds, "SynchronousMachine", "b", {{"SynchronousMachine.referencePriority", "1"}});
                 // The island names its reference node as "#tnA" while terminal ta says "tnA".
                 // Machine a passes only if the two spellings are taken as the same node.
                 put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.AngleRefTopologicalNode", "#tnA"}});
                 // Island i2 lists tnB as an ordinary member and names no reference node. Being in
                 // an island is thus not enough for b, which has to sit on a node that some island
                 // names as its angle reference.
                 put(ds, "TopologicalIsland", "i2", {{"TopologicalIsland.TopologicalNodes", "tnB"}});
                 put(ds, "Terminal", "ta",
                     {{"Terminal.ConductingEquipment", "a"}, {"Terminal.TopologicalNode", "tnA"}});
                 put(ds, "Terminal", "tb",
                     {{"Terminal.ConductingEquipment", "b"}, {"Terminal.TopologicalNode", "tnB"}});
             },
         .runs = {{.check = run,
                   .findings = {rule_cases::whole(
                                    {"global", std::string(kRule), "SynchronousMachine", "referencePriority",
                                     "Multiple machines with highest SynchronousMachine.referencePriority found.",
                                     "sh:Violation", "C:456:SSH:NA:angleReference", ""}),
                                {.object_id = "b",
                                 .message = "The SynchronousMachine with highest priority is not connected to a "
                                            "TopologicalIsland.AngleRefTopologicalNode."}},
                   .rule_id = kRule}}},
        {.name = "AngleReference: 3 then 2, only the priority-2 machine is tested",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The larger number is put first, so neither listing order nor the largest value
                 // can pick the right machine by chance. Neither machine has a terminal, so
                 // testing both would give two findings instead of the one on "two". There is no
                 // tie and hence no "global" finding.
                 put(ds, "SynchronousMachine", "three", {{"SynchronousMachine.referencePriority", "3"}});
                 put(ds, "SynchronousMachine", "two", {{"SynchronousMachine.referencePriority", "2"}});
             },
         .runs = {{.check = run, .findings = {{.object_id = "two"}}, .rule_id = kRule}}},
    };
    rule_cases::expect_cases(cases);
}

// The machine of highest priority in calls that lack the equipment or the topology file: where no
// file of the call tells where the machine is connected, it is not said to be unconnected.
TEST(CommonSolvedRules, AngleReferenceOfAMachineThatNoFileOfTheCallPlaces) {
    // The equipment file ties terminal t to the machine but gives no node. The node comes from the
    // topology file, which describes the same id t, so the rule can place the machine only by
    // joining both descriptions of the terminal.
    const Build eq = [](pelmost::CimDataset& ds) {
        put(ds, "SynchronousMachine", "m");
        put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "m"}});
    };
    // This is the counterpart of eq: the equipment file describes the machine and gives it no
    // terminal. That is knowledge and not a gap, so the machine is reported even in a call that
    // has no topology file.
    const Build eq_without_terminal = [](pelmost::CimDataset& ds) { put(ds, "SynchronousMachine", "m"); };
    // The priority comes from this file alone. Each call in the table includes it, because without
    // a priority above zero there would be no machine to judge and an empty result would prove
    // nothing.
    const Build ssh = [](pelmost::CimDataset& ds) {
        put(ds, "SynchronousMachine", "m", {{"SynchronousMachine.referencePriority", "1"}});
    };
    const Build tp_on_reference = [](pelmost::CimDataset& ds) {
        put(ds, "Terminal", "t", {{"Terminal.TopologicalNode", "ref"}});
    };
    const Build tp_elsewhere = [](pelmost::CimDataset& ds) {
        put(ds, "Terminal", "t", {{"Terminal.TopologicalNode", "other"}});
    };
    const Build sv = [](pelmost::CimDataset& ds) {
        put(ds, "TopologicalIsland", "i", {{"TopologicalIsland.AngleRefTopologicalNode", "ref"}});
    };
    // Several machines of the highest priority off the reference node, each judged on its own
    // terminals: m1's are placed elsewhere, m2 has none, m3's no topology file places, m4 no
    // equipment file describes.
    const Build eq4 = [](pelmost::CimDataset& ds) {
        // m4 is left out on purpose, so no file says which terminals it has. m2 is described but
        // gets no terminal below, while m1 and m3 get one each. Terminal t1 refers to "#m1" with
        // the hash and t3 to "m3" without it.
        for (const char* m : {"m1", "m2", "m3"}) put(ds, "SynchronousMachine", m);
        put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", "#m1"}});
        put(ds, "Terminal", "t3", {{"Terminal.ConductingEquipment", "m3"}});
    };
    // All four machines get priority 1, so they tie. The tie accounts for the "global" finding,
    // and each machine is then judged separately, so that the silence on m3 and m4 does not depend
    // on what is known of m1 and m2.
    const Build ssh4 = [](pelmost::CimDataset& ds) {
        for (const char* m : {"m1", "m2", "m3", "m4"}) {
            put(ds, "SynchronousMachine", m, {{"SynchronousMachine.referencePriority", "1"}});
        }
    };
    // Only t1 is placed. Terminal t3 exists in the equipment file but has no node in any file of
    // the call, so m3 stays unknown even though a topology file is present.
    const Build tp4 = [](pelmost::CimDataset& ds) {
        put(ds, "Terminal", "t1", {{"Terminal.TopologicalNode", "other"}});
    };
    // Builds one case from the files of a call and the ids expected in the findings. The fixture
    // copies the list of files because it runs later, inside expect_cases, when the temporary list
    // passed as an argument is already gone. It replaces the whole dataset with what call_of
    // returns.
    const auto call = [](std::string name, const std::vector<File>& files, const std::vector<std::string>& reported) {
        return RuleCase{.name = std::move(name),
                        .fixture = [files](pelmost::CimDataset& ds) { ds = call_of(files); },
                        .runs = {{.check = run,
                                  .findings = rule_cases::findings_on(reported),
                                  .rule_id = "sm456:Model-angleReference"}}};
    };
    // Calls two and three report m because the files settle the question: its terminal is on
    // "other", or it has no terminal. Calls four and five stay silent because a link is unknown:
    // the topology file places t but nothing ties t to m, or t belongs to m but has no node. The
    // last call mixes these situations, giving "global", m1 and m2.
    const RuleCase cases[] = {
        call("on the reference node", {{"EQ", eq}, {"SSH", ssh}, {"TP", tp_on_reference}, {"SV", sv}}, {}),
        call("on another node", {{"EQ", eq}, {"SSH", ssh}, {"TP", tp_elsewhere}, {"SV", sv}}, {"m"}),
        call("no terminal in the equipment file", {{"EQ", eq_without_terminal}, {"SSH", ssh}, {"SV", sv}}, {"m"}),
        call("no equipment file", {{"SSH", ssh}, {"TP", tp_elsewhere}, {"SV", sv}}, {}),
        call("no topology file", {{"EQ", eq}, {"SSH", ssh}, {"SV", sv}}, {}),
        call("several machines of the highest priority", {{"EQ", eq4}, {"SSH", ssh4}, {"TP", tp4}, {"SV", sv}},
             {"global", "m1", "m2"}),
    };
    rule_cases::expect_cases(cases);
}

// Every reference is looked up, whatever its text looks like; enumeration values are told apart
// by the field's kind, and the members of the enumerations the schema lists as classes by their class.
TEST(CommonSolvedRules, DanglingReferences) {
    constexpr std::string_view kRule = "sm600:All-DanglingReferences";
    constexpr std::string_view kUuid = "urn:uuid:0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    // One row is one reference held by an object of class_name under key. The members are views,
    // which is fine here because the rows are filled from string literals and constants that
    // outlive them.
    struct Reference {
        std::string_view class_name, key, value;
        std::string_view reported;  // the reference key of the finding; empty: none
    };
    // Leading hashes are dropped before the lookup and in the reported text, so "#_zz" is reported
    // as "_zz". Nothing else is cut: "abc#" keeps its hash, and "other.xml#_a1" is dangling
    // although _a1 exists. Only existence counts and not the class of the target, as
    // Model.DependentOn is satisfied by kUuid, which is a Substation here.
    const std::vector<Reference> references = {
        {"VoltageLevel", "VoltageLevel.Substation", "_a1", ""},  // as the reader keeps "#_a1"
        {"VoltageLevel", "VoltageLevel.Substation", "#_a1", ""},
        {"VoltageLevel", "VoltageLevel.Substation", "_zz", "_zz"},  // as read from a file
        {"VoltageLevel", "VoltageLevel.Substation", "#_zz", "_zz"},
        {"VoltageLevel", "VoltageLevel.Substation", "plain-id", "plain-id"},
        {"VoltageLevel", "VoltageLevel.Substation", kUuid, ""},
        {"VoltageLevel", "VoltageLevel.Substation", "other.xml#_a1", "other.xml#_a1"},
        {"VoltageLevel", "VoltageLevel.Substation", "#", ""},  // no key at all
        {"Terminal", "Terminal.ConnectivityNode", "abc#", "abc#"},
        {"Terminal", "Terminal.ConnectivityNode", "Substation.x", "Substation.x"},  // a class that has objects
        {"Terminal", "Terminal.ConnectivityNode", "Nowhere.x", "Nowhere.x"},
        {"Terminal", "Terminal.phases", "PhaseCode.ABC", ""},  // an enumeration field, whatever its text
        {"Terminal", "Terminal.phases", "#_nothing", ""},
        {"Terminal", "Terminal.phases", "urn:uuid:ffffffff-0000-0000-0000-000000000000", ""},
        {"OperationalLimitType", "OperationalLimitType.kind", "LimitKind.patl", ""},
        {"StaticVarCompensator", "StaticVarCompensator.sVCControlMode", "SVCControlMode.reactivePower", ""},
        {"FullModel", "Model.DependentOn", kUuid, ""},
        {"FullModel", "Model.DependentOn", "urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66",
         "urn:uuid:2399cbd0-9a39-11e0-aa80-0800200c9a66"},
    };
    std::vector<RuleCase> cases;
    for (const Reference& c : references) {
        std::vector<Finding> findings;
        // An empty reported key leaves the findings list empty, which is itself an expectation:
        // the rule has to stay silent on that row.
        if (!c.reported.empty()) {
            // The expected finding is spelled out field by field. It sits on the object that holds
            // the reference, with that object's class and the reference's key as the property, and
            // the message quotes the key after its leading hash is gone.
            findings.push_back(
                rule_cases::whole({"holder", std::string(kRule), std::string(c.class_name), std::string(c.key),
                                   "Dangling reference to '" + std::string(c.reported) + "'.", "sh:Violation",
                                   "C:600:ALL:NA:FBOD4", ""}));
        }
        cases.push_back({.name = std::string(c.key) + " = " + std::string(c.value),
                         .fixture =
                             [c, kUuid](pelmost::CimDataset& ds) {
                                 // These two objects are the only valid targets. Having Substation
                                 // objects in the dataset also gives the "Substation.x" row its
                                 // point: a value that starts with the name of a populated class
                                 // is still looked up as a whole and found missing.
                                 put(ds, "Substation", "_a1");
                                 put(ds, "Substation", std::string(kUuid));
                                 put(ds, c.class_name, "holder", {{c.key, c.value}});
                             },
                         .runs = {{.check = run, .findings = std::move(findings), .rule_id = kRule}}});
    }
    cases.push_back({.name = "each dangling value of a list is its own finding, a repeated one too",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             // Only _n0 exists. The island then lists _n1, _n0 and "#_n1" under
                             // one repeated key, so the field holds three values. The first and
                             // third name the same missing node in two spellings, and both are
                             // reported with the same text, one finding per value and not one per
                             // missing object.
                             put(ds, "TopologicalNode", "_n0");
                             put(ds, "TopologicalIsland", "isl",
                                 {{"TopologicalIsland.TopologicalNodes", "_n1"},
                                  {"TopologicalIsland.TopologicalNodes", "_n0"},
                                  {"TopologicalIsland.TopologicalNodes", "#_n1"}});
                         },
                     .runs = {{.check = run,
                               .findings = rule_cases::findings_saying(
                                   {"Dangling reference to '_n1'.", "Dangling reference to '_n1'."}),
                               .rule_id = kRule}}});
    rule_cases::expect_cases(cases);
}

// A reference to an object of a model that the call leaves out is dangling in that call.
TEST(CommonSolvedRules, DanglingReferencesAcrossTheFilesOfACall) {
    // Both references point at objects that this file does not hold: the base voltage bv and the
    // connectivity node cn. Whether they dangle is decided by the other files of the call and not
    // by this file on its own.
    const Build eq = [](pelmost::CimDataset& ds) {
        put(ds, "ACLineSegment", "line", {{"ConductingEquipment.BaseVoltage", "bv"}});
        put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "line"}, {"Terminal.ConnectivityNode", "cn"}});
    };
    const Build boundary = [](pelmost::CimDataset& ds) {
        put(ds, "BaseVoltage", "bv");
        put(ds, "ConnectivityNode", "cn");
    };
    const Build boundary_without_node = [](pelmost::CimDataset& ds) { put(ds, "BaseVoltage", "bv"); };
    // The finding belongs to terminal t, which holds the reference, and not to the missing node.
    // The property is the reference field, which tells it apart from a finding about the
    // terminal's other reference.
    const Finding to_node = {
        .object_id = "t", .property = "Terminal.ConnectivityNode", .message = "Dangling reference to 'cn'."};
    const Finding to_voltage = {
        .object_id = "line", .property = "ConductingEquipment.BaseVoltage", .message = "Dangling reference to 'bv'."};
    // As in the angle reference test, the fixture keeps its own copy of the files, since it runs
    // only after this lambda has returned. The expected findings are passed ready-made here
    // because object, property and message all matter.
    const auto call = [](std::string name, const std::vector<File>& files, std::vector<Finding> findings) {
        return RuleCase{.name = std::move(name),
                        .fixture = [files](pelmost::CimDataset& ds) { ds = call_of(files); },
                        .runs = {{.check = run,
                                  .findings = std::move(findings),
                                  .rule_id = "sm600:All-DanglingReferences",
                                  .by_object = true}}};
    };
    // The same equipment file goes through three calls, so only the boundary content changes the
    // result: both targets present gives nothing, the node missing gives one finding, and no
    // boundary file gives two. In each call t's reference to "line" resolves inside the equipment
    // file and is never reported.
    const RuleCase cases[] = {
        call("with the boundary file", {{"EQ", eq}, {"EQBD", boundary}}, {}),
        call("with a boundary file without the node", {{"EQ", eq}, {"EQBD", boundary_without_node}}, {to_node}),
        call("without the boundary file", {{"EQ", eq}}, {to_voltage, to_node}),
    };
    rule_cases::expect_cases(cases);
}

TEST(CommonSolvedRules, TapStepPositionAgainstStep) {
    constexpr std::string_view kRule = "sm600:SvTapStep.position-SV__4";
    // Each row gives the fields of three objects: the tap changer tc, the solved step sv and the
    // control tcc. All three objects exist in every row, but tcc only matters when the tap
    // changer's fields name it.
    struct Step {
        Fields tap_changer;
        Fields sv;
        Fields control;
        std::string message;  // empty: no finding
    };
    // The first row gives neither a step nor a position and yields nothing. In the second the
    // missing step reads as 0, so position 2 differs. Position 2.5 against step 2 shows that the
    // comparison does not round. NaN differs from every number, so the last row is a mismatch and
    // is printed as NaN.
    const std::vector<Step> steps = {
        {{}, {{"SvTapStep.TapChanger", "tc"}}, {}, ""},
        {{},
         {{"SvTapStep.TapChanger", "#tc"}, {"SvTapStep.position", "2"}},
         {},
         "SvTapStep.position (2) is not the same as TapChanger.step (0) for non-regulating TapChanger."},
        {{{"TapChanger.step", "2"}, {"TapChanger.controlEnabled", "false"}},
         {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "2.5"}},
         {},
         "SvTapStep.position (2.5) is not the same as TapChanger.step (2) for non-regulating TapChanger."},
        // control enabled false: still tested
        {{{"TapChanger.step", "2"}, {"TapChanger.controlEnabled", "true"}, {"TapChanger.TapChangerControl", "tcc"}},
         {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "3"}},
         {{"RegulatingControl.enabled", "false"}},
         "SvTapStep.position (3) is not the same as TapChanger.step (2) for non-regulating TapChanger."},
        // control reference naming nothing: regulating
        {{{"TapChanger.step", "2"}, {"TapChanger.controlEnabled", "true"}, {"TapChanger.TapChangerControl", "nothing"}},
         {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "3"}},
         {},
         ""},
        {{{"TapChanger.step", "2"}},
         {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "NaN"}},
         {},
         "SvTapStep.position (NaN) is not the same as TapChanger.step (2) for non-regulating TapChanger."},
    };
    std::vector<RuleCase> cases;
    for (const Step& c : steps) {
        std::vector<Finding> findings;
        if (!c.message.empty()) {
            // The finding is placed on the tap changer and its step, not on the SvTapStep that
            // holds the solved position. The class is the concrete one of the object,
            // PhaseTapChangerSymmetrical, while the property keeps the name of the parent class,
            // TapChanger.step.
            findings.push_back(
                rule_cases::whole({"tc", std::string(kRule), "PhaseTapChangerSymmetrical", "TapChanger.step", c.message,
                                   "sh:Violation", "C:600:SV:SvTapStep.position:SV__4", ""}));
        }
        // The name is put together from the row's own fields, so a failing case shows its input
        // without an extra label in the table.
        cases.push_back({.name = name_of_fields("tap changer", c.tap_changer) + name_of_fields(", sv", c.sv) +
                                 name_of_fields(", control", c.control),
                         .fixture =
                             [c](pelmost::CimDataset& ds) {
                                 put(ds, "PhaseTapChangerSymmetrical", "tc", c.tap_changer);
                                 put(ds, "SvTapStep", "sv", c.sv);
                                 put(ds, "TapChangerControl", "tcc", c.control);
                             },
                         .runs = {{.check = run, .findings = std::move(findings), .rule_id = kRule}}});
    }
    rule_cases::expect_cases(cases);
}

TEST(CommonSolvedRules, ShuntSectionsAgainstSolvedSections) {
    constexpr std::string_view kRule = "sm600:SvShuntCompensatorSections.sections-SV__4";
    // One row varies what decides whether a compensator is compared at all: its solved status and
    // its control. The section counts stay fixed at 1 and 2 in the fixture, so they always differ,
    // and an empty findings list means the compensator was skipped and not that the values agreed.
    struct Shunt {
        std::string_view what;
        std::vector<std::string> in_service;  // the compensator's solved statuses, in order
        bool other_status;                    // a later status of other equipment, out of service
        std::string_view control;             // the control's enabled; empty: the compensator has none
        std::vector<Finding> findings;
    };
    // A finding with no field set asks only that the rule reports once. The first row checks class
    // and message in full, so the other rows need to show just whether the compensator is tested.
    const Finding reported = {};
    // The last status of the compensator decides: "true" followed by "false" means out of service
    // and no comparison. Having no status also means no comparison. A control whose enabled is
    // "false" leaves the compensator non-regulating, so it is compared, while "true" takes it out
    // of the rule.
    const std::vector<Shunt> shunts = {
        {"in service, one section against two",
         {"true"},
         false,
         "",
         {{.class_ = "LinearShuntCompensator",
           .message = "SvShuntCompensatorSections.sections (2) is not the same as ShuntCompensator.sections (1) for "
                      "non-regulating ShuntCompensator."}}},
        {"the later SvStatus says out of service", {"true", "false"}, false, "", {}},
        {"a later SvStatus of other equipment changes nothing", {"true"}, true, "", {reported}},
        {"no SvStatus at all", {}, false, "", {}},
        {"controlled through a disabled RegulatingControl: tested", {"true"}, false, "false", {reported}},
        {"regulating: not tested", {"true"}, false, "true", {}},
    };
    std::vector<RuleCase> cases;
    for (const Shunt& c : shunts) {
        // The fixture refers to the row by reference and runs only inside expect_cases. That works
        // because shunts is a local of the whole test and lives past that call, so it must not be
        // turned into a temporary or moved into the loop.
        cases.push_back({.name = std::string(c.what),
                         .fixture =
                             [&c](pelmost::CimDataset& ds) {
                                 Fields shunt = {{"ShuntCompensator.sections", "1"}};
                                 // The compensator's own controlEnabled is always "true" when it
                                 // has a control, so the result hangs on the control's enabled
                                 // alone. Without a control both fields are left out, and the
                                 // compensator counts as non-regulating.
                                 if (!c.control.empty()) {
                                     shunt.emplace_back("RegulatingCondEq.controlEnabled", "true");
                                     shunt.emplace_back("RegulatingCondEq.RegulatingControl", "rc");
                                 }
                                 put(ds, "LinearShuntCompensator", "sc", shunt);
                                 put(ds, "SvShuntCompensatorSections", "sv",
                                     {{"SvShuntCompensatorSections.ShuntCompensator", "sc"},
                                      {"SvShuntCompensatorSections.sections", "2"}});
                                 // The ids count up as st0, st1, so the listing order and the id
                                 // order of the statuses agree, and "later" means the same in
                                 // both. The statuses refer to "#sc" while the sections object
                                 // refers to "sc", which covers both spellings.
                                 int i = 0;
                                 for (const std::string& value : c.in_service) {
                                     put(ds, "SvStatus", "st" + std::to_string(i++),
                                         {{"SvStatus.ConductingEquipment", "#sc"}, {"SvStatus.inService", value}});
                                 }
                                 // This status comes after the compensator's own and says "false"
                                 // for other equipment. If the rule took the last status of the
                                 // dataset instead of the last one for this compensator, the
                                 // expected finding would vanish.
                                 if (c.other_status) {
                                     put(ds, "SvStatus", "st9",
                                         {{"SvStatus.ConductingEquipment", "other"}, {"SvStatus.inService", "false"}});
                                 }
                                 if (!c.control.empty()) {
                                     put(ds, "RegulatingControl", "rc", {{"RegulatingControl.enabled", c.control}});
                                 }
                             },
                         .runs = {{.check = run, .findings = c.findings, .rule_id = kRule}}});
    }
    rule_cases::expect_cases(cases);
}

// Solved tap position and section count against the steady-state step and sections of an
// equipment file's tap changer and compensator, in calls with and without a steady-state file. A
// value that no file of the call gives is unknown and is compared with nothing; a steady-state
// file that describes the equipment without the value gives 0.
TEST(CommonSolvedRules, SteadyStateValuesThatNoFileOfTheCallGives) {
    // The numbers in these names are the solved value and then the steady-state value, in the
    // order of the message. So tap_2_1 is a solved position of 2 against a step of 1, and
    // shunt_2_3 is 2 solved sections against 3.
    const std::string tap_2_0 =
        "SvTapStep.position (2) is not the same as TapChanger.step (0) for non-regulating TapChanger.";
    const std::string tap_2_1 =
        "SvTapStep.position (2) is not the same as TapChanger.step (1) for non-regulating TapChanger.";
    const std::string shunt_2_0 =
        "SvShuntCompensatorSections.sections (2) is not the same as ShuntCompensator.sections (0) for "
        "non-regulating ShuntCompensator.";
    const std::string shunt_2_3 =
        "SvShuntCompensatorSections.sections (2) is not the same as ShuntCompensator.sections (3) for "
        "non-regulating ShuntCompensator.";
    // One row is one call. The equipment and solved files are the same in all rows and are added
    // in the loop, so the steady-state file is the only thing that varies. An empty messages list
    // expects both rules to stay silent.
    struct Call {
        std::string_view what;
        Build ssh;  // the steady-state file; none: the call has none
        std::vector<std::string> messages;
    };
    // The solved values are always 2. Step 2 agrees, step 1 and 3 sections differ, and equipment
    // described without the value counts as 0 and differs too. With no file, or a file about
    // another object, there is nothing to compare. In the rows with controls, step 1 and 3
    // sections would differ, so the outcome shows only whether the equipment counts as regulating.
    const std::vector<Call> calls = {
        {"no steady-state file", nullptr, {}},
        {"steady-state file agrees",
         [](pelmost::CimDataset& ds) {
             put(ds, "RatioTapChanger", "tc", {{"TapChanger.step", "2"}});
             put(ds, "LinearShuntCompensator", "sc", {{"ShuntCompensator.sections", "2"}});
         },
         {}},
        {"steady-state file differs",
         [](pelmost::CimDataset& ds) {
             put(ds, "RatioTapChanger", "tc", {{"TapChanger.step", "1"}});
             put(ds, "LinearShuntCompensator", "sc", {{"ShuntCompensator.sections", "3"}});
         },
         {tap_2_1, shunt_2_3}},
        {"steady-state file describes both without the value",
         [](pelmost::CimDataset& ds) {
             put(ds, "RatioTapChanger", "tc", {{"TapChanger.controlEnabled", "false"}});
             put(ds, "LinearShuntCompensator", "sc", {{"RegulatingCondEq.controlEnabled", "false"}});
         },
         {tap_2_0, shunt_2_0}},
        {"steady-state file describes neither",
         [](pelmost::CimDataset& ds) {
             put(ds, "RegulatingControl", "other", {{"RegulatingControl.enabled", "true"}});
         },
         {}},
        // Controls that only the equipment file describes: whether they are enabled is unknown, so
        // whether the equipment regulates is too. A control the steady-state file describes
        // without enabled is not enabled.
        {"controls known only from the equipment file",
         [](pelmost::CimDataset& ds) {
             put(ds, "RatioTapChanger", "tc", {{"TapChanger.step", "1"}, {"TapChanger.controlEnabled", "true"}});
             put(ds, "LinearShuntCompensator", "sc",
                 {{"ShuntCompensator.sections", "3"}, {"RegulatingCondEq.controlEnabled", "true"}});
         },
         {}},
        {"controls the steady-state file describes without enabled",
         [](pelmost::CimDataset& ds) {
             put(ds, "RatioTapChanger", "tc", {{"TapChanger.step", "1"}, {"TapChanger.controlEnabled", "true"}});
             put(ds, "LinearShuntCompensator", "sc",
                 {{"ShuntCompensator.sections", "3"}, {"RegulatingCondEq.controlEnabled", "true"}});
             put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.targetValue", "1"}});
             put(ds, "RegulatingControl", "rc", {{"RegulatingControl.targetValue", "1"}});
         },
         {tap_2_1, shunt_2_3}},
    };
    // The references from the tap changer and the compensator to their controls stand only in this
    // file, and the controls are described without enabled. The steady-state builds never repeat
    // the references, so the rules have to join both files to learn which control belongs to which
    // equipment.
    const Build eq = [](pelmost::CimDataset& ds) {
        put(ds, "RatioTapChanger", "tc", {{"TapChanger.TapChangerControl", "tcc"}});
        put(ds, "TapChangerControl", "tcc");
        put(ds, "LinearShuntCompensator", "sc", {{"RegulatingCondEq.RegulatingControl", "rc"}});
        put(ds, "RegulatingControl", "rc");
    };
    // The status of sc is needed: a compensator that has no status saying it is in service is not
    // compared at all, and the expected shunt messages would then be missing. The tap changer
    // needs no such status.
    const Build sv = [](pelmost::CimDataset& ds) {
        put(ds, "SvTapStep", "svt", {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "2"}});
        put(ds, "SvShuntCompensatorSections", "svs",
            {{"SvShuntCompensatorSections.ShuntCompensator", "sc"}, {"SvShuntCompensatorSections.sections", "2"}});
        put(ds, "SvStatus", "st", {{"SvStatus.ConductingEquipment", "sc"}, {"SvStatus.inService", "true"}});
    };
    // The findings of both rules, in their order.
    const rule_cases::Check both = [](const pelmost::CimDataset& ds) {
        Violations out;
        // The list returned by run lives until the loop ends, so its elements can be moved out one
        // by one instead of being copied.
        for (Violation& v : run(ds)) {
            if (v.rule_id == "sm600:SvTapStep.position-SV__4" ||
                v.rule_id == "sm600:SvShuntCompensatorSections.sections-SV__4") {
                out.push_back(std::move(v));
            }
        }
        return out;
    };
    std::vector<RuleCase> cases;
    for (const Call& c : calls) {
        std::vector<File> files = {{"EQ", eq}};
        // An empty build stands for a call without that file and must not be added, as call_of
        // would then be given a file with nothing to fill it. A file that describes neither object
        // is a different case and has its own row.
        if (c.ssh) files.emplace_back("SSH", c.ssh);
        files.emplace_back("SV", sv);
        cases.push_back({.name = std::string(c.what),
                         .fixture = [files](pelmost::CimDataset& ds) { ds = call_of(files); },
                         .runs = {{.check = both, .findings = rule_cases::findings_saying(c.messages)}}});
    }
    rule_cases::expect_cases(cases);
}

// A small energized network: island i1 lists node n1; terminals put equipment on it.
pelmost::CimDataset energized_network() {
    // The island lists n1 but no TopologicalNode object is put in, and the terminals name the node
    // by id. Energized therefore means that a terminal's node id is listed by an island, and the
    // callers have to expect dangling references from this dataset.
    pelmost::CimDataset ds;
    put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.TopologicalNodes", "n1"}});
    put(ds, "SynchronousMachine", "sm");
    // The switch says that it is retained, while the breaker below does not give that field. This
    // is what separates the two in the SvSwitch rule, which reports sw and not br although both
    // are on the same node.
    put(ds, "Switch", "sw", {{"Switch.retained", "true"}, {"Equipment.inService", "true"}});
    put(ds, "Breaker", "br");
    put(ds, "LinearShuntCompensator", "sc");
    put(ds, "Terminal", "t_sm", {{"Terminal.ConductingEquipment", "sm"}, {"Terminal.TopologicalNode", "n1"}});
    put(ds, "Terminal", "t_sw", {{"Terminal.ConductingEquipment", "sw"}, {"Terminal.TopologicalNode", "n1"}});
    put(ds, "Terminal", "t_br", {{"Terminal.ConductingEquipment", "br"}, {"Terminal.TopologicalNode", "n1"}});
    put(ds, "Terminal", "t_sc", {{"Terminal.ConductingEquipment", "sc"}, {"Terminal.TopologicalNode", "n1"}});
    // Nothing in the dataset has the id "ghost", so this equipment is known only from its
    // terminal. It still counts as energized, and the status rule reports it with the general
    // class ConductingEquipment.
    put(ds, "Terminal", "t_x", {{"Terminal.ConductingEquipment", "ghost"}, {"Terminal.TopologicalNode", "n1"}});
    // The tap changer has no terminal of its own. Its node is found in steps: rtc names the end,
    // the end names terminal t_pt, and t_pt is on n1. Since t_pt names no equipment, it adds
    // nothing to the equipment that needs a status.
    put(ds, "RatioTapChanger", "rtc", {{"RatioTapChanger.TransformerEnd", "end"}});
    put(ds, "PowerTransformerEnd", "end", {{"TransformerEnd.Terminal", "t_pt"}});
    put(ds, "Terminal", "t_pt", {{"Terminal.TopologicalNode", "n1"}});
    return ds;
}

// A tap changer is energized through the Terminal its transformer end names, as referred to.
TEST(CommonSolvedRules, TapStepInstancesThroughTheEndsTerminal) {
    // One row varies a single link of the chain from the tap changer to the island, while the tap
    // changer, its end and the island stay the same.
    struct End {
        std::string_view end_terminal;  // the end's reference
        std::string_view object_class;  // what t_pt is
        std::string_view node;          // t_pt's node (n1 is in the island)
        bool reported;
    };
    std::vector<RuleCase> cases;
    // Only a chain that is whole up to n1 is reported. The "##t_pt" row shows that more than one
    // leading hash is dropped. A node that no island lists, a terminal of another class or a
    // terminal id that does not exist leaves the tap changer not energized, so no SvTapStep is
    // asked for.
    for (const End& c : {End{"t_pt", "Terminal", "n1", true}, End{"##t_pt", "Terminal", "n1", true},
                         End{"t_pt", "Terminal", "n9", false}, End{"t_pt", "DCTerminal", "n1", false},
                         End{"gone", "Terminal", "n1", false}}) {
        cases.push_back(
            {.name = std::string(c.end_terminal) + " " + std::string(c.object_class) + " " + std::string(c.node),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.TopologicalNodes", "n1"}});
                     put(ds, "RatioTapChanger", "rtc", {{"RatioTapChanger.TransformerEnd", "end"}});
                     put(ds, "PowerTransformerEnd", "end", {{"TransformerEnd.Terminal", c.end_terminal}});
                     // The DC terminal uses another field for its node but the same node id n1.
                     // The row thus has a complete chain by ids, and it is the class of t_pt that
                     // keeps the tap changer from counting as energized.
                     const std::string_view node_key =
                         c.object_class == "Terminal" ? "Terminal.TopologicalNode" : "DCBaseTerminal.DCTopologicalNode";
                     put(ds, c.object_class, "t_pt", {{node_key, c.node}});
                 },
             .runs = {{.check = run,
                       .findings = rule_cases::findings_on(c.reported ? std::vector<std::string>{"rtc"}
                                                                      : std::vector<std::string>{}),
                       .rule_id = "sm600:SvTapStep-SV__4"}}});
    }
    rule_cases::expect_cases(cases);
}

TEST(CommonSolvedRules, StateVariableInstancesForEnergizedObjects) {
    // The equipment without a status: every energized one, in mRID order; then those of the
    // listed classes, in the order of the classes.
    const auto status = [](std::string id, std::string class_name, bool short_form) {
        // Two different checks report under the same rule id, and they can be told apart only by
        // their message. The flag picks the wording, so an expected list can state which of the
        // two checks each finding comes from.
        return Finding{.object_id = std::move(id),
                       .class_ = std::move(class_name),
                       .message = short_form ? "SvStatus is not instantiated for energized ConductingEquipment."
                                             : "SvStatus is not instantiated for a ConductingEquipment connected to a "
                                               "TopologicalNode which is referenced by a TopologicalIsland."};
    };
    // In the short form the order br, ghost, sc, sm, sw is by mRID. The long form follows its list
    // of classes, so sm comes before br. It does not include sc, sw or ghost, so those appear once
    // while sm and br appear twice.
    const RuleCase cases[] = {
        {.name = "a small energized network without state variables",
         .fixture = [](pelmost::CimDataset& ds) { ds = energized_network(); },
         .runs = {{.check = run,
                   .findings = {{.object_id = "n1",
                                 .message = "SvVoltage is not instantiated for energized TopologicalNode part of "
                                            "island i1."}},
                   .rule_id = "sm600:SvVoltage-SV__4"},
                  {.check = run, .findings = rule_cases::findings_on({"sw"}), .rule_id = "sm600:SvSwitch-SV__4"},
                  {.check = run,
                   .findings = {status("br", "Breaker", true), status("ghost", "ConductingEquipment", true),
                                status("sc", "LinearShuntCompensator", true), status("sm", "SynchronousMachine", true),
                                status("sw", "Switch", true), status("sm", "SynchronousMachine", false),
                                status("br", "Breaker", false)},
                   .rule_id = "sm600:SvStatus-SV__4"},
                  {.check = run,
                   .findings = rule_cases::findings_on({"sc"}),
                   .rule_id = "sm600:SvShuntCompensatorSections-SV__4"},
                  {.check = run,
                   .findings = {{.object_id = "rtc", .class_ = "RatioTapChanger"}},
                   .rule_id = "sm600:SvTapStep-SV__4"}}},
    };
    rule_cases::expect_cases(cases);
}

// Enough equipment that the map of each one's nodes is built in several groups by parts of its
// own: the energized equipment without a status (some on two terminals, some on a node of no
// island, some with a status, some named by terminals alone) is reported by both status rules in
// their orders, whole and with the module's parts run at once on threads of their own.
TEST(CommonSolvedRules, StatusInstancesAtScaleWholeAndAsPartsAtOnce) {
    pelmost::CimDataset ds;
    put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.TopologicalNodes", "n1"}});
    std::vector<std::string> short_expected;  // group 5: mRID order
    std::vector<std::string> long_expected;   // group 6: the breakers in list order (here: as put)
    // 7919 and 3000 have no common factor, so the scrambled numbers take each value from 0 to 2999
    // exactly once but out of order: 0, 1919, 838 and so on. Ids are thus unique while the listing
    // order differs from the mRID order. The largest product is under 24 million and fits an int.
    for (int i = 0; i < 3000; ++i) {
        const int scrambled = (i * 7919) % 3000;
        // The text is "b" and five digits, so six characters and the closing zero fit well within
        // 16. The padding with zeros matters later, because it makes the text order of the ids
        // equal to their number order.
        char id[16];
        std::snprintf(id, sizeof id, "b%05d", scrambled);
        // Every thirteenth number has terminals but no Breaker object. Such an id can be expected
        // only from the short form, which works from the terminals, and not from the long form,
        // which goes through the objects of its classes.
        const bool ghost = scrambled % 13 == 0;  // named by its terminals alone
        if (!ghost) put(ds, "Breaker", id);
        const bool on_island = scrambled % 5 != 0;
        put(ds, "Terminal", std::string("t1_") + id,
            {{"Terminal.ConductingEquipment", id}, {"Terminal.TopologicalNode", on_island ? "n1" : "n2"}});
        // The second terminal is always on n1, so one energized terminal is enough whatever the
        // first one says. Number 15 has its first terminal on n2 and its second on n1 and is
        // energized; number 5 has only the one on n2 and is not.
        if (scrambled % 3 == 0) {
            put(ds, "Terminal", std::string("t2_") + id,
                {{"Terminal.ConductingEquipment", id}, {"Terminal.TopologicalNode", "n1"}});
        }
        // Repeats the rule on the test's own side: only numbers divisible by 5 and not by 3 are
        // off the island. Number 7 is energized but has a status, so it is expected nowhere; 26 is
        // a ghost and is expected in the short list alone; 1 is expected in both.
        const bool energized = on_island || scrambled % 3 == 0;
        const bool status = scrambled % 7 == 0;
        if (status) put(ds, "SvStatus", std::string("st_") + id, {{"SvStatus.ConductingEquipment", id}});
        if (energized && !status) {
            short_expected.push_back(id);
            if (!ghost) long_expected.push_back(id);
        }
    }
    // Only the short list is sorted, as that check reports by mRID. The long list keeps the order
    // in which the breakers were put in, so sorting it as well would make the comparison fail.
    std::sort(short_expected.begin(), short_expected.end());
    // Pulls the ids of one of the two status checks out of the full result. A finding with the
    // right rule id whose message is not the short one counts as long form, and the order of the
    // result is kept because both expected lists depend on it.
    const auto statuses = [](const Violations& vs, bool short_form) {
        std::vector<std::string> out;
        for (const Violation& v : vs) {
            if (v.rule_id != "sm600:SvStatus-SV__4") continue;
            if ((v.message == "SvStatus is not instantiated for energized ConductingEquipment.") == short_form) {
                out.push_back(v.object_id);
            }
        }
        return out;
    };
    const Violations whole = run(ds);
    EXPECT_EQ(statuses(whole, true), short_expected);
    EXPECT_EQ(statuses(whole, false), long_expected);

    // Compares complete lists and not just the status findings, so the parts run at once have to
    // give the same findings in the same order as the single run, the dangling references of the
    // ghosts included.
    EXPECT_EQ(parts_at_once(rules::common_solved_mas::parts(), ds), whole);
}

TEST(CommonSolvedRules, StateVariableInstancesPresentOrNotEnergized) {
    // The network names a node and an equipment that it does not hold, on purpose: only their
    // references are reported.
    const rule_cases::Check all_but_dangling = [](const pelmost::CimDataset& ds) {
        Violations out;
        for (Violation& v : run(ds)) {
            if (v.rule_id != "sm600:All-DanglingReferences") out.push_back(std::move(v));
        }
        return out;
    };
    const RuleCase cases[] = {
        {.name = "every state variable present",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 ds = energized_network();
                 put(ds, "SvVoltage", "v1", {{"SvVoltage.TopologicalNode", "#n1"}});
                 put(ds, "SvSwitch", "s1", {{"SvSwitch.Switch", "sw"}});
                 // The ghost needs a status too, although no object has that id. All statuses say
                 // "false" for inService, which shows that the rule asks for the status to exist
                 // and not for its value, and also keeps the section counts of sc from being
                 // compared.
                 for (std::string eq : {"sm", "sw", "br", "sc", "ghost"}) {
                     put(ds, "SvStatus", "st_" + eq,
                         {{"SvStatus.ConductingEquipment", eq}, {"SvStatus.inService", "false"}});
                 }
                 put(ds, "SvShuntCompensatorSections", "ss", {{"SvShuntCompensatorSections.ShuntCompensator", "sc"}});
                 put(ds, "SvTapStep", "ts", {{"SvTapStep.TapChanger", "rtc"}});
             },
         .runs = {{.check = all_but_dangling, .findings = {}}}},
        {.name = "no island",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 ds = energized_network();
                 // Removing the island leaves all terminals and their nodes in place, but no
                 // island lists n1 any more. Nothing is energized then, so no state variable is
                 // missing even though the dataset holds none.
                 ds.remove("i1");
             },
         .runs = {{.check = all_but_dangling, .findings = {}}}},
    };
    rule_cases::expect_cases(cases);
}

TEST(CommonSolvedRules, SamePointControlsAgreeOnTheirTarget) {
    // One row gives the targets of controls a, b and c in that order, and the ids that are
    // reported. The dataset lists the controls in another order, so the results show which one
    // serves as the measure.
    struct Targets {
        std::vector<std::string> targets;  // for controls a, b, c ("" = absent)
        std::vector<std::string> reported;
    };
    // The check is called directly and not through run, so the small datasets need not satisfy the
    // other rules of the module and no rule_id is needed to narrow the result.
    const rule_cases::Check check = rules::common_solved_mas::check_regulating_control_contradictory;
    std::vector<RuleCase> cases;
    // The first control by mRID, a, is the measure, and the others are compared with it. With 2,
    // 1, 1 both b and c are reported, although they agree with each other and outnumber a. A
    // missing target counts as 0 and agrees with "0". NaN on a differs from every number, so b and
    // c are both reported.
    for (const Targets& c : {Targets{{"1", "2", "1"}, {"b"}}, Targets{{"2", "1", "1"}, {"b", "c"}},
                             Targets{{"", "0", "0"}, {}}, Targets{{"NaN", "1", "1"}, {"b", "c"}}}) {
        std::vector<Finding> findings;
        for (const std::string& id : c.reported) {
            findings.push_back({.object_id = id,
                                .rule_id = "sm6002:RegulatingControl-samePoint",
                                .message = "Enabled RegulatingControl-s of the same type associated with the same "
                                           "TopologicalNode have different target values. RegulatingControl ID: " +
                                           id + "."});
        }
        cases.push_back({.name = joined(c.targets),
                         .fixture =
                             [c](pelmost::CimDataset& ds) {
                                 // The two arrays go together: ids[k] takes its target from
                                 // index[k], so c, put first, gets the third target, a the first
                                 // and b the second. Changing one array without the other would
                                 // give the controls each other's targets.
                                 const char* ids[] = {"c", "a", "b"};  // listing order differs from mRID order
                                 const int index[] = {2, 0, 1};
                                 for (int k = 0; k < 3; ++k) {
                                     const std::string& target = c.targets[index[k]];
                                     // When control c has a target it refers to "#t" while the
                                     // others say "t", so all three are compared only if both
                                     // spellings count as one terminal. The dataset has no
                                     // Terminal object t, so it is the shared reference that puts
                                     // the controls at the same point.
                                     Fields control = {
                                         {"RegulatingControl.enabled", "true"},
                                         {"RegulatingControl.Terminal", !target.empty() && k == 0 ? "#t" : "t"},
                                         {"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}};
                                     // An empty target leaves the field out altogether instead of
                                     // storing an empty text, which is what the row with the
                                     // absent target means to test.
                                     if (!target.empty()) control.emplace_back("RegulatingControl.targetValue", target);
                                     put(ds, "RegulatingControl", ids[k], control);
                                 }
                                 // This control shares the terminal and is enabled, but has
                                 // another mode and a target of 99 that no row uses. It is never
                                 // among the expected findings, so controls are compared only with
                                 // those of the same mode.
                                 put(ds, "RegulatingControl", "other_mode",
                                     {{"RegulatingControl.enabled", "true"},
                                      {"RegulatingControl.Terminal", "t"},
                                      {"RegulatingControl.mode", "RegulatingControlModeKind.reactivePower"},
                                      {"RegulatingControl.targetValue", "99"}});
                             },
                         .runs = {{.check = check, .findings = std::move(findings)}}});
    }
    rule_cases::expect_cases(cases);
}

TEST(CommonSolvedRules, ControlAndExecutingEquipmentInOneIsland) {
    const rule_cases::Check check = rules::common_solved_mas::check_regulating_control_same_island;
    // The message names the class and id of the equipment at fault, because the finding itself is
    // placed on the control. Two pieces of equipment on one control would otherwise give findings
    // that look the same.
    const std::string far =
        "The controlled point and the controlling equipment (SynchronousMachine far) are not "
        "located in the same TopologicalIsland.";
    const RuleCase cases[] = {
        {.name = "machines and a tap changer on the control's island, on another, on none",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The control's terminal is on n1 and so in i1. Every machine below and the tap
                 // changer name this same control, so one case shows side by side which of them is
                 // judged to be in another island.
                 put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.TopologicalNodes", "n1"}});
                 put(ds, "TopologicalIsland", "i2", {{"TopologicalIsland.TopologicalNodes", "n2"}});
                 put(ds, "Terminal", "t_ctrl", {{"Terminal.TopologicalNode", "n1"}});
                 put(ds, "RegulatingControl", "rc",
                     {{"RegulatingControl.enabled", "true"}, {"RegulatingControl.Terminal", "t_ctrl"}});
                 put(ds, "SynchronousMachine", "far", {{"RegulatingCondEq.RegulatingControl", "rc"}});
                 put(ds, "SynchronousMachine", "near", {{"RegulatingCondEq.RegulatingControl", "#rc"}});
                 // This machine has a terminal without a node, so it belongs to no island. It is
                 // not reported: equipment whose island is unknown does not count as being in a
                 // different one.
                 put(ds, "SynchronousMachine", "floating", {{"RegulatingCondEq.RegulatingControl", "rc"}});
                 // Machine far has one terminal in the control's island and one in i2. It is
                 // reported all the same, so a single terminal in the right island does not clear
                 // equipment that also reaches another one.
                 put(ds, "Terminal", "t_far1",
                     {{"Terminal.ConductingEquipment", "far"}, {"Terminal.TopologicalNode", "n1"}});
                 put(ds, "Terminal", "t_far2",
                     {{"Terminal.ConductingEquipment", "far"}, {"Terminal.TopologicalNode", "n2"}});
                 put(ds, "Terminal", "t_near",
                     {{"Terminal.ConductingEquipment", "near"}, {"Terminal.TopologicalNode", "n1"}});
                 put(ds, "Terminal", "t_float", {{"Terminal.ConductingEquipment", "floating"}});
                 // The tap changer names the same control through its own field, and its island
                 // comes from the terminal of its transformer end: end, t_end, n2, i2. That
                 // differs from i1 and gives the second finding, listed after the one for the
                 // machine.
                 put(ds, "PhaseTapChangerLinear", "ptc",
                     {{"TapChanger.TapChangerControl", "rc"}, {"PhaseTapChanger.TransformerEnd", "end"}});
                 put(ds, "PowerTransformerEnd", "end", {{"TransformerEnd.Terminal", "t_end"}});
                 put(ds, "Terminal", "t_end", {{"Terminal.TopologicalNode", "n2"}});
             },
         .runs = {{.check = check,
                   .findings = {rule_cases::whole({"rc", "sm6002:RegulatingControl-point", "RegulatingControl",
                                                   "rdf:type", far, "sh:Violation", "C:600:EQ:RegulatingControl:point",
                                                   ""}),
                                {.message = "The controlled point and the controlling equipment "
                                            "(PhaseTapChangerLinear ptc) are not located in the same "
                                            "TopologicalIsland."}}}}},
        // No machine at all: the terminals that the controls and the ends name, as referred to,
        // give the islands; a control whose terminal names no Terminal is not judged.
        {.name = "tap changers only",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "TopologicalIsland", "i1", {{"TopologicalIsland.TopologicalNodes", "n1"}});
                 put(ds, "TopologicalIsland", "i2", {{"TopologicalIsland.TopologicalNodes", "n2"}});
                 put(ds, "Terminal", "t_ctrl", {{"Terminal.TopologicalNode", "n1"}});
                 // This object exists but is not a Terminal. Control rc2 below names it as its
                 // terminal, so the reference resolves to something that cannot place the control
                 // in an island.
                 put(ds, "ConnectivityNode", "cn");
                 put(ds, "RegulatingControl", "rc1",
                     {{"RegulatingControl.enabled", "true"}, {"RegulatingControl.Terminal", "#t_ctrl"}});
                 put(ds, "RegulatingControl", "rc2",
                     {{"RegulatingControl.enabled", "true"}, {"RegulatingControl.Terminal", "cn"}});
                 put(ds, "RatioTapChanger", "tc1",
                     {{"TapChanger.TapChangerControl", "rc1"}, {"RatioTapChanger.TransformerEnd", "end"}});
                 // Tap changer tc2 uses the same end as tc1, so both are in i2. The only
                 // difference is the control: rc1 is known to be in i1, so tc1 is reported, while
                 // rc2 has no island to compare with and tc2 is left alone.
                 put(ds, "RatioTapChanger", "tc2",
                     {{"TapChanger.TapChangerControl", "rc2"}, {"RatioTapChanger.TransformerEnd", "end"}});
                 put(ds, "PowerTransformerEnd", "end", {{"TransformerEnd.Terminal", "##t_end"}});
                 put(ds, "Terminal", "t_end", {{"Terminal.TopologicalNode", "n2"}});
             },
         .runs = {{.check = check,
                   .findings = rule_cases::findings_saying(
                       {"The controlled point and the controlling equipment (RatioTapChanger tc1) are not located in "
                        "the same TopologicalIsland."})}}},
    };
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
