// The per-profile rule modules of the topology, state-variables, short-circuit, operation and
// diagram-layout profiles.
#include <array>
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
using rule_cases::findings_of;
using rule_cases::findings_on;
using rule_cases::findings_saying;
using rule_cases::RuleCase;
using ::testing::IsEmpty;

// ----- topology, not solved ---------------------------------------------------------------------

Violations tp(const pelmost::CimDataset& ds) { return rules::topology_not_solved_mas::validate(ds); }

// Terminals t0, t1, ... on one node, with the given phases ("" = absent), in listing order.
void put_terminals_on_node(pelmost::CimDataset& ds, const std::vector<std::string>& phases) {
    // The position in the list becomes the id, t0, t1 and so on, and sets the order in which the
    // terminals are put into the dataset. The phase messages name terminals by these ids, so
    // reordering a list changes the expected text.
    for (std::size_t i = 0; i < phases.size(); ++i) {
        // Even terminals refer to the node as tn and odd ones as ##tn. The two forms must be read
        // as one node: a rule comparing the raw texts would see t0 and t1 on different nodes, and
        // the inconsistent pairs below would yield no finding.
        std::string node = i % 2 == 0 ? "tn" : "##tn";
        // An empty text here means that the property is left out of the object altogether.
        // EmptyPhasesReadAsAbsent writes the empty value itself and compares its findings with
        // those from this form.
        if (phases[i].empty())
            put(ds, "Terminal", "t" + std::to_string(i), {{"Terminal.TopologicalNode", node}});
        else
            put(ds, "Terminal", "t" + std::to_string(i),
                {{"Terminal.TopologicalNode", node}, {"Terminal.phases", phases[i]}});
    }
}

// Returns a filled dataset for tests that call tp directly, whereas the case tables pass
// put_terminals_on_node as a fixture. No TopologicalNode object is created: tn exists merely as
// the target of the terminals' references, which is enough for the consistency rule to report on
// it.
pelmost::CimDataset terminals_on_node(const std::vector<std::string>& phases) {
    pelmost::CimDataset ds;
    put_terminals_on_node(ds, phases);
    return ds;
}

// The listing order of the terminals matters to this rule. N followed by an absent code is a
// conflict, while an absent code followed by N is not, so both orders stand in the table as
// separate rows.
TEST(TopologyRules, PhaseConsistency) {
    struct Phases {
        std::vector<std::string> phases;
        std::string message;  // empty: no finding
    };
    // A node gets one finding, for the first pair that conflicts. With N, ABC, ABC the message
    // names t0 and t1 and nothing is said of t2; with an absent code, N, ABC it names t1 and t2.
    // ABC and ABCN conflict in either order, yet AB and BC pass, so the rule is not a plain
    // comparison for equality.
    const std::vector<Phases> phases = {
        {{"PhaseCode.N", ""},
         "The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.N, Terminal t1 code: ."},
        {{"", "PhaseCode.N"}, ""},
        {{"PhaseCode.ABC", "PhaseCode.ABCN"},
         "The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.ABC, Terminal t1 code: PhaseCode.ABCN."},
        {{"PhaseCode.ABCN", "PhaseCode.ABC"},
         "The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.ABCN, Terminal t1 code: PhaseCode.ABC."},
        {{"PhaseCode.ABC", ""}, ""},
        {{"PhaseCode.AB", "PhaseCode.BC"}, ""},
        {{"", "PhaseCode.N", "PhaseCode.ABC"},
         "The phase codes for the connected terminals are not consistent. Terminal t1 code: PhaseCode.N, Terminal t2 code: PhaseCode.ABC."},
        {{"PhaseCode.N", "PhaseCode.ABC", "PhaseCode.ABC"},
         "The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.N, Terminal t1 code: PhaseCode.ABC."},
        {{"PhaseCode.N"}, ""},
    };
    std::vector<RuleCase> cases;
    for (const Phases& c : phases) {
        std::vector<Finding> findings;
        // A row without a message leaves the list of findings empty, which states that the module
        // must stay silent on that dataset. The finding is on tn, the node's id without the ##
        // that the odd terminals carry.
        if (!c.message.empty()) {
            findings.push_back(rule_cases::whole({"tn", "tpn301:Terminal.phases-consistencyTopologicalNode",
                                                  "TopologicalNode", "Terminal.phases", c.message, "sh:Violation",
                                                  "C:301:TP:Terminal.phases:consistencyTopologicalNode", ""}));
        }
        // The fixture keeps its own copy of the phases, since it runs in expect_cases, after this
        // loop has ended.
        cases.push_back({.name = joined(c.phases),
                         .fixture = [p = c.phases](pelmost::CimDataset& ds) { put_terminals_on_node(ds, p); },
                         .runs = {{.check = tp, .findings = std::move(findings)}}});
    }
    rule_cases::expect_cases(cases);
}

// A phases value that is present but empty reads as an absent one: the same findings, with the
// same message, for every pair.
TEST(TopologyRules, EmptyPhasesReadAsAbsent) {
    // Each row needs at least two entries: the loop looks up t1 in the dataset and the failure
    // text reads phases[1]. The rows put the empty value first, last and in the middle because the
    // rule depends on the order.
    const std::vector<std::vector<std::string>> cases = {
        {"PhaseCode.ABC", ""},
        {"PhaseCode.N", ""},
        {"PhaseCode.ABCN", ""},
        {"", "PhaseCode.N"},
        {"", "PhaseCode.ABC"},
        {"", ""},
        {"PhaseCode.ABC", "", "PhaseCode.N"},
    };
    for (const std::vector<std::string>& phases : cases) {
        // This dataset is filled by hand because put_terminals_on_node would drop the empty
        // values. The terminals all refer to the node as tn here, so the two datasets also differ
        // in the form of the odd terminals' references, which must not change the findings either.
        pelmost::CimDataset present;
        for (std::size_t i = 0; i < phases.size(); ++i) {
            put(present, "Terminal", "t" + std::to_string(i),
                {{"Terminal.TopologicalNode", "tn"}, {"Terminal.phases", phases[i]}});
        }
        // Makes sure that the second terminal really is in the dataset. Several rows expect no
        // finding, and a dataset without its terminals would meet that expectation for the wrong
        // reason.
        ASSERT_NE(present.find_element("t1"), nullptr);
        const Violations absent_findings = tp(terminals_on_node(phases));
        // Whole lists are compared, so the order and the texts of the findings count as well as
        // their number.
        EXPECT_EQ(tp(present), absent_findings) << phases[0] << "," << phases[1];
    }
    // The comparison above would also hold if both forms gave the same unwanted findings. This
    // pins one of the rows to a known result: ABC followed by an absent code is consistent.
    EXPECT_THAT(tp(terminals_on_node({"PhaseCode.ABC", ""})), IsEmpty());
}

// A finding needs three things at once: retained is stated as true, both terminals lead to a node,
// and that node is the same. The rows that expect nothing each take away one of these.
TEST(TopologyRules, RetainedSwitchOnOneNode) {
    // A switch sw with terminal 1 on node n1 (which connectivity node cn is on) and terminal 2 as
    // given: on its own node, through a connectivity node, through a missing one, on another node.
    struct Switch {
        std::string_view switch_class;
        std::string_view retained;  // "" = not given
        std::string_view second_equipment, second_key, second_node;
        bool reported;
    };
    // The single check is run here instead of the module's validate, so the rows are judged on
    // this rule alone. The numbering case further down goes through tp and so covers the way from
    // validate to this check.
    const rule_cases::Check check = rules::topology_not_solved_mas::check_switch_same_topological_node;
    std::vector<RuleCase> cases;
    // In the Breaker row the second terminal names no topological node itself: it leads to cn, and
    // cn leads to #n1, which is the n1 of the first terminal, so the switch is reported. In the
    // Fuse row the connectivity node does not exist, no second node is found, and nothing is
    // reported. A switch that does not state retained is treated like one with false.
    for (const Switch& c : {Switch{"Breaker", "true", "sw", "Terminal.ConnectivityNode", "cn", true},
                            Switch{"Switch", "true", "#sw", "Terminal.TopologicalNode", "n1", true},
                            Switch{"Switch", "false", "#sw", "Terminal.TopologicalNode", "n1", false},
                            Switch{"Switch", "", "#sw", "Terminal.TopologicalNode", "n1", false},
                            Switch{"Fuse", "true", "sw", "Terminal.ConnectivityNode", "gone", false},
                            Switch{"Cut", "true", "sw", "Terminal.TopologicalNode", "n2", false}}) {
        std::vector<Finding> findings;
        if (c.reported) {
            findings.push_back(
                rule_cases::whole({"sw", "tpn456:Switch-sameTopologicalNode", std::string(c.switch_class), "retained",
                                   "Terminals of retained Switch connect to the same TopologicalNode.", "sh:Violation",
                                   "C:456:TP:Terminal:switch", ""}));
        }
        cases.push_back({.name = std::string(c.switch_class) + " retained " + std::string(c.retained) + ", " +
                                 std::string(c.second_key) + " " + std::string(c.second_node),
                         .fixture =
                             [c](pelmost::CimDataset& ds) {
                                 // Leaving the property out is a different case from writing
                                 // false, so the row without a value puts the bare object.
                                 if (c.retained.empty())
                                     put(ds, c.switch_class, "sw");
                                 else
                                     put(ds, c.switch_class, "sw", {{"Switch.retained", c.retained}});
                                 put(ds, "Terminal", "t1",
                                     {{"Terminal.ConductingEquipment", "sw"},
                                      {"ACDCTerminal.sequenceNumber", "1"},
                                      {"Terminal.TopologicalNode", "n1"}});
                                 // The connectivity node refers to #n1 while terminal t1 refers to
                                 // n1. The Breaker row is found only if both are reduced to the
                                 // same id.
                                 put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.TopologicalNode", "#n1"}});
                                 // The second terminal's link is written under the key the row
                                 // gives, so the same code builds a terminal with a direct
                                 // topological node and one that has just a connectivity node.
                                 put(ds, "Terminal", "t2",
                                     {{"Terminal.ConductingEquipment", c.second_equipment},
                                      {"ACDCTerminal.sequenceNumber", "2"},
                                      {c.second_key, c.second_node}});
                             },
                         .runs = {{.check = check, .findings = std::move(findings)}}});
    }
    cases.push_back({.name = "terminals numbered 1, 2, 2: the later 2 decides; 3 is ignored",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             // The two terminals numbered 2 lie on different nodes, which tells
                             // which one counts. Terminal c, the later one, is on n1 like terminal
                             // a, hence one finding; had b on n2 decided, there would be none.
                             // Terminal d on n9 carries the number 3 and takes no part. As the
                             // whole module runs, the count of one also means that no other
                             // topology rule fires on this data.
                             put(ds, "Disconnector", "sw", {{"Switch.retained", "true"}});
                             for (const auto& [id, number, node] : std::vector<std::array<std::string_view, 3>>{
                                      {"a", "1", "n1"}, {"b", "2", "n2"}, {"c", "2", "n1"}, {"d", "3", "n9"}}) {
                                 put(ds, "Terminal", std::string(id),
                                     {{"Terminal.ConductingEquipment", "sw"},
                                      {"ACDCTerminal.sequenceNumber", number},
                                      {"Terminal.TopologicalNode", node}});
                             }
                         },
                     .runs = {{.check = tp, .findings = rule_cases::findings_counted(1)}}});
    rule_cases::expect_cases(cases);
}

// A terminal is reported when some control refers to it and no topological node can be reached
// from it, either directly or through its connectivity node. One finding belongs to the terminal,
// not to the control that refers to it.
TEST(TopologyRules, RegulatedTerminalWithoutNode) {
    constexpr std::string_view kRule = "tpn600:Terminal-EXCH8TopologicalNode";
    const RuleCase cases[] = {
        {.name = "regulated terminals: a missing node, none, one through a node, its own, one not in the data",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // This terminal does name a connectivity node, but that node is not in the
                 // dataset, so the way to a topological node breaks off and the terminal is
                 // reported like one with no link at all.
                 put(ds, "RegulatingControl", "rc1", {{"RegulatingControl.Terminal", "#t_missing_cn"}});
                 put(ds, "RegulatingControl", "rc2", {{"RegulatingControl.Terminal", "t_no_cn"}});
                 // The second control that refers to t_no_cn, after rc2. The expected list still
                 // holds t_no_cn once, so a terminal must not be reported again for each control.
                 put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.Terminal", "t_no_cn"}});
                 // The counterpart to t_missing_cn: the connectivity node exists and leads to n,
                 // so the terminal passes. The node n itself is not put in the dataset, so a
                 // reference to it is enough.
                 put(ds, "TapChangerControl", "tcc2", {{"RegulatingControl.Terminal", "t_via_cn"}});
                 put(ds, "RegulatingControl", "rc3", {{"RegulatingControl.Terminal", "t_own"}});
                 // A control may regulate a terminal that the dataset does not hold. There is then
                 // no object to report on, and the reference is passed over.
                 put(ds, "RegulatingControl", "rc4", {{"RegulatingControl.Terminal", "not_in_dataset"}});
                 put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.TopologicalNode", "n"}});
                 put(ds, "Terminal", "t_missing_cn", {{"Terminal.ConnectivityNode", "gone"}});
                 put(ds, "Terminal", "t_no_cn");
                 put(ds, "Terminal", "t_via_cn", {{"Terminal.ConnectivityNode", "cn"}});
                 // The property is present with an empty value. The expected list does not name
                 // t_own, so for this rule the presence of the property is what counts, unlike the
                 // phases, where empty reads as absent.
                 put(ds, "Terminal", "t_own", {{"Terminal.TopologicalNode", ""}});
                 // Has no node either, but no control refers to it, so it must stay out of the
                 // findings. It guards against a rule that looks at terminals without looking at
                 // the controls.
                 put(ds, "Terminal", "t_unregulated");
             },
         .runs = {{.check = tp,
                   .findings = {{.object_id = "t_missing_cn",
                                 .rule_id = std::string(kRule),
                                 .message = "The Terminal is referenced by a RegulatingControl but is not associated "
                                            "with a TopologicalNode.",
                                 .name = "C:600:EQ:Terminal:EXCH8TopologicalNode"},
                                {.object_id = "t_no_cn", .rule_id = std::string(kRule)}}}}},
    };
    rule_cases::expect_cases(cases);
}

// ----- state variables -----------------------------------------------------------------------

Violations sv(const pelmost::CimDataset& ds) { return rules::state_variables::validate(ds); }

// The angle that is judged depends on the operating mode: alpha for a rectifier, gamma for an
// inverter. The missing island is a finding on the dataset as a whole, with global in place of an
// object id.
TEST(StateVariableRules, ConverterAnglesAndIsland) {
    struct Angles {
        std::string_view mode;
        std::string_view alpha, gamma;  // "" = absent
        std::string rule;               // "" = no finding
    };
    const std::string_view rect = "CsOperatingModeKind.rectifier";
    const std::string_view inv = "CsOperatingModeKind.inverter";
    // The bounds themselves are allowed: 10 and 18 pass for alpha while 9.5 and 18.5 do not, and
    // 17 and 20 pass for gamma while 16.9 does not. A missing angle is reported under the same
    // rule id as one out of range, but NaN counts as given and passes. A rectifier's gamma of 5 is
    // not looked at. The mode is matched by exact case, so the lower-case spelling gets no check.
    const std::vector<Angles> angles = {
        {rect, "10", "", ""},
        {rect, "18", "", ""},
        {rect, "9.5", "", "svu:CsConverter.alpha-valueRangeTypical"},
        {rect, "18.5", "", "svu:CsConverter.alpha-valueRangeTypical"},
        {rect, "", "", "svu:CsConverter.alpha-valueRangeTypical"},
        {rect, "NaN", "", ""},
        {rect, "12", "5", ""},
        {inv, "", "17", ""},
        {inv, "", "20", ""},
        {inv, "", "16.9", "svu:CsConverter.gamma-valueRangeTypical"},
        {inv, "", "", "svu:CsConverter.gamma-valueRangeTypical"},
        {"csoperatingmodekind.rectifier", "", "", ""},
    };
    std::vector<RuleCase> cases = {
        {.name = "no island",
         .fixture = [](pelmost::CimDataset&) {},
         .runs = {{.check = sv,
                   .findings = {rule_cases::whole({"global", "sv456:TopologicalIsland-instance", "TopologicalIsland",
                                                   "rdf:type", "No TopologicalIsland instantiated.", "sh:Violation",
                                                   "C:456:SV:TopologicalIsland:instance", ""})}}}},
        {.name = "converter findings come before the island finding",
         .fixture =
             [inv](pelmost::CimDataset& ds) {
                 // An inverter without gamma gives one finding and the lack of an island the
                 // other. The expected list fixes their order, converter first, so swapping the
                 // two checks in the module would show here.
                 put(ds, "CsConverter", "cs", {{"CsConverter.operatingMode", inv}});
             },
         .runs = {{.check = sv,
                   .findings =
                       findings_of({"svu:CsConverter.gamma-valueRangeTypical", "sv456:TopologicalIsland-instance"})}}},
    };
    for (const Angles& c : angles) {
        cases.push_back(
            {.name = joined({std::string(c.mode), std::string(c.alpha), std::string(c.gamma)}),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     // With an island present the global finding stays away, and what remains is
                     // the result of the angle rule alone.
                     put(ds, "TopologicalIsland", "island");
                     Fields fields = {{"CsConverter.operatingMode", c.mode}};
                     // An angle that the row leaves empty is not written at all, so those rows
                     // test a missing property and not an empty one.
                     if (!c.alpha.empty()) fields.emplace_back("CsConverter.alpha", c.alpha);
                     if (!c.gamma.empty()) fields.emplace_back("CsConverter.gamma", c.gamma);
                     put(ds, "CsConverter", "cs", fields);
                 },
             .runs = {{.check = sv, .findings = c.rule.empty() ? std::vector<Finding>{} : findings_of({c.rule})}}});
    }
    rule_cases::expect_cases(cases);
}

// A different module from the one behind sv, with its own findings: the tap position cases below
// have no island in their data, and the rows that expect nothing rely on this module not reporting
// that.
Violations sv_solved(const pelmost::CimDataset& ds) { return rules::state_variables_solved_mas::validate(ds); }

// Two rules meet on one value: the position must lie between the steps of the tap changer, and it
// must be a whole number if a discrete control is at work on it.
TEST(StateVariableSolvedRules, TapPositions) {
    struct Position {
        std::string_view position;
        Fields control;
        std::vector<std::string> messages;
    };
    // Both properties have to be true for the whole-number rule to apply. The row with 2.5 and
    // enabled set to false shows that a discrete control which is switched off allows a position
    // between two steps.
    const Fields active = {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}};
    // The steps run from 1 to 5, both allowed. Position 0.5 without an active control gives the
    // range message alone, and 2.5 with one gives the whole-number message alone. NaN is not
    // reported as out of range, but it is no whole number either, so it gives one finding under an
    // active control.
    const std::vector<Position> positions = {
        {"5", {}, {}},
        {"6", {}, {"The value (6) is out of range [1,5]."}},
        {"0.5", {}, {"The value (0.5) is out of range [1,5]."}},
        {"2.5", active, {"The value (2.5) is not integer for an active discrete regulating control."}},
        {"2.5", {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "false"}}, {}},
        {"3", active, {}},
        {"NaN", active, {"The value (NaN) is not integer for an active discrete regulating control."}},
    };
    std::vector<RuleCase> cases;
    for (const Position& c : positions) {
        cases.push_back(
            {.name = name_of_fields("position " + std::string(c.position), c.control),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "PhaseTapChangerNonLinear", "tc",
                         {{"TapChanger.lowStep", "1"},
                          {"TapChanger.highStep", "5"},
                          {"TapChanger.TapChangerControl", "tcc"}});
                     // The control is put in every case, even with no properties, so the tap
                     // changer's reference to it always resolves. The rows without control fields
                     // thus test a control that states nothing, not a missing one.
                     put(ds, "TapChangerControl", "tcc", c.control);
                     // The position refers to the tap changer as ##tc, so the rows that expect a
                     // finding also need that prefix to be removed before the lookup.
                     put(ds, "SvTapStep", "sv", {{"SvTapStep.TapChanger", "##tc"}, {"SvTapStep.position", c.position}});
                 },
             .runs = {{.check = sv_solved, .findings = findings_saying(c.messages)}}});
    }
    // Without the tap changer there are no steps to compare with, so even 99 must pass. A
    // state-variables file validated alone looks like this, and reporting here would flood it with
    // findings.
    cases.push_back({.name = "the tap changer lives in another file",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             put(ds, "SvTapStep", "sv", {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "99"}});
                         },
                     .runs = {{.check = sv_solved, .findings = {}}}});
    rule_cases::expect_cases(cases);
}

TEST(StateVariableSolvedRules, ShuntSectionsAndSwitches) {
    const RuleCase cases[] = {
        {.name = "sections of a discrete control, and switches with and without a solved state",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The control is reached in two steps, from the state to the shunt compensator
                 // and from there to rc. As rc is discrete and enabled, 1.5 sections are reported
                 // for sv1 and 2 sections pass for sv2.
                 put(ds, "RegulatingControl", "rc",
                     {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}});
                 put(ds, "LinearShuntCompensator", "sc", {{"RegulatingCondEq.RegulatingControl", "rc"}});
                 put(ds, "SvShuntCompensatorSections", "sv1",
                     {{"SvShuntCompensatorSections.ShuntCompensator", "sc"},
                      {"SvShuntCompensatorSections.sections", "1.5"}});
                 put(ds, "SvShuntCompensatorSections", "sv2",
                     {{"SvShuntCompensatorSections.ShuntCompensator", "sc"},
                      {"SvShuntCompensatorSections.sections", "2"}});
                 // The four switches differ in class, and b1 alone has a solved state. The
                 // findings name s1 before f1 although f1 was put first, so they follow the rule's
                 // order of classes and not the order of the data. ProtectedSwitch p1 has no state
                 // either, but is not expected among the findings.
                 put(ds, "Fuse", "f1");
                 put(ds, "Breaker", "b1");
                 put(ds, "Switch", "s1");
                 put(ds, "ProtectedSwitch", "p1");
                 put(ds, "SvSwitch", "svs", {{"SvSwitch.Switch", "#b1"}});
             },
         .runs = {{.check = sv_solved,
                   .findings = {{.object_id = "sv1", .rule_id = "svs456:SvShuntCompensatorSections.sections-value"},
                                {.object_id = "s1", .rule_id = "svs456:SvSwitch-instance"},
                                rule_cases::whole({"f1", "svs456:SvSwitch-instance", "Fuse", "rdf:type",
                                                   "SvSwitch not instantiated.", "sh:Violation",
                                                   "C:456:SV:SvSwitch:instance", ""})}}}},
    };
    rule_cases::expect_cases(cases);
}

// Equipment needs a flow when it is stated to be in service and one of its terminals lies on a
// node of an island. A flow at any one of its terminals then satisfies the rule.
TEST(StateVariableSolvedRules, PowerFlowInstances) {
    struct Flow {
        std::string_view in_service;  // "" = no status
        bool island;
        std::string_view flow;  // the terminal of the flow; "" = no flow
        bool reported;
    };
    std::vector<RuleCase> cases;
    // Terminal t2 is outside the island, but a flow there still counts for ec1, also when written
    // as ##t2. A flow at t3 belongs to the line, one at nothing leads nowhere, and one that names
    // ec1 itself is not at a terminal, so in these three rows ec1 is still reported. With no
    // status or no island the equipment does not count as energized.
    for (const Flow& c :
         {Flow{"true", true, "", true}, Flow{"false", true, "", false}, Flow{"", true, "", false},
          Flow{"true", false, "", false}, Flow{"true", true, "t1", false}, Flow{"true", true, "t2", false},
          Flow{"true", true, "##t2", false}, Flow{"true", true, "t3", true}, Flow{"true", true, "nothing", true},
          Flow{"true", true, "ec1", true}}) {
        std::vector<Finding> findings;
        if (c.reported) {
            findings.push_back(rule_cases::whole({"ec1", "svs456:SvPowerFlow-instance", "EnergyConsumer", "rdf:type",
                                                  "SvPowerFlow is not instantiated for energized equipment.",
                                                  "sh:Violation", "R:456:SV:SvPowerFlow:instance", ""}));
        }
        cases.push_back(
            {.name = "in service " + std::string(c.in_service) + (c.island ? ", island" : ", no island") +
                     ", flow at " + std::string(c.flow),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "EnergyConsumer", "ec1");
                     // The line is in service and on the island's node just like ec1, and in most
                     // rows it has no flow. No row expects a finding on it, so the rule must leave
                     // line segments out.
                     put(ds, "ACLineSegment", "line");
                     if (!c.in_service.empty()) {
                         put(ds, "SvStatus", "st",
                             {{"SvStatus.ConductingEquipment", "#ec1"}, {"SvStatus.inService", c.in_service}});
                         put(ds, "SvStatus", "st_line",
                             {{"SvStatus.ConductingEquipment", "line"}, {"SvStatus.inService", c.in_service}});
                     }
                     put(ds, "Terminal", "t1",
                         {{"Terminal.ConductingEquipment", "ec1"}, {"Terminal.TopologicalNode", "tn1"}});
                     put(ds, "Terminal", "t2",
                         {{"Terminal.ConductingEquipment", "ec1"}, {"Terminal.TopologicalNode", "tn2"}});
                     put(ds, "Terminal", "t3",
                         {{"Terminal.ConductingEquipment", "line"}, {"Terminal.TopologicalNode", "tn1"}});
                     // The island lists tn1 and not tn2, so ec1 is energized through t1 alone. One
                     // terminal on an island is enough for the rule to apply.
                     if (c.island) put(ds, "TopologicalIsland", "i", {{"TopologicalIsland.TopologicalNodes", "tn1"}});
                     if (!c.flow.empty()) put(ds, "SvPowerFlow", "pf", {{"SvPowerFlow.Terminal", c.flow}});
                 },
             .runs = {
                 {.check = sv_solved, .findings = std::move(findings), .rule_id = "svs456:SvPowerFlow-instance"}}});
    }
    rule_cases::expect_cases(cases);
}

// A machine sm behind terminal t, with an SvPowerFlow on t.
void put_machine_flow(pelmost::CimDataset& ds, const Fields& flow, const Fields& machine, std::string_view unit_class,
                      const Fields& unit) {
    // The rules walk from the flow to terminal t, on to machine sm and, for active power, to unit
    // gu. The last link is not made here: the caller's machine fields must hold
    // RotatingMachine.GeneratingUnit with the value gu, or the unit stands unconnected in the
    // dataset.
    put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "sm"}});
    put(ds, "SynchronousMachine", "sm", machine);
    put(ds, unit_class, "gu", unit);
    // The caller's fields are copied because they are constant and shared between cases. The
    // terminal reference is added here, so callers pass just the values of the flow.
    Fields with_terminal = flow;
    with_terminal.emplace_back("SvPowerFlow.Terminal", "#t");
    put(ds, "SvPowerFlow", "pf", with_terminal);
}

// The flow at a machine's terminal counts what the machine takes (a generating machine's is
// negative); its unit's operating range and its reactive limits count what it produces. The
// flow is compared with them reversed, and shown reversed beside them.
TEST(StateVariableSolvedRules, MachineActivePower) {
    constexpr std::string_view kRule = "svs456:SvPowerFlow.p-synchronousMachine";
    // Two units that differ in their minimum. The first, 10 to 100, makes a machine at standstill
    // a finding; the second, 0 to 100, makes it pass, which is where the sign of a zero could do
    // harm.
    const Fields unit = {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}};
    const Fields from_zero = {{"GeneratingUnit.minOperatingP", "0"}, {"GeneratingUnit.maxOperatingP", "100"}};
    const Fields machine = {{"RotatingMachine.GeneratingUnit", "gu"}};
    // The flow, the unit, and the produced power the message shows ("" = no finding).
    const auto flow = [&](std::string_view p, std::string_view unit_class, const Fields& unit_fields,
                          std::string_view shown) {
        std::vector<Finding> findings;
        // The message has the range 10 to 100 written into it. A case with another unit can
        // therefore only be used to expect no finding; to expect one, the bounds would have to
        // become parameters too.
        if (!shown.empty()) {
            findings.push_back({.message = "Active power (" + std::string(shown) +
                                           ") is outside of the range [Min:10, Max:100] for SynchronousMachine sm."});
        }
        // The fixture copies what it uses, which is needed: it runs after this function has
        // returned, and the last case below passes its unit fields as a temporary that is gone by
        // then.
        return RuleCase{.name = name_of_fields("p " + std::string(p) + " " + std::string(unit_class), unit_fields),
                        .fixture =
                            [=](pelmost::CimDataset& ds) {
                                put_machine_flow(ds, {{"SvPowerFlow.p", p}}, machine, unit_class, unit_fields);
                            },
                        .runs = {{.check = sv_solved, .findings = std::move(findings), .rule_id = kRule}}};
    };
    std::vector<RuleCase> cases = {
        {.name = "the texts of a finding",
         .fixture =
             [&](pelmost::CimDataset& ds) {
                 // A flow of -120 means that the machine produces 120, which is above 100. This
                 // case checks the severity, a warning here, and the other texts of the finding
                 // once, so the rows below need to compare the message only.
                 put_machine_flow(ds, {{"SvPowerFlow.p", "-120"}}, machine, "GeneratingUnit", unit);
             },
         .runs = {{.check = sv_solved,
                   .findings = {rule_cases::whole(
                       {"pf", std::string(kRule), "SvPowerFlow", "SvPowerFlow.p",
                        "Active power (120) is outside of the range [Min:10, Max:100] for SynchronousMachine sm.",
                        "sh:Warning", "C:456:SV:SvPowerFlow.p:synchronousMachine", ""})},
                   .rule_id = kRule}}},
    };
    // The sign is turned before the comparison: -100.5 becomes 100.5 and is above 100, -9.5
    // becomes 9.5 and is below 10, while -100 and -10 sit on the bounds and pass. A flow of 50
    // becomes -50, so a machine that takes power is below the minimum. Either zero is shown as 0,
    // never as -0, and NaN is not reported.
    for (const auto& [p, shown] : std::vector<std::pair<std::string_view, std::string_view>>{{"-120", "120"},
                                                                                             {"-100.5", "100.5"},
                                                                                             {"-100", ""},
                                                                                             {"-55", ""},
                                                                                             {"-10", ""},
                                                                                             {"-9.5", "9.5"},
                                                                                             {"0", "0"},
                                                                                             {"-0", "0"},
                                                                                             {"50", "-50"},
                                                                                             {"120", "-120"},
                                                                                             {"NaN", ""}}) {
        cases.push_back(flow(p, "GeneratingUnit", unit, shown));
    }
    // A range that starts at zero holds a machine at standstill, whichever zero the flow has.
    cases.push_back(flow("0", "GeneratingUnit", from_zero, ""));
    cases.push_back(flow("-0", "GeneratingUnit", from_zero, ""));
    // Both of these produce 120, which the same limits would report on a plain GeneratingUnit with
    // both bounds. Here the first unit is of a more specific class, and the second states no
    // minimum; in either case the rule does not judge the flow, although the maximum of 100 is
    // exceeded.
    cases.push_back(flow("-120", "ThermalGeneratingUnit", unit, ""));
    cases.push_back(flow("-120", "GeneratingUnit", {{"GeneratingUnit.maxOperatingP", "100"}}, ""));
    rule_cases::expect_cases(cases);
}

// The limits come from the machine's minQ and maxQ or, if it refers to a capability curve with
// usable points, from the curve. As with active power, the flow is turned around before it is
// compared.
TEST(StateVariableSolvedRules, MachineReactivePower) {
    constexpr std::string_view kRule = "svs456:SvPowerFlow.q-synchronousMachine";
    // The flow, the machine, the points of its curve, and the produced power and bounds the
    // message shows (none: no finding).
    const auto flow = [&](std::string_view q, const Fields& machine, const std::vector<Fields>& points,
                          const std::vector<std::string>& shown) {
        std::vector<Finding> findings;
        // The list is either empty or holds exactly three texts: the produced power, the lower
        // bound and the upper bound, in the order of the message. A shorter list would be read
        // past its end.
        if (!shown.empty()) {
            findings.push_back({.message = "Reactive power (" + shown[0] +
                                           ") is outside of the capability range [Min:" + shown[1] +
                                           ", Max:" + shown[2] + "] for SynchronousMachine sm."});
        }
        // The number of points is part of the name because two cases can share the flow and the
        // machine: -36 is tried once against two points and once against a single one.
        return RuleCase{.name = name_of_fields("q " + std::string(q), machine) + ", " + std::to_string(points.size()) +
                                " points",
                        .fixture =
                            [=](pelmost::CimDataset& ds) {
                                // The unit is put without fields and the machines here do not
                                // refer to it. The reactive rule must therefore work without a
                                // generating unit.
                                put_machine_flow(ds, {{"SvPowerFlow.q", q}}, machine, "GeneratingUnit", {});
                                // The counter gives the points separate ids, cd0, cd1 and so on.
                                // With one id for all, they would not stand as separate points of
                                // the curve.
                                int i = 0;
                                for (const Fields& p : points) put(ds, "CurveData", "cd" + std::to_string(i++), p);
                            },
                        .runs = {{.check = sv_solved, .findings = std::move(findings), .rule_id = kRule}}};
    };
    const Fields limits = {{"SynchronousMachine.minQ", "-30"}, {"SynchronousMachine.maxQ", "40"}};
    // The machine's own limits are set much wider than those of the curve. A finding at 36, well
    // inside -100 to 100, can then come from the curve alone, which proves that the curve takes
    // the place of minQ and maxQ.
    const Fields curve_machine = {{"SynchronousMachine.minQ", "-100"},
                                  {"SynchronousMachine.maxQ", "100"},
                                  {"SynchronousMachine.InitialReactiveCapabilityCurve", "#c"}};
    // The bounds are the lowest y1 and the highest y2 over the points, here -25 from the first and
    // 35 from the second, so no single point holds both. The points refer to their curve as c and
    // ##c, and the machine as #c; if these were not read as one id, a bound would be missing or
    // wrong.
    const std::vector<Fields> curve = {
        {{"CurveData.Curve", "c"}, {"CurveData.y1value", "-25"}, {"CurveData.y2value", "30"}},
        {{"CurveData.Curve", "##c"}, {"CurveData.y1value", "-20"}, {"CurveData.y2value", "35"}}};
    // This curve gives a lower bound of -95 and no upper one. The lower bound lies just inside the
    // machine's own -100, so a flow of 100, which is -100 produced, tells the two apart.
    const std::vector<Fields> y1_only = {{{"CurveData.Curve", "c"}, {"CurveData.y1value", "-95"}}};
    // Bounds are allowed values: with limits of -30 and 40, flows of -40 and 30 pass and 30.5 does
    // not. A curve whose one point has y2 of 30 but no y1 yields no finding for 36 produced,
    // although 36 is above 30; the machine's own limits of -100 and 100 would let it pass as well.
    const RuleCase cases[] = {
        // Producing 50 against a maximum of 40, absorbing 50 against a minimum of -30.
        flow("-50", limits, {}, {"50", "-30", "40"}),
        flow("50", limits, {}, {"-50", "-30", "40"}),
        flow("-40", limits, {}, {}),
        flow("30", limits, {}, {}),
        flow("30.5", limits, {}, {"-30.5", "-30", "40"}),
        flow("-0", limits, {}, {}),
        flow("-50", {{"SynchronousMachine.minQ", "-30"}}, {}, {}),
        flow("50", {{"SynchronousMachine.maxQ", "40"}}, {}, {}),
        // A limit no file gives is unknown: only the known one decides, and the unknown shows as 0.
        flow("-50", {{"SynchronousMachine.maxQ", "40"}}, {}, {"50", "0", "40"}),
        flow("-36", curve_machine, curve, {"36", "-25", "35"}),
        flow("-35", curve_machine, curve, {}),
        flow("25", curve_machine, curve, {}),
        flow("26", curve_machine, curve, {"-26", "-25", "35"}),
        flow("-36", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y2value", "30"}}}, {}),
        // Points with y1 only: the curve's maximum is unknown, so only its minimum decides.
        flow("-90", curve_machine, y1_only, {}),
        flow("100", curve_machine, y1_only, {"-100", "-95", "0"}),
        // A y1 that is not a number still puts the curve in place of minQ and maxQ, but bounds nothing.
        flow("1000", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y1value", "NaN"}}}, {}),
    };
    rule_cases::expect_cases(cases);
}

// Several flows and machines in one call: each machine is judged against its own curve, flows
// that lead to no machine (a terminal of other equipment, a missing terminal, a reference to a
// machine itself) find nothing, and the active-power findings come first, each rule's in the
// order the flows are listed.
TEST(StateVariableSolvedRules, MachinePowerOfSeveralFlowsInListOrder) {
    pelmost::CimDataset ds;
    // The three machines share this unit, and each flow of 200 is -200 produced, below the minimum
    // of 10. Every flow that leads to a machine thus gives an active-power finding.
    put(ds, "GeneratingUnit", "gu", {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}});
    // (machine, its terminal, the terminal's reference to it, its curve reference)
    for (auto [m, t, ref, curve] : std::vector<std::array<std::string_view, 4>>{
             {"m1", "tm1", "#m1", "#cm1"}, {"m2", "tm2", "m2", "cm2"}, {"m3", "tm3", "m3", ""}}) {
        // The limits of -100 and 100 hold 30 easily. Machine m3 has no curve, so it is judged by
        // these and gets no reactive finding, while m1 and m2 are reported because of their
        // narrower curves.
        Fields machine = {{"RotatingMachine.GeneratingUnit", "gu"},
                          {"SynchronousMachine.minQ", "-100"},
                          {"SynchronousMachine.maxQ", "100"}};
        if (!curve.empty()) machine.emplace_back("SynchronousMachine.InitialReactiveCapabilityCurve", curve);
        put(ds, "SynchronousMachine", std::string(m), machine);
        put(ds, "Terminal", std::string(t), {{"Terminal.ConductingEquipment", ref}});
    }
    // The points of the two curves are mixed in the list. For cm1 the first point gives -10 and
    // 10, and p3, listed after the point of cm2, raises the maximum to 15. The expected text
    // [Min:-10, Max:15] thus shows that points are gathered by curve and that a point without y1
    // still adds its y2.
    put(ds, "CurveData", "p1", {{"CurveData.Curve", "cm1"}, {"CurveData.y1value", "-10"}, {"CurveData.y2value", "10"}});
    put(ds, "CurveData", "p2", {{"CurveData.Curve", "cm2"}, {"CurveData.y1value", "-20"}, {"CurveData.y2value", "20"}});
    put(ds, "CurveData", "p3", {{"CurveData.Curve", "#cm1"}, {"CurveData.y2value", "15"}});
    put(ds, "ACLineSegment", "line", {});
    put(ds, "Terminal", "tline", {{"Terminal.ConductingEquipment", "line"}});
    // (flow, terminal): every flow takes 30 and 200.
    for (auto [flow, terminal] : std::vector<std::pair<std::string, std::string>>{
             {"f3", "tm3"}, {"f1", "tm1"}, {"fl", "tline"}, {"fx", "nothing"}, {"fm", "m1"}, {"f2", "#tm2"}}) {
        // The flows are put as f3, f1, fl, fx, fm, f2, which is no sorted order, so the expected
        // f3, f1, f2 can only come from the order of the list. The flows fl, fx and fm end at a
        // line, at nothing and at a machine instead of a terminal, and must drop out without
        // disturbing the others.
        put(ds, "SvPowerFlow", flow,
            {{"SvPowerFlow.Terminal", terminal}, {"SvPowerFlow.p", "200"}, {"SvPowerFlow.q", "30"}});
    }
    std::vector<std::string> seen;
    // The prefix keeps the active and the reactive power rule and drops the rest, such as the rule
    // on missing flows. Since both kinds land in one list, the comparison also fixes that active
    // power comes first.
    for (const Violation& v : sv_solved(ds)) {
        if (v.rule_id.starts_with("svs456:SvPowerFlow.")) seen.push_back(v.object_id + " " + v.message);
    }
    const std::string p = "Active power (-200) is outside of the range [Min:10, Max:100] for SynchronousMachine ";
    const std::string q = "Reactive power (-30) is outside of the capability range ";
    EXPECT_EQ(seen, (std::vector<std::string>{"f3 " + p + "m3.", "f1 " + p + "m1.", "f2 " + p + "m2.",
                                              "f1 " + q + "[Min:-10, Max:15] for SynchronousMachine m1.",
                                              "f2 " + q + "[Min:-20, Max:20] for SynchronousMachine m2."}));
}

// Two separate rules are tried on SvVoltage.v: a fixed share of the nominal voltage, and the
// voltage limits set at the terminals of the node. Each has its own data, and each run names the
// rule it is about.
TEST(StateVariableSolvedRules, Voltages) {
    std::vector<RuleCase> cases;
    struct Absolute {
        std::string v, nominal;
        bool reported;
    };
    // 40 of 110 is about 0.364 and is reported, 45 of 110 is about 0.409 and passes. 4 of 10 is
    // exactly 0.4 and is reported, so the bound itself counts as too low. A negative voltage is
    // below the bound too. With a nominal voltage of 0 there is no ratio to form, and the rule
    // stays silent.
    for (const Absolute& c : {Absolute{"40", "110", true}, Absolute{"4", "10", true}, Absolute{"45", "110", false},
                              Absolute{"-5", "110", true}, Absolute{"40", "0", false}}) {
        std::vector<Finding> findings;
        if (c.reported) {
            findings.push_back(
                {.message = "The value (" + c.v + ") is <=0.4 pu of nominal voltage (" + c.nominal + ")."});
        }
        cases.push_back(
            {.name = "v " + c.v + " of nominal " + c.nominal,
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     // The nominal voltage is found in steps, from the state to the node tn and
                     // from there to bv. The state refers to the node as #tn, so the prefix has to
                     // go before the lookup.
                     put(ds, "BaseVoltage", "bv", {{"BaseVoltage.nominalVoltage", c.nominal}});
                     put(ds, "TopologicalNode", "tn", {{"TopologicalNode.BaseVoltage", "bv"}});
                     put(ds, "SvVoltage", "sv", {{"SvVoltage.TopologicalNode", "#tn"}, {"SvVoltage.v", c.v}});
                 },
             .runs = {{.check = sv_solved,
                       .findings = std::move(findings),
                       .rule_id = "svs456:SvVoltage.v-absoluteLimit"}}});
    }
    struct Limited {
        std::string v;
        bool with_low;
        bool reported;
    };
    // The widest limits decide: the highest of the high ones, 440, and the lowest of the low ones,
    // 360. Hence 440 passes although it is above the other high limit of 420, and 360 passes
    // although it is below 380, while 445 and 350 are reported. Without low limits the rule does
    // not judge the voltage at all, so even 500 passes.
    for (const Limited& c : {Limited{"445", true, true}, Limited{"350", true, true}, Limited{"400", true, false},
                             Limited{"440", true, false}, Limited{"360", true, false}, Limited{"500", false, false}}) {
        std::vector<Finding> findings;
        if (c.reported) {
            findings.push_back(
                {.message = "The value (" + c.v + ") is outside the defined OperationalLimit (VoltageLimit) bounds."});
        }
        cases.push_back(
            {.name = "v " + c.v + (c.with_low ? " against high and low limits" : " against high limits"),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "Terminal", "t1", {{"Terminal.TopologicalNode", "tn1"}});
                     // A second terminal on the same node that has no limit set. It must neither
                     // hide the limits found through t1 nor add any of its own.
                     put(ds, "Terminal", "t2", {{"Terminal.TopologicalNode", "tn1"}});
                     put(ds, "OperationalLimitSet", "ols", {{"OperationalLimitSet.Terminal", "#t1"}});
                     // A limit set may belong to equipment instead of a terminal. It leads to no
                     // node, so the rule has to pass over it without failing on the missing
                     // terminal.
                     put(ds, "OperationalLimitSet", "ols_eq", {{"OperationalLimitSet.Equipment", "x"}});
                     put(ds, "OperationalLimitType", "high",
                         {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.high"}});
                     put(ds, "OperationalLimitType", "low",
                         {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.low"}});
                     put(ds, "OperationalLimitType", "abs",
                         {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.absoluteValue"}});
                     // The key is a parameter so that one of the limits can state normalValue in
                     // place of value. The limits all join the set ols, which hangs on terminal t1
                     // and through it on node tn1.
                     const auto limit = [&ds](const std::string& id, std::string_view type, std::string_view key,
                                              std::string_view value) {
                         put(ds, "VoltageLimit", id,
                             {{"OperationalLimit.OperationalLimitSet", "ols"},
                              {"OperationalLimit.OperationalLimitType", type},
                              {key, value}});
                     };
                     limit("h1", "high", "VoltageLimit.value", "420");
                     limit("h2", "high", "VoltageLimit.value", "440");
                     // A limit for the absolute value is neither high nor low. If it were taken as
                     // a low one, the lower bound would fall to 1 and the row with 350 would no
                     // longer be reported.
                     limit("a1", "abs", "VoltageLimit.value", "1");
                     if (c.with_low) {
                         limit("l1", "low", "VoltageLimit.value", "380");
                         limit("l2", "low", "VoltageLimit.value", "360");
                         // This low limit has no VoltageLimit.value, so it must not count. Reading
                         // its normalValue of 10 as a bound would let 350 pass.
                         limit("l3", "low", "VoltageLimit.normalValue", "10");
                     }
                     put(ds, "SvVoltage", "sv", {{"SvVoltage.TopologicalNode", "tn1"}, {"SvVoltage.v", c.v}});
                 },
             .runs = {{.check = sv_solved, .findings = std::move(findings), .rule_id = "svs456:SvVoltage.v-limits"}}});
    }
    rule_cases::expect_cases(cases);
}

// ----- short circuit -------------------------------------------------------------------------

Violations sc(const pelmost::CimDataset& ds) { return rules::shortcircuit::validate(ds); }

// The findings are expected rule by rule, not object by object: the varistor values that should
// not be there, then the grounded ends, then the earthed machines, and last the varistor values
// that are missing.
TEST(ShortCircuitRules, VaristorGroundingAndEarthing) {
    const RuleCase cases[] = {
        {.name = "varistors present, absent and unsaid; ends grounded with and without impedance; an earthed machine",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The rated current is not given and is reported as required. The threshold is
                 // NaN and is not reported, so for that property a value that is no number still
                 // counts as stated.
                 put(ds, "SeriesCompensator", "v_on",
                     {{"SeriesCompensator.varistorPresent", "true"},
                      {"SeriesCompensator.varistorVoltageThreshold", "NaN"}});
                 // The varistor is stated to be absent, yet both of its values are given and are
                 // not zero. Each value gives a finding of its own, so this one object appears
                 // twice.
                 put(ds, "SeriesCompensator", "v_off",
                     {{"SeriesCompensator.varistorPresent", "false"},
                      {"SeriesCompensator.varistorRatedCurrent", "0.5"},
                      {"SeriesCompensator.varistorVoltageThreshold", "2"}});
                 // This object does not say whether a varistor is present, and its rated current
                 // of 0 draws no finding from either side of the rule.
                 put(ds, "SeriesCompensator", "v_none", {{"SeriesCompensator.varistorRatedCurrent", "0"}});
                 // With a varistor present, a rated current of 0 is reported just like a missing
                 // one. This differs from the grounding impedances, where a stated 0 counts as
                 // given.
                 put(ds, "SeriesCompensator", "v_zero",
                     {{"SeriesCompensator.varistorPresent", "true"},
                      {"SeriesCompensator.varistorRatedCurrent", "0"},
                      {"SeriesCompensator.varistorVoltageThreshold", "250"}});
                 put(ds, "PowerTransformerEnd", "e_bad", {{"TransformerEnd.grounded", "true"}});
                 // One of the two grounding parts is enough: xground alone satisfies the rule, and
                 // rground need not be stated. The end e_off is not grounded and so needs neither.
                 put(ds, "PowerTransformerEnd", "e_ok",
                     {{"TransformerEnd.grounded", "true"}, {"TransformerEnd.xground", "0.1"}});
                 put(ds, "PowerTransformerEnd", "e_off", {{"TransformerEnd.grounded", "false"}});
                 put(ds, "SynchronousMachine", "sm", {{"SynchronousMachine.earthing", "true"}});
             },
         .runs = {{.check = sc,
                   .findings =
                       {{.object_id = "v_off", .rule_id = "scu:SeriesCompensator.varistorRatedCurrent-usage"},
                        {.object_id = "v_off", .rule_id = "scu:SeriesCompensator.varistorVoltageThreshold-usage"},
                        rule_cases::whole({"e_bad", "sc452:TransformerEnd-grounding", "PowerTransformerEnd", "grounded",
                                           "Missing required properties .rground or .xground when "
                                           "grounded=true.",
                                           "sh:Violation", "C:452:SC:PowerTransformerEnd.grounded:grounding", ""}),
                        rule_cases::whole({"sm", "sc452:SynchronousMachine-attributes", "SynchronousMachine",
                                           "earthing",
                                           "Missing required properties .earthingStarPointR or "
                                           ".earthingStarPointX when earthing=true.",
                                           "sh:Violation", "C:452:SC:SynchronousMachine.earthing:attributes", ""}),
                        {.object_id = "v_on", .rule_id = "sc600:SeriesCompensator.varistorRatedCurrent-required"},
                        {.object_id = "v_zero", .rule_id = "sc600:SeriesCompensator.varistorRatedCurrent-required"}}}}},
    };
    rule_cases::expect_cases(cases);
}

// A grounding or star-point impedance that is stated, 0 included (solid grounding), is given: only
// a grounded end or an earthed machine that states neither part is reported.
TEST(ShortCircuitRules, StatedZeroImpedanceIsGiven) {
    // The same two texts serve both objects of a case, as rground and xground of the transformer
    // end and as the star-point R and X of the machine.
    struct Impedance {
        std::string_view r, x;  // empty: not stated
        bool reported;
    };
    std::vector<RuleCase> cases;
    // The rows are run with the grounding switched on and again with it switched off. When it is
    // off nothing may be reported, not even for the row that states neither part.
    for (const bool on : {true, false}) {
        // What counts is whether a value is stated, not what it is: 0, -0 and NaN are all given,
        // and either part alone will do. Only the first row, with both parts empty, is reported.
        for (const Impedance& c : {Impedance{"", "", true}, Impedance{"0", "0", false}, Impedance{"0", "", false},
                                   Impedance{"", "0", false}, Impedance{"-0", "", false}, Impedance{"NaN", "", false},
                                   Impedance{"0.5", "", false}, Impedance{"", "2", false}}) {
            cases.push_back(
                {.name = std::string(on ? "on" : "off") + ", r " + std::string(c.r) + ", x " + std::string(c.x),
                 .fixture =
                     [on, c](pelmost::CimDataset& ds) {
                         Fields end{{"TransformerEnd.grounded", on ? "true" : "false"}};
                         Fields machine{{"SynchronousMachine.earthing", on ? "true" : "false"}};
                         // An empty text leaves the property out of both objects. Writing it as an
                         // empty value would test something else than an impedance that was never
                         // stated.
                         if (!c.r.empty()) {
                             end.emplace_back("TransformerEnd.rground", c.r);
                             machine.emplace_back("SynchronousMachine.earthingStarPointR", c.r);
                         }
                         if (!c.x.empty()) {
                             end.emplace_back("TransformerEnd.xground", c.x);
                             machine.emplace_back("SynchronousMachine.earthingStarPointX", c.x);
                         }
                         put(ds, "PowerTransformerEnd", "end", end);
                         put(ds, "SynchronousMachine", "machine", machine);
                     },
                 .runs = {{.check = sc,
                           .findings = on && c.reported ? findings_of({"sc452:TransformerEnd-grounding",
                                                                       "sc452:SynchronousMachine-attributes"})
                                                        : std::vector<Finding>{}}}});
        }
    }
    rule_cases::expect_cases(cases);
}

TEST(ShortCircuitRules, MutualCouplingTerminals) {
    const rule_cases::Check check = rules::shortcircuit_not_solved_mas::validate;
    // Builds the expected text from the two classes, first terminal first. The same message serves
    // both failures, equipment that is no line and two terminals on one line, so the classes are
    // what tells the rows apart.
    const auto m = [](const std::string& a, const std::string& b) {
        return "The terminals are either not related to ACLineSegment or the first and the second terminal "
               "associations are not pointing to different ACLineSegments. Type line 1: " +
               a + ". Type line 2: " + b + ".";
    };
    struct Coupling {
        std::string_view first_equipment, second_equipment;
        std::string message;  // empty: no finding
    };
    std::vector<RuleCase> cases;
    // A coupling passes if its terminals lead to two different lines. l1 and #l1 are the same line
    // once the prefix is gone, so that row is reported with ACLineSegment on both sides. Equipment
    // that is not in the dataset is shown as unknown and reported, whereas an object known just as
    // Equipment gives no finding.
    for (const Coupling& c : {Coupling{"l1", "l2", ""}, Coupling{"l1", "#l1", m("ACLineSegment", "ACLineSegment")},
                              Coupling{"l1", "pt", m("ACLineSegment", "PowerTransformer")},
                              Coupling{"ghost", "l2", m("unknown", "ACLineSegment")}, Coupling{"eq", "l2", ""}}) {
        cases.push_back(
            {.name = std::string(c.first_equipment) + " and " + std::string(c.second_equipment),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "ACLineSegment", "l1");
                     put(ds, "ACLineSegment", "l2");
                     put(ds, "PowerTransformer", "pt");
                     put(ds, "Equipment", "eq");
                     put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", c.first_equipment}});
                     put(ds, "Terminal", "t2", {{"Terminal.ConductingEquipment", c.second_equipment}});
                     put(ds, "MutualCoupling", "mc",
                         {{"MutualCoupling.First_Terminal", "#t1"}, {"MutualCoupling.Second_Terminal", "t2"}});
                 },
             .runs = {{.check = check,
                       .findings = c.message.empty() ? std::vector<Finding>{} : findings_saying({c.message})}}});
    }
    // Here the terminals themselves are missing, unlike the ghost row, where the terminal exists
    // and its equipment does not. With no terminal to start from, the rule makes no statement
    // about the coupling.
    cases.push_back({.name = "terminals not in the dataset",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             put(ds, "MutualCoupling", "mc",
                                 {{"MutualCoupling.First_Terminal", "t1"}, {"MutualCoupling.Second_Terminal", "t2"}});
                         },
                     .runs = {{.check = check, .findings = {}}}});
    rule_cases::expect_cases(cases);
}

// ----- operation and diagram layout ----------------------------------------------------------

TEST(OperationRules, MeasurementTerminals) {
    // The type is quoted in the message as it stands in the data. For a measurement that has no
    // type the quotes are therefore left empty, as the finding on a_empty_type shows.
    const std::string no_terminal = "Measurement.Terminal is required for measurementType 'ThreePhaseActivePower'.";
    const RuleCase cases[] = {
        {.name = "measurements with and without terminals, of each type",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The terminal belongs to br, which is not itself in the dataset. The rule
                 // compares ids, so #br here and br at the measurement must match, and the
                 // resource need not be present.
                 put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "#br"}});
                 put(ds, "Analog", "a_no_terminal", {{"Measurement.measurementType", "ThreePhaseActivePower"}});
                 put(ds, "Analog", "a_empty_type");
                 // Switch positions are the reverse of the other types: with a terminal they are
                 // reported, and without one, like d_pos, they pass. The type is matched by exact
                 // case, so d_lower is treated as any other type and is reported for its missing
                 // terminal.
                 put(ds, "Discrete", "d_pos_terminal",
                     {{"Measurement.measurementType", "SwitchPosition"}, {"Measurement.Terminal", "t"}});
                 put(ds, "Discrete", "d_pos", {{"Measurement.measurementType", "SwitchPosition"}});
                 put(ds, "Discrete", "d_lower", {{"Measurement.measurementType", "switchposition"}});
                 // The measurement names a terminal but no resource, so there is nothing to
                 // compare the terminal with. It passes, even though that terminal is not in the
                 // dataset.
                 put(ds, "Analog", "a_no_psr",
                     {{"Measurement.measurementType", "X"}, {"Measurement.Terminal", "elsewhere"}});
                 put(ds, "Analog", "a_ok",
                     {{"Measurement.measurementType", "X"},
                      {"Measurement.Terminal", "#t"},
                      {"Measurement.PowerSystemResource", "br"}});
                 // The terminal t exists, but it belongs to br and not to bay, so it is reported.
                 // The measurement a_ok has the same terminal with the right resource and passes.
                 put(ds, "Analog", "a_bay",
                     {{"Measurement.measurementType", "X"},
                      {"Measurement.Terminal", "t"},
                      {"Measurement.PowerSystemResource", "bay"}});
                 // A terminal that cannot be found is reported with the same message as one of
                 // other equipment, and its id is shown without the ## prefix. This finding comes
                 // first although the object is put last, so the findings go class by class, with
                 // Measurement ahead of Analog and Discrete.
                 put(ds, "Measurement", "m_missing",
                     {{"Measurement.measurementType", "X"},
                      {"Measurement.Terminal", "##gone"},
                      {"Measurement.PowerSystemResource", "br"}});
             },
         .runs = {{.check = rules::operation::validate,
                   .findings =
                       {{.object_id = "m_missing",
                         .class_ = "Measurement",
                         .message = "Terminal gone is not a terminal of PowerSystemResource br.",
                         .name = "Measurement.Terminal-requiredCases"},
                        rule_cases::whole({"a_no_terminal", "opn452:Measurement.Terminal-requiredCases", "Analog",
                                           "Terminal", no_terminal, "sh:Violation",
                                           "C:452:OP:Measurement.Terminal:requiredCases", ""}),
                        {.object_id = "a_empty_type",
                         .message = "Measurement.Terminal is required for measurementType ''."},
                        {.object_id = "a_bay", .message = "Terminal t is not a terminal of PowerSystemResource bay."},
                        {.object_id = "d_pos_terminal",
                         .message = "Measurement.Terminal should not be exchanged for measurementType "
                                    "'SwitchPosition'."},
                        {.object_id = "d_lower",
                         .message = "Measurement.Terminal is required for measurementType 'switchposition'."}}}}},
    };
    rule_cases::expect_cases(cases);
}

TEST(DiagramLayoutRules, DiagramObjectsDepictNetworkObjects) {
    constexpr std::string_view kRule = "dlu:DiagramObject.IdentifiedObject-DLvalueType";
    const RuleCase cases[] = {
        {.name = "diagram objects that depict a line, layout objects, a missing object",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "ACLineSegment", "line");
                 // Each layout object gets an id made from its class, x_Diagram for example, which
                 // is how the references below name them.
                 for (std::string cls : {"Diagram", "DiagramStyle", "DiagramObjectStyle", "VisibilityLayer"})
                     put(ds, cls, "x_" + cls);
                 put(ds, "DiagramObject", "do_line", {{"DiagramObject.IdentifiedObject", "line"}});
                 put(ds, "DiagramObject", "do_diagram", {{"DiagramObject.IdentifiedObject", "#x_Diagram"}});
                 // Despite its id, this object refers to do_line and not to itself. It is reported
                 // because do_line is a DiagramObject, which may not be depicted by another one.
                 put(ds, "DiagramObject", "do_self", {{"DiagramObject.IdentifiedObject", "do_line"}});
                 // The class of a missing object is not known, so the rule cannot tell whether it
                 // is a layout object and reports nothing.
                 put(ds, "DiagramObject", "do_missing", {{"DiagramObject.IdentifiedObject", "elsewhere"}});
                 put(ds, "TextDiagramObject", "tdo", {{"DiagramObject.IdentifiedObject", "x_VisibilityLayer"}});
                 // Put after tdo but reported before it: the findings on DiagramObject come first
                 // and those on TextDiagramObject follow. The target tdo also shows that the text
                 // variant is ruled out as a depicted object.
                 put(ds, "DiagramObject", "do_tdo", {{"DiagramObject.IdentifiedObject", "tdo"}});
             },
         .runs = {{.check = rules::diagram_layout::validate,
                   .findings = {{.object_id = "do_diagram", .rule_id = std::string(kRule)},
                                {.object_id = "do_self", .rule_id = std::string(kRule)},
                                {.object_id = "do_tdo", .rule_id = std::string(kRule)},
                                rule_cases::whole(
                                    {"tdo", std::string(kRule), "TextDiagramObject", "DiagramObject.IdentifiedObject",
                                     "The value type shall not be an instance of cim:Diagram, "
                                     "cim:DiagramObject, cim:VisibilityLayer, cim:DiagramStyle, "
                                     "cim:DiagramObjectStyle or cim:TextDiagramObject.",
                                     "sh:Violation", "C:301:DL:DiagramObject.IdentifiedObject:internalValueType",
                                     ""})}}}},
    };
    rule_cases::expect_cases(cases);
}

// ----- several modules ------------------------------------------------------------------------

// An mRID listed twice under its class is examined, and reported, twice. Each row adds its
// objects to those of the rows before it.
TEST(OtherRuleModules, AnObjectListedTwiceIsReportedTwice) {
    // Each step puts the same id twice under one class, and each object lacks something that its
    // rule asks for, such as the terminal of the Analog or the voltage level of the Substation.
    // Without that there would be no finding to count.
    const std::vector<std::function<void(pelmost::CimDataset&)>> steps = {
        [](pelmost::CimDataset& ds) {
            put(ds, "Analog", "a");
            put(ds, "Analog", "a");
        },
        [](pelmost::CimDataset& ds) {
            put(ds, "GovHydro1", "g");
            put(ds, "GovHydro1", "g");
        },
        [](pelmost::CimDataset& ds) {
            put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
            put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
        },
        [](pelmost::CimDataset& ds) {
            put(ds, "Substation", "s");
            put(ds, "Substation", "s");
        },
    };
    // The runs stand in the same order as the steps, as case n uses runs[n] for the object of
    // steps[n]. A new step needs its run at the same place, or the index goes past the end of this
    // array.
    const rule_cases::Run runs[] = {
        {.check = rules::operation::validate,
         .findings = findings_on({"a", "a"}),
         .rule_id = "opn452:Measurement.Terminal-requiredCases"},
        {.check = rules::dynamics::validate,
         .findings = findings_on({"g", "g"}),
         .rule_id = "dyu:TurbineGovernorDynamics"},
        {.check = rules::ssh::validate,
         .findings = findings_on({"rc", "rc"}),
         .rule_id = "sshn456:RegulatingControl.targetValue-value"},
        {.check = rules::quality::validate,
         .findings = findings_on({"s", "s"}),
         .rule_id = "quality:Substation.noVoltageLevel"},
    };
    std::vector<RuleCase> cases;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        // The steps are captured by reference, which holds because they live until expect_cases
        // has returned. The counter is copied, since it changes with every turn of the loop and
        // the fixture runs afterwards.
        cases.push_back({.name = "the objects of the first " + std::to_string(n + 1) + " steps",
                         .fixture =
                             [&steps, n](pelmost::CimDataset& ds) {
                                 // Runs the steps up to and including n, so the last case holds
                                 // the objects of all four. The check must still find its own
                                 // object exactly twice beside the others.
                                 for (std::size_t i = 0; i <= n; ++i) steps[i](ds);
                             },
                         .runs = {runs[n]}});
    }
    rule_cases::expect_cases(cases);
}

// An object removed after it was listed is passed over: no list names it any more.
TEST(OtherRuleModules, RemovedObjectIsSkipped) {
    // Left in place, g and a would each be reported, as the test above shows for the same objects.
    // The empty lists here therefore depend on the removal and not on harmless data.
    const RuleCase cases[] = {
        {.name = "a governor and a measurement, removed",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "GovHydro1", "g");
                 put(ds, "Analog", "a");
                 // Removal comes after both objects were put, so that they have already been
                 // entered in the lists by class. A list that still held the id would lead a
                 // module to an object that is gone.
                 ds.remove("g");
                 ds.remove("a");
             },
         .runs = {{.check = rules::dynamics::validate, .findings = {}},
                  {.check = rules::operation::validate, .findings = {}},
                  {.check = rules::ssh::validate, .findings = {}}}},
    };
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
