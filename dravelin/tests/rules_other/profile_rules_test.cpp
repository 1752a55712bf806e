// The per-profile rule modules of the topology, state-variables, short-circuit, operation and
// diagram-layout profiles.
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// ----- topology, not solved ---------------------------------------------------------------------

Violations tp(const pelmost::CimDataset& ds) { return rules::topology_not_solved_mas::validate(ds); }

// Terminals t0, t1, ... on one node, with the given phases ("" = absent), in listing order.
pelmost::CimDataset terminals_on_node(const std::vector<std::string>& phases) {
    pelmost::CimDataset ds;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        std::string node = i % 2 == 0 ? "tn" : "##tn";
        if (phases[i].empty())
            put(ds, "Terminal", "t" + std::to_string(i), {{"Terminal.TopologicalNode", node}});
        else
            put(ds, "Terminal", "t" + std::to_string(i),
                {{"Terminal.TopologicalNode", node}, {"Terminal.phases", phases[i]}});
    }
    return ds;
}

TEST(TopologyRules, PhaseConsistency) {
    struct Case {
        std::vector<std::string> phases;
        std::string message;  // empty: no finding
    };
    const std::vector<Case> cases = {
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
    for (const Case& c : cases) {
        Violations vs = tp(terminals_on_node(c.phases));
        if (c.message.empty()) {
            EXPECT_THAT(vs, IsEmpty());
            continue;
        }
        ASSERT_EQ(vs.size(), 1u) << c.message;
        EXPECT_EQ(vs[0], (Violation{"tn", "tpn301:Terminal.phases-consistencyTopologicalNode", "TopologicalNode",
                                    "Terminal.phases", c.message, "sh:Violation",
                                    "C:301:TP:Terminal.phases:consistencyTopologicalNode", ""}));
    }
}

// A phases value that is present but empty reads as an absent one: the same findings, with the
// same message, for every pair.
TEST(TopologyRules, EmptyPhasesReadAsAbsent) {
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
        pelmost::CimDataset present;
        for (std::size_t i = 0; i < phases.size(); ++i) {
            put(present, "Terminal", "t" + std::to_string(i),
                {{"Terminal.TopologicalNode", "tn"}, {"Terminal.phases", phases[i]}});
        }
        ASSERT_NE(present.find_element("t1"), nullptr);
        const Violations absent_findings = tp(terminals_on_node(phases));
        EXPECT_EQ(tp(present), absent_findings) << phases[0] << "," << phases[1];
    }
    EXPECT_THAT(tp(terminals_on_node({"PhaseCode.ABC", ""})), IsEmpty());
}

TEST(TopologyRules, RetainedSwitchOnOneNode) {
    struct Case {
        std::string switch_class;
        std::string retained;
        std::string node2_via;  // "tn": own node; "cn": through a connectivity node; "missing_cn"; "other"
        bool reported;
    };
    const std::vector<Case> cases = {
        {"Breaker", "true", "cn", true}, {"Switch", "true", "tn", true},        {"Switch", "false", "tn", false},
        {"Switch", "", "tn", false},     {"Fuse", "true", "missing_cn", false}, {"Cut", "true", "other", false},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        if (c.retained.empty())
            put(ds, c.switch_class, "sw");
        else
            put(ds, c.switch_class, "sw", {{"Switch.retained", c.retained}});
        put(ds, "Terminal", "t1",
            {{"Terminal.ConductingEquipment", "sw"},
             {"ACDCTerminal.sequenceNumber", "1"},
             {"Terminal.TopologicalNode", "n1"}});
        put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.TopologicalNode", "#n1"}});
        if (c.node2_via == "tn") {
            put(ds, "Terminal", "t2",
                {{"Terminal.ConductingEquipment", "#sw"},
                 {"ACDCTerminal.sequenceNumber", "2"},
                 {"Terminal.TopologicalNode", "n1"}});
        } else if (c.node2_via == "cn") {
            put(ds, "Terminal", "t2",
                {{"Terminal.ConductingEquipment", "sw"},
                 {"ACDCTerminal.sequenceNumber", "2"},
                 {"Terminal.ConnectivityNode", "cn"}});
        } else if (c.node2_via == "missing_cn") {
            put(ds, "Terminal", "t2",
                {{"Terminal.ConductingEquipment", "sw"},
                 {"ACDCTerminal.sequenceNumber", "2"},
                 {"Terminal.ConnectivityNode", "gone"}});
        } else {
            put(ds, "Terminal", "t2",
                {{"Terminal.ConductingEquipment", "sw"},
                 {"ACDCTerminal.sequenceNumber", "2"},
                 {"Terminal.TopologicalNode", "n2"}});
        }
        Violations vs = rules::topology_not_solved_mas::check_switch_same_topological_node(ds);
        ASSERT_EQ(vs.size(), c.reported ? 1u : 0u) << c.switch_class << c.node2_via;
        if (c.reported) {
            EXPECT_EQ(vs[0], (Violation{"sw", "tpn456:Switch-sameTopologicalNode", c.switch_class, "retained",
                                        "Terminals of retained Switch connect to the same TopologicalNode.",
                                        "sh:Violation", "C:456:TP:Terminal:switch", ""}));
        }
    }
    pelmost::CimDataset ds;  // terminals numbered 1, 2, 2: the later 2 decides; 3 is ignored
    put(ds, "Disconnector", "sw", {{"Switch.retained", "true"}});
    put(ds, "Terminal", "a",
        {{"Terminal.ConductingEquipment", "sw"},
         {"ACDCTerminal.sequenceNumber", "1"},
         {"Terminal.TopologicalNode", "n1"}});
    put(ds, "Terminal", "b",
        {{"Terminal.ConductingEquipment", "sw"},
         {"ACDCTerminal.sequenceNumber", "2"},
         {"Terminal.TopologicalNode", "n2"}});
    put(ds, "Terminal", "c",
        {{"Terminal.ConductingEquipment", "sw"},
         {"ACDCTerminal.sequenceNumber", "2"},
         {"Terminal.TopologicalNode", "n1"}});
    put(ds, "Terminal", "d",
        {{"Terminal.ConductingEquipment", "sw"},
         {"ACDCTerminal.sequenceNumber", "3"},
         {"Terminal.TopologicalNode", "n9"}});
    EXPECT_EQ(tp(ds).size(), 1u);
}

TEST(TopologyRules, RegulatedTerminalWithoutNode) {
    pelmost::CimDataset ds;
    put(ds, "RegulatingControl", "rc1", {{"RegulatingControl.Terminal", "#t_missing_cn"}});
    put(ds, "RegulatingControl", "rc2", {{"RegulatingControl.Terminal", "t_no_cn"}});
    put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.Terminal", "t_no_cn"}});
    put(ds, "TapChangerControl", "tcc2", {{"RegulatingControl.Terminal", "t_via_cn"}});
    put(ds, "RegulatingControl", "rc3", {{"RegulatingControl.Terminal", "t_own"}});
    put(ds, "RegulatingControl", "rc4", {{"RegulatingControl.Terminal", "not_in_dataset"}});
    put(ds, "ConnectivityNode", "cn", {{"ConnectivityNode.TopologicalNode", "n"}});
    put(ds, "Terminal", "t_missing_cn", {{"Terminal.ConnectivityNode", "gone"}});
    put(ds, "Terminal", "t_no_cn");
    put(ds, "Terminal", "t_via_cn", {{"Terminal.ConnectivityNode", "cn"}});
    put(ds, "Terminal", "t_own", {{"Terminal.TopologicalNode", ""}});
    put(ds, "Terminal", "t_unregulated");
    Violations vs = tp(ds);
    EXPECT_THAT(ids_of(vs, "tpn600:Terminal-EXCH8TopologicalNode"), ElementsAre("t_missing_cn", "t_no_cn"));
    EXPECT_EQ(vs[0].message,
              "The Terminal is referenced by a RegulatingControl but is not associated with a TopologicalNode.");
    EXPECT_EQ(vs[0].name, "C:600:EQ:Terminal:EXCH8TopologicalNode");
}

// ----- state variables -----------------------------------------------------------------------

TEST(StateVariableRules, ConverterAnglesAndIsland) {
    pelmost::CimDataset empty;
    Violations vs = rules::state_variables::validate(empty);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0], (Violation{"global", "sv456:TopologicalIsland-instance", "TopologicalIsland", "rdf:type",
                                "No TopologicalIsland instantiated.", "sh:Violation",
                                "C:456:SV:TopologicalIsland:instance", ""}));
    struct Case {
        std::string mode;
        std::string alpha, gamma;  // "" = absent
        std::string rule;          // "" = no finding
    };
    const std::string rect = "CsOperatingModeKind.rectifier";
    const std::string inv = "CsOperatingModeKind.inverter";
    const std::vector<Case> cases = {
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
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        put(ds, "TopologicalIsland", "island");
        Fields fields = {{"CsConverter.operatingMode", c.mode}};
        if (!c.alpha.empty()) fields.emplace_back("CsConverter.alpha", c.alpha);
        if (!c.gamma.empty()) fields.emplace_back("CsConverter.gamma", c.gamma);
        put(ds, "CsConverter", "cs", fields);
        Violations found = rules::state_variables::validate(ds);
        EXPECT_EQ(rule_ids_of(found), c.rule.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.rule})
            << c.mode << " " << c.alpha << " " << c.gamma;
    }
    pelmost::CimDataset both;  // converter findings come before the island finding
    put(both, "CsConverter", "cs", {{"CsConverter.operatingMode", inv}});
    EXPECT_THAT(rule_ids_of(rules::state_variables::validate(both)),
                ElementsAre("svu:CsConverter.gamma-valueRangeTypical", "sv456:TopologicalIsland-instance"));
}

Violations sv_solved(const pelmost::CimDataset& ds) { return rules::state_variables_solved_mas::validate(ds); }

TEST(StateVariableSolvedRules, TapPositions) {
    for (auto [position, control, expected] : std::vector<std::tuple<std::string, Fields, std::vector<std::string>>>{
             {"5", {}, {}},
             {"6", {}, {"The value (6) is out of range [1,5]."}},
             {"0.5", {}, {"The value (0.5) is out of range [1,5]."}},
             {"2.5",
              {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}},
              {"The value (2.5) is not integer for an active discrete regulating control."}},
             {"2.5", {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "false"}}, {}},
             {"3", {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}}, {}},
             {"NaN",
              {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}},
              {"The value (NaN) is not integer for an active discrete regulating control."}}}) {
        pelmost::CimDataset ds;
        put(ds, "PhaseTapChangerNonLinear", "tc",
            {{"TapChanger.lowStep", "1"}, {"TapChanger.highStep", "5"}, {"TapChanger.TapChangerControl", "tcc"}});
        put(ds, "TapChangerControl", "tcc", control);
        put(ds, "SvTapStep", "sv", {{"SvTapStep.TapChanger", "##tc"}, {"SvTapStep.position", position}});
        EXPECT_EQ(messages_of(sv_solved(ds)), expected) << position;
    }
    pelmost::CimDataset elsewhere;  // the tap changer lives in another file
    put(elsewhere, "SvTapStep", "sv", {{"SvTapStep.TapChanger", "tc"}, {"SvTapStep.position", "99"}});
    EXPECT_THAT(sv_solved(elsewhere), IsEmpty());
}

TEST(StateVariableSolvedRules, ShuntSectionsAndSwitches) {
    pelmost::CimDataset ds;
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.discrete", "true"}, {"RegulatingControl.enabled", "true"}});
    put(ds, "LinearShuntCompensator", "sc", {{"RegulatingCondEq.RegulatingControl", "rc"}});
    put(ds, "SvShuntCompensatorSections", "sv1",
        {{"SvShuntCompensatorSections.ShuntCompensator", "sc"}, {"SvShuntCompensatorSections.sections", "1.5"}});
    put(ds, "SvShuntCompensatorSections", "sv2",
        {{"SvShuntCompensatorSections.ShuntCompensator", "sc"}, {"SvShuntCompensatorSections.sections", "2"}});
    put(ds, "Fuse", "f1");
    put(ds, "Breaker", "b1");
    put(ds, "Switch", "s1");
    put(ds, "ProtectedSwitch", "p1");
    put(ds, "SvSwitch", "svs", {{"SvSwitch.Switch", "#b1"}});
    Violations vs = sv_solved(ds);
    EXPECT_THAT(rule_ids_of(vs), ElementsAre("svs456:SvShuntCompensatorSections.sections-value",
                                             "svs456:SvSwitch-instance", "svs456:SvSwitch-instance"));
    EXPECT_EQ(vs[0].object_id, "sv1");
    EXPECT_EQ(vs[1].object_id, "s1");
    EXPECT_EQ(vs[2], (Violation{"f1", "svs456:SvSwitch-instance", "Fuse", "rdf:type", "SvSwitch not instantiated.",
                                "sh:Violation", "C:456:SV:SvSwitch:instance", ""}));
}

TEST(StateVariableSolvedRules, PowerFlowInstances) {
    for (auto [in_service, island, flow, reported] :
         std::vector<std::tuple<std::string, bool, std::string, bool>>{{"true", true, "", true},
                                                                       {"false", true, "", false},
                                                                       {"", true, "", false},
                                                                       {"true", false, "", false},
                                                                       {"true", true, "t1", false},
                                                                       {"true", true, "t2", false},
                                                                       {"true", true, "##t2", false},
                                                                       {"true", true, "t3", true},
                                                                       {"true", true, "nothing", true},
                                                                       {"true", true, "ec1", true}}) {
        pelmost::CimDataset ds;
        put(ds, "EnergyConsumer", "ec1");
        put(ds, "ACLineSegment", "line");
        if (!in_service.empty()) {
            put(ds, "SvStatus", "st", {{"SvStatus.ConductingEquipment", "#ec1"}, {"SvStatus.inService", in_service}});
            put(ds, "SvStatus", "st_line",
                {{"SvStatus.ConductingEquipment", "line"}, {"SvStatus.inService", in_service}});
        }
        put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", "ec1"}, {"Terminal.TopologicalNode", "tn1"}});
        put(ds, "Terminal", "t2", {{"Terminal.ConductingEquipment", "ec1"}, {"Terminal.TopologicalNode", "tn2"}});
        put(ds, "Terminal", "t3", {{"Terminal.ConductingEquipment", "line"}, {"Terminal.TopologicalNode", "tn1"}});
        if (island) put(ds, "TopologicalIsland", "i", {{"TopologicalIsland.TopologicalNodes", "tn1"}});
        if (!flow.empty()) put(ds, "SvPowerFlow", "pf", {{"SvPowerFlow.Terminal", flow}});
        Violations vs = only(sv_solved(ds), "svs456:SvPowerFlow-instance");
        ASSERT_EQ(vs.size(), reported ? 1u : 0u) << in_service << island << flow;
        if (reported) {
            EXPECT_EQ(vs[0], (Violation{"ec1", "svs456:SvPowerFlow-instance", "EnergyConsumer", "rdf:type",
                                        "SvPowerFlow is not instantiated for energized equipment.", "sh:Violation",
                                        "R:456:SV:SvPowerFlow:instance", ""}));
        }
    }
}

// A machine sm behind terminal t, with an SvPowerFlow on t.
pelmost::CimDataset machine_flow(const Fields& flow, const Fields& machine, std::string_view unit_class,
                                 const Fields& unit) {
    pelmost::CimDataset ds;
    put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "sm"}});
    put(ds, "SynchronousMachine", "sm", machine);
    put(ds, unit_class, "gu", unit);
    Fields with_terminal = flow;
    with_terminal.emplace_back("SvPowerFlow.Terminal", "#t");
    put(ds, "SvPowerFlow", "pf", with_terminal);
    return ds;
}

// The flow at a machine's terminal counts what the machine takes (a generating machine's is
// negative); its unit's operating range and its reactive limits count what it produces. The
// flow is compared with them reversed, and shown reversed beside them.
TEST(StateVariableSolvedRules, MachineActivePower) {
    const Fields unit = {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}};
    const Fields machine = {{"RotatingMachine.GeneratingUnit", "gu"}};
    constexpr std::string_view kRule = "svs456:SvPowerFlow.p-synchronousMachine";
    Violations vs = only(sv_solved(machine_flow({{"SvPowerFlow.p", "-120"}}, machine, "GeneratingUnit", unit)), kRule);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0],
              (Violation{"pf", std::string(kRule), "SvPowerFlow", "SvPowerFlow.p",
                         "Active power (120) is outside of the range [Min:10, Max:100] for SynchronousMachine sm.",
                         "sh:Warning", "C:456:SV:SvPowerFlow.p:synchronousMachine", ""}));
    // The flow, and the produced power the message shows ("" = no finding).
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"-120", "120"}, {"-100.5", "100.5"}, {"-100", ""},  {"-55", ""},     {"-10", ""}, {"-9.5", "9.5"},
        {"0", "0"},      {"-0", "0"},         {"50", "-50"}, {"120", "-120"}, {"NaN", ""},
    };
    for (const auto& [p, shown] : cases) {
        std::vector<std::string> expected;
        if (!shown.empty()) {
            expected.push_back("Active power (" + shown +
                               ") is outside of the range [Min:10, Max:100] for SynchronousMachine sm.");
        }
        EXPECT_EQ(
            messages_of(only(sv_solved(machine_flow({{"SvPowerFlow.p", p}}, machine, "GeneratingUnit", unit)), kRule)),
            expected)
            << p;
    }
    // A range that starts at zero holds a machine at standstill, whichever zero the flow has.
    const Fields from_zero = {{"GeneratingUnit.minOperatingP", "0"}, {"GeneratingUnit.maxOperatingP", "100"}};
    for (std::string_view p : {"0", "-0"}) {
        EXPECT_THAT(only(sv_solved(machine_flow({{"SvPowerFlow.p", p}}, machine, "GeneratingUnit", from_zero)), kRule),
                    IsEmpty())
            << p;
    }
    EXPECT_THAT(
        only(sv_solved(machine_flow({{"SvPowerFlow.p", "-120"}}, machine, "ThermalGeneratingUnit", unit)), kRule),
        IsEmpty());
    EXPECT_THAT(only(sv_solved(machine_flow({{"SvPowerFlow.p", "-120"}}, machine, "GeneratingUnit",
                                            {{"GeneratingUnit.maxOperatingP", "100"}})),
                     kRule),
                IsEmpty());
}

TEST(StateVariableSolvedRules, MachineReactivePower) {
    constexpr std::string_view kRule = "svs456:SvPowerFlow.q-synchronousMachine";
    auto run_q = [&](std::string_view q, const Fields& machine, const std::vector<Fields>& points) {
        pelmost::CimDataset ds = machine_flow({{"SvPowerFlow.q", q}}, machine, "GeneratingUnit", {});
        int i = 0;
        for (const Fields& p : points) put(ds, "CurveData", "cd" + std::to_string(i++), p);
        return messages_of(only(sv_solved(ds), kRule));
    };
    auto msg = [](const std::string& q, const std::string& lo, const std::string& hi) {
        return std::vector<std::string>{"Reactive power (" + q + ") is outside of the capability range [Min:" + lo +
                                        ", Max:" + hi + "] for SynchronousMachine sm."};
    };
    const std::vector<std::string> none;
    const Fields limits = {{"SynchronousMachine.minQ", "-30"}, {"SynchronousMachine.maxQ", "40"}};
    // Producing 50 against a maximum of 40, absorbing 50 against a minimum of -30.
    EXPECT_EQ(run_q("-50", limits, {}), msg("50", "-30", "40"));
    EXPECT_EQ(run_q("50", limits, {}), msg("-50", "-30", "40"));
    EXPECT_EQ(run_q("-40", limits, {}), none);
    EXPECT_EQ(run_q("30", limits, {}), none);
    EXPECT_EQ(run_q("30.5", limits, {}), msg("-30.5", "-30", "40"));
    EXPECT_EQ(run_q("-0", limits, {}), none);
    EXPECT_EQ(run_q("-50", {{"SynchronousMachine.minQ", "-30"}}, {}), none);
    EXPECT_EQ(run_q("50", {{"SynchronousMachine.maxQ", "40"}}, {}), none);
    // A limit no file gives is unknown: only the known one decides, and the unknown shows as 0.
    EXPECT_EQ(run_q("-50", {{"SynchronousMachine.maxQ", "40"}}, {}), msg("50", "0", "40"));
    const Fields curve_machine = {{"SynchronousMachine.minQ", "-100"},
                                  {"SynchronousMachine.maxQ", "100"},
                                  {"SynchronousMachine.InitialReactiveCapabilityCurve", "#c"}};
    const std::vector<Fields> curve = {
        {{"CurveData.Curve", "c"}, {"CurveData.y1value", "-25"}, {"CurveData.y2value", "30"}},
        {{"CurveData.Curve", "##c"}, {"CurveData.y1value", "-20"}, {"CurveData.y2value", "35"}}};
    EXPECT_EQ(run_q("-36", curve_machine, curve), msg("36", "-25", "35"));
    EXPECT_EQ(run_q("-35", curve_machine, curve), none);
    EXPECT_EQ(run_q("25", curve_machine, curve), none);
    EXPECT_EQ(run_q("26", curve_machine, curve), msg("-26", "-25", "35"));
    EXPECT_EQ(run_q("-36", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y2value", "30"}}}), none);
    // Points with y1 only: the curve's maximum is unknown, so only its minimum decides.
    EXPECT_EQ(run_q("-90", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y1value", "-95"}}}), none);
    EXPECT_EQ(run_q("100", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y1value", "-95"}}}),
              msg("-100", "-95", "0"));
    // A y1 that is not a number still puts the curve in place of minQ and maxQ, but bounds nothing.
    EXPECT_EQ(run_q("1000", curve_machine, {{{"CurveData.Curve", "c"}, {"CurveData.y1value", "NaN"}}}), none);
}

// Several flows and machines in one call: each machine is judged against its own curve, flows
// that lead to no machine (a terminal of other equipment, a missing terminal, a reference to a
// machine itself) find nothing, and the active-power findings come first, each rule's in the
// order the flows are listed.
TEST(StateVariableSolvedRules, MachinePowerOfSeveralFlowsInListOrder) {
    pelmost::CimDataset ds;
    put(ds, "GeneratingUnit", "gu", {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}});
    // (machine, its terminal, the terminal's reference to it, its curve reference)
    for (auto [m, t, ref, curve] : std::vector<std::array<std::string_view, 4>>{
             {"m1", "tm1", "#m1", "#cm1"}, {"m2", "tm2", "m2", "cm2"}, {"m3", "tm3", "m3", ""}}) {
        Fields machine = {{"RotatingMachine.GeneratingUnit", "gu"},
                          {"SynchronousMachine.minQ", "-100"},
                          {"SynchronousMachine.maxQ", "100"}};
        if (!curve.empty()) machine.emplace_back("SynchronousMachine.InitialReactiveCapabilityCurve", curve);
        put(ds, "SynchronousMachine", std::string(m), machine);
        put(ds, "Terminal", std::string(t), {{"Terminal.ConductingEquipment", ref}});
    }
    put(ds, "CurveData", "p1", {{"CurveData.Curve", "cm1"}, {"CurveData.y1value", "-10"}, {"CurveData.y2value", "10"}});
    put(ds, "CurveData", "p2", {{"CurveData.Curve", "cm2"}, {"CurveData.y1value", "-20"}, {"CurveData.y2value", "20"}});
    put(ds, "CurveData", "p3", {{"CurveData.Curve", "#cm1"}, {"CurveData.y2value", "15"}});
    put(ds, "ACLineSegment", "line", {});
    put(ds, "Terminal", "tline", {{"Terminal.ConductingEquipment", "line"}});
    // (flow, terminal): every flow takes 30 and 200.
    for (auto [flow, terminal] : std::vector<std::pair<std::string, std::string>>{
             {"f3", "tm3"}, {"f1", "tm1"}, {"fl", "tline"}, {"fx", "nothing"}, {"fm", "m1"}, {"f2", "#tm2"}}) {
        put(ds, "SvPowerFlow", flow,
            {{"SvPowerFlow.Terminal", terminal}, {"SvPowerFlow.p", "200"}, {"SvPowerFlow.q", "30"}});
    }
    std::vector<std::string> seen;
    for (const Violation& v : sv_solved(ds)) {
        if (v.rule_id.starts_with("svs456:SvPowerFlow.")) seen.push_back(v.object_id + " " + v.message);
    }
    const std::string p = "Active power (-200) is outside of the range [Min:10, Max:100] for SynchronousMachine ";
    const std::string q = "Reactive power (-30) is outside of the capability range ";
    EXPECT_EQ(seen, (std::vector<std::string>{"f3 " + p + "m3.", "f1 " + p + "m1.", "f2 " + p + "m2.",
                                              "f1 " + q + "[Min:-10, Max:15] for SynchronousMachine m1.",
                                              "f2 " + q + "[Min:-20, Max:20] for SynchronousMachine m2."}));
}

TEST(StateVariableSolvedRules, Voltages) {
    for (auto [v, nominal, reported] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"40", "110", true}, {"4", "10", true}, {"45", "110", false}, {"-5", "110", true}, {"40", "0", false}}) {
        pelmost::CimDataset ds;
        put(ds, "BaseVoltage", "bv", {{"BaseVoltage.nominalVoltage", nominal}});
        put(ds, "TopologicalNode", "tn", {{"TopologicalNode.BaseVoltage", "bv"}});
        put(ds, "SvVoltage", "sv", {{"SvVoltage.TopologicalNode", "#tn"}, {"SvVoltage.v", v}});
        Violations vs = only(sv_solved(ds), "svs456:SvVoltage.v-absoluteLimit");
        ASSERT_EQ(vs.size(), reported ? 1u : 0u) << v << " " << nominal;
        if (reported) {
            EXPECT_EQ(vs[0].message, "The value (" + v + ") is <=0.4 pu of nominal voltage (" + nominal + ").");
        }
    }
    for (auto [v, with_low, reported] : std::vector<std::tuple<std::string, bool, bool>>{{"445", true, true},
                                                                                         {"350", true, true},
                                                                                         {"400", true, false},
                                                                                         {"440", true, false},
                                                                                         {"360", true, false},
                                                                                         {"500", false, false}}) {
        pelmost::CimDataset ds;
        put(ds, "Terminal", "t1", {{"Terminal.TopologicalNode", "tn1"}});
        put(ds, "Terminal", "t2", {{"Terminal.TopologicalNode", "tn1"}});
        put(ds, "OperationalLimitSet", "ols", {{"OperationalLimitSet.Terminal", "#t1"}});
        put(ds, "OperationalLimitSet", "ols_eq", {{"OperationalLimitSet.Equipment", "x"}});
        put(ds, "OperationalLimitType", "high",
            {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.high"}});
        put(ds, "OperationalLimitType", "low",
            {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.low"}});
        put(ds, "OperationalLimitType", "abs",
            {{"OperationalLimitType.direction", "OperationalLimitDirectionKind.absoluteValue"}});
        put(ds, "VoltageLimit", "h1",
            {{"OperationalLimit.OperationalLimitSet", "ols"},
             {"OperationalLimit.OperationalLimitType", "high"},
             {"VoltageLimit.value", "420"}});
        put(ds, "VoltageLimit", "h2",
            {{"OperationalLimit.OperationalLimitSet", "ols"},
             {"OperationalLimit.OperationalLimitType", "high"},
             {"VoltageLimit.value", "440"}});
        put(ds, "VoltageLimit", "a1",
            {{"OperationalLimit.OperationalLimitSet", "ols"},
             {"OperationalLimit.OperationalLimitType", "abs"},
             {"VoltageLimit.value", "1"}});
        if (with_low) {
            put(ds, "VoltageLimit", "l1",
                {{"OperationalLimit.OperationalLimitSet", "ols"},
                 {"OperationalLimit.OperationalLimitType", "low"},
                 {"VoltageLimit.value", "380"}});
            put(ds, "VoltageLimit", "l2",
                {{"OperationalLimit.OperationalLimitSet", "ols"},
                 {"OperationalLimit.OperationalLimitType", "low"},
                 {"VoltageLimit.value", "360"}});
            put(ds, "VoltageLimit", "l3",
                {{"OperationalLimit.OperationalLimitSet", "ols"},
                 {"OperationalLimit.OperationalLimitType", "low"},
                 {"VoltageLimit.normalValue", "10"}});
        }
        put(ds, "SvVoltage", "sv", {{"SvVoltage.TopologicalNode", "tn1"}, {"SvVoltage.v", v}});
        Violations vs = only(sv_solved(ds), "svs456:SvVoltage.v-limits");
        ASSERT_EQ(vs.size(), reported ? 1u : 0u) << v;
        if (reported) {
            EXPECT_EQ(vs[0].message,
                      "The value (" + v + ") is outside the defined OperationalLimit (VoltageLimit) bounds.");
        }
    }
}

// ----- short circuit -------------------------------------------------------------------------

TEST(ShortCircuitRules, VaristorGroundingAndEarthing) {
    pelmost::CimDataset ds;
    put(ds, "SeriesCompensator", "v_on",
        {{"SeriesCompensator.varistorPresent", "true"}, {"SeriesCompensator.varistorVoltageThreshold", "NaN"}});
    put(ds, "SeriesCompensator", "v_off",
        {{"SeriesCompensator.varistorPresent", "false"},
         {"SeriesCompensator.varistorRatedCurrent", "0.5"},
         {"SeriesCompensator.varistorVoltageThreshold", "2"}});
    put(ds, "SeriesCompensator", "v_none", {{"SeriesCompensator.varistorRatedCurrent", "0"}});
    put(ds, "SeriesCompensator", "v_zero",
        {{"SeriesCompensator.varistorPresent", "true"},
         {"SeriesCompensator.varistorRatedCurrent", "0"},
         {"SeriesCompensator.varistorVoltageThreshold", "250"}});
    put(ds, "PowerTransformerEnd", "e_bad", {{"TransformerEnd.grounded", "true"}});
    put(ds, "PowerTransformerEnd", "e_ok", {{"TransformerEnd.grounded", "true"}, {"TransformerEnd.xground", "0.1"}});
    put(ds, "PowerTransformerEnd", "e_off", {{"TransformerEnd.grounded", "false"}});
    put(ds, "SynchronousMachine", "sm", {{"SynchronousMachine.earthing", "true"}});
    Violations vs = rules::shortcircuit::validate(ds);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Violation& v : vs) got.emplace_back(v.rule_id, v.object_id);
    EXPECT_THAT(
        got,
        ElementsAre(
            std::pair<std::string, std::string>{"scu:SeriesCompensator.varistorRatedCurrent-usage", "v_off"},
            std::pair<std::string, std::string>{"scu:SeriesCompensator.varistorVoltageThreshold-usage", "v_off"},
            std::pair<std::string, std::string>{"sc452:TransformerEnd-grounding", "e_bad"},
            std::pair<std::string, std::string>{"sc452:SynchronousMachine-attributes", "sm"},
            std::pair<std::string, std::string>{"sc600:SeriesCompensator.varistorRatedCurrent-required", "v_on"},
            std::pair<std::string, std::string>{"sc600:SeriesCompensator.varistorRatedCurrent-required", "v_zero"}));
    EXPECT_EQ(vs[2], (Violation{"e_bad", "sc452:TransformerEnd-grounding", "PowerTransformerEnd", "grounded",
                                "Missing required properties .rground or .xground when grounded=true.", "sh:Violation",
                                "C:452:SC:PowerTransformerEnd.grounded:grounding", ""}));
    EXPECT_EQ(vs[3], (Violation{"sm", "sc452:SynchronousMachine-attributes", "SynchronousMachine", "earthing",
                                "Missing required properties .earthingStarPointR or .earthingStarPointX when "
                                "earthing=true.",
                                "sh:Violation", "C:452:SC:SynchronousMachine.earthing:attributes", ""}));
}

// A grounding or star-point impedance that is stated, 0 included (solid grounding), is given: only
// a grounded end or an earthed machine that states neither part is reported.
TEST(ShortCircuitRules, StatedZeroImpedanceIsGiven) {
    struct Case {
        std::string_view r, x;  // empty: not stated
        bool reported;
    };
    const std::vector<Case> cases = {
        {"", "", true},    {"0", "0", false},  {"0", "", false},   {"", "0", false},
        {"-0", "", false}, {"NaN", "", false}, {"0.5", "", false}, {"", "2", false},
    };
    for (const bool on : {true, false}) {
        for (const Case& c : cases) {
            Fields end{{"TransformerEnd.grounded", on ? "true" : "false"}};
            Fields machine{{"SynchronousMachine.earthing", on ? "true" : "false"}};
            if (!c.r.empty()) {
                end.emplace_back("TransformerEnd.rground", c.r);
                machine.emplace_back("SynchronousMachine.earthingStarPointR", c.r);
            }
            if (!c.x.empty()) {
                end.emplace_back("TransformerEnd.xground", c.x);
                machine.emplace_back("SynchronousMachine.earthingStarPointX", c.x);
            }
            pelmost::CimDataset ds;
            put(ds, "PowerTransformerEnd", "end", end);
            put(ds, "SynchronousMachine", "machine", machine);
            const Violations vs = rules::shortcircuit::validate(ds);
            const std::vector<std::string> expected =
                on && c.reported
                    ? std::vector<std::string>{"sc452:TransformerEnd-grounding", "sc452:SynchronousMachine-attributes"}
                    : std::vector<std::string>{};
            EXPECT_EQ(rule_ids_of(vs), expected) << "on=" << on << " r=" << c.r << " x=" << c.x;
        }
    }
}

TEST(ShortCircuitRules, MutualCouplingTerminals) {
    struct Case {
        std::string first_equipment, second_equipment;
        std::string message;  // empty: no finding
    };
    auto m = [](const std::string& a, const std::string& b) {
        return "The terminals are either not related to ACLineSegment or the first and the second terminal "
               "associations are not pointing to different ACLineSegments. Type line 1: " +
               a + ". Type line 2: " + b + ".";
    };
    const std::vector<Case> cases = {{"l1", "l2", ""},
                                     {"l1", "#l1", m("ACLineSegment", "ACLineSegment")},
                                     {"l1", "pt", m("ACLineSegment", "PowerTransformer")},
                                     {"ghost", "l2", m("unknown", "ACLineSegment")},
                                     {"eq", "l2", ""}};
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        put(ds, "ACLineSegment", "l1");
        put(ds, "ACLineSegment", "l2");
        put(ds, "PowerTransformer", "pt");
        put(ds, "Equipment", "eq");
        put(ds, "Terminal", "t1", {{"Terminal.ConductingEquipment", c.first_equipment}});
        put(ds, "Terminal", "t2", {{"Terminal.ConductingEquipment", c.second_equipment}});
        put(ds, "MutualCoupling", "mc",
            {{"MutualCoupling.First_Terminal", "#t1"}, {"MutualCoupling.Second_Terminal", "t2"}});
        EXPECT_EQ(messages_of(rules::shortcircuit_not_solved_mas::validate(ds)),
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
    pelmost::CimDataset missing;  // terminals not in the dataset
    put(missing, "MutualCoupling", "mc",
        {{"MutualCoupling.First_Terminal", "t1"}, {"MutualCoupling.Second_Terminal", "t2"}});
    EXPECT_THAT(rules::shortcircuit_not_solved_mas::validate(missing), IsEmpty());
}

// ----- operation and diagram layout ----------------------------------------------------------

TEST(OperationRules, MeasurementTerminals) {
    pelmost::CimDataset ds;
    put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "#br"}});
    put(ds, "Analog", "a_no_terminal", {{"Measurement.measurementType", "ThreePhaseActivePower"}});
    put(ds, "Analog", "a_empty_type");
    put(ds, "Discrete", "d_pos_terminal",
        {{"Measurement.measurementType", "SwitchPosition"}, {"Measurement.Terminal", "t"}});
    put(ds, "Discrete", "d_pos", {{"Measurement.measurementType", "SwitchPosition"}});
    put(ds, "Discrete", "d_lower", {{"Measurement.measurementType", "switchposition"}});
    put(ds, "Analog", "a_no_psr", {{"Measurement.measurementType", "X"}, {"Measurement.Terminal", "elsewhere"}});
    put(ds, "Analog", "a_ok",
        {{"Measurement.measurementType", "X"},
         {"Measurement.Terminal", "#t"},
         {"Measurement.PowerSystemResource", "br"}});
    put(ds, "Analog", "a_bay",
        {{"Measurement.measurementType", "X"},
         {"Measurement.Terminal", "t"},
         {"Measurement.PowerSystemResource", "bay"}});
    put(ds, "Measurement", "m_missing",
        {{"Measurement.measurementType", "X"},
         {"Measurement.Terminal", "##gone"},
         {"Measurement.PowerSystemResource", "br"}});
    Violations vs = rules::operation::validate(ds);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Violation& v : vs) got.emplace_back(v.object_id, v.message);
    EXPECT_THAT(
        got,
        ElementsAre(
            std::pair<std::string, std::string>{"m_missing",
                                                "Terminal gone is not a terminal of PowerSystemResource br."},
            std::pair<std::string, std::string>{
                "a_no_terminal", "Measurement.Terminal is required for measurementType 'ThreePhaseActivePower'."},
            std::pair<std::string, std::string>{"a_empty_type",
                                                "Measurement.Terminal is required for measurementType ''."},
            std::pair<std::string, std::string>{"a_bay", "Terminal t is not a terminal of PowerSystemResource bay."},
            std::pair<std::string, std::string>{
                "d_pos_terminal", "Measurement.Terminal should not be exchanged for measurementType 'SwitchPosition'."},
            std::pair<std::string, std::string>{
                "d_lower", "Measurement.Terminal is required for measurementType 'switchposition'."}));
    EXPECT_EQ(vs[0].class_, "Measurement");
    EXPECT_EQ(vs[0].name, "Measurement.Terminal-requiredCases");
    EXPECT_EQ(vs[1], (Violation{"a_no_terminal", "opn452:Measurement.Terminal-requiredCases", "Analog", "Terminal",
                                vs[1].message, "sh:Violation", "C:452:OP:Measurement.Terminal:requiredCases", ""}));
}

TEST(DiagramLayoutRules, DiagramObjectsDepictNetworkObjects) {
    pelmost::CimDataset ds;
    put(ds, "ACLineSegment", "line");
    for (std::string cls : {"Diagram", "DiagramStyle", "DiagramObjectStyle", "VisibilityLayer"})
        put(ds, cls, "x_" + cls);
    put(ds, "DiagramObject", "do_line", {{"DiagramObject.IdentifiedObject", "line"}});
    put(ds, "DiagramObject", "do_diagram", {{"DiagramObject.IdentifiedObject", "#x_Diagram"}});
    put(ds, "DiagramObject", "do_self", {{"DiagramObject.IdentifiedObject", "do_line"}});
    put(ds, "DiagramObject", "do_missing", {{"DiagramObject.IdentifiedObject", "elsewhere"}});
    put(ds, "TextDiagramObject", "tdo", {{"DiagramObject.IdentifiedObject", "x_VisibilityLayer"}});
    put(ds, "DiagramObject", "do_tdo", {{"DiagramObject.IdentifiedObject", "tdo"}});
    Violations vs = rules::diagram_layout::validate(ds);
    EXPECT_THAT(ids_of(vs, "dlu:DiagramObject.IdentifiedObject-DLvalueType"),
                ElementsAre("do_diagram", "do_self", "do_tdo", "tdo"));
    EXPECT_EQ(vs[3], (Violation{"tdo", "dlu:DiagramObject.IdentifiedObject-DLvalueType", "TextDiagramObject",
                                "DiagramObject.IdentifiedObject",
                                "The value type shall not be an instance of cim:Diagram, cim:DiagramObject, "
                                "cim:VisibilityLayer, cim:DiagramStyle, cim:DiagramObjectStyle or "
                                "cim:TextDiagramObject.",
                                "sh:Violation", "C:301:DL:DiagramObject.IdentifiedObject:internalValueType", ""}));
}

}  // namespace
}  // namespace dravelin::rules_test

namespace dravelin::rules_test {
namespace {

// An mRID listed twice under its class is examined, and reported, twice.
TEST(OtherRuleModules, AnObjectListedTwiceIsReportedTwice) {
    pelmost::CimDataset ds;
    put(ds, "Analog", "a");
    put(ds, "Analog", "a");
    EXPECT_THAT(ids_of(rules::operation::validate(ds), "opn452:Measurement.Terminal-requiredCases"),
                ElementsAre("a", "a"));
    put(ds, "GovHydro1", "g");
    put(ds, "GovHydro1", "g");
    EXPECT_THAT(ids_of(rules::dynamics::validate(ds), "dyu:TurbineGovernorDynamics"), ElementsAre("g", "g"));
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
    EXPECT_THAT(ids_of(rules::ssh::validate(ds), "sshn456:RegulatingControl.targetValue-value"),
                ElementsAre("rc", "rc"));
    put(ds, "Substation", "s");
    put(ds, "Substation", "s");
    EXPECT_THAT(ids_of(rules::quality::validate(ds), "quality:Substation.noVoltageLevel"), ElementsAre("s", "s"));
}

// An object removed after it was listed is passed over: no list names it any more.
TEST(OtherRuleModules, RemovedObjectIsSkipped) {
    pelmost::CimDataset ds;
    put(ds, "GovHydro1", "g");
    put(ds, "Analog", "a");
    ds.remove("g");
    ds.remove("a");
    EXPECT_THAT(rules::dynamics::validate(ds), IsEmpty());
    EXPECT_THAT(rules::operation::validate(ds), IsEmpty());
    EXPECT_THAT(rules::ssh::validate(ds), IsEmpty());
}

}  // namespace
}  // namespace dravelin::rules_test
