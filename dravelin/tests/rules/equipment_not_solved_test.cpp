// The rules for models without a solved state and the equipment-boundary rule.

#include <cmath>

#include <gtest/gtest.h>

#include "dravelin/modules.hpp"
#include "rules/equipment_not_solved_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules/rule_test_support.hpp"

namespace dravelin::rules::equipment_not_solved_mas {

using namespace morvane;
using namespace rule_test;
using rule_cases::Finding;
using rule_cases::RuleCase;
using rule_cases::whole;

// A line whose terminals 1 and 2 sit in topological nodes of the given nominal voltages (also
// used by the dispatch test below).
void line(CimDataset& ds, const std::string& id, std::optional<double> v1, std::optional<double> v2,
          bool same_node = false) {
    // Ids are built from the line's id, so a line "l" brings l_bv1, l_tn1 and l_t1 with their end
    // 2 twins. Table rows below rely on this when they look up l_t2 or hang another terminal on
    // l_tn2. An empty v1 or v2 leaves the nominal voltage absent rather than 0.
    add<BaseVoltage>(ds, id + "_bv1", [&](auto& b) { b.nominal_voltage = v1; });
    add<BaseVoltage>(ds, id + "_bv2", [&](auto& b) { b.nominal_voltage = v2; });
    // End 1 refers to its base voltage with a leading "#" and end 2 without one. The 400 and 220
    // row expects both values in its message, so both spellings have to resolve to the same kind
    // of id.
    add<TopologicalNode>(ds, id + "_tn1", [&](auto& n) { n.base_voltage = "#" + id + "_bv1"; });
    add<TopologicalNode>(ds, id + "_tn2", [&](auto& n) { n.base_voltage = id + "_bv2"; });
    add<ACLineSegment>(ds, id);
    add<Terminal>(ds, id + "_t1", [&](auto& t) {
        t.conducting_equipment = id;
        t.sequence_number = 1;
        t.topological_node = id + "_tn1";
    });
    // The "#" is used the other way round here: terminal 2 carries it on the equipment reference
    // and terminal 1 does not. Both terminals still have to be gathered under one segment.
    add<Terminal>(ds, id + "_t2", [&](auto& t) {
        t.conducting_equipment = "#" + id;
        t.sequence_number = 2;
        // With same_node both ends share the first node. The second node and its base voltage stay
        // in the dataset but no terminal reaches them, so v2 has no influence on the segment.
        t.topological_node = same_node ? id + "_tn1" : id + "_tn2";
    });
}

namespace {

// Runs both line checks on one fixture per row, because they answer different questions: the first
// reports a difference between the ends, the second a difference of more than 10%.
TEST(EquipmentNotSolvedRules, LineEndVoltages) {
    struct Case {
        std::optional<double> v1, v2;
        bool same_node;
        bool base_voltage_finding, diff_finding;
    };
    // NaN compares unequal to itself, so a row with NaN at both ends counts as different for the
    // first check, while the 10% comparison yields nothing.
    const double nan = std::nan("");
    // 100 against 110 is exactly 10% and stays below the second rule; 100 against 111 is 11% and
    // breaks it. Measured against 111 the gap would be 9.9%, so the percentage is not taken from
    // the larger value. A 0 is a known voltage and is compared, whereas an absent one silences
    // both checks.
    const std::vector<Case> cases = {
        {400, 220, false, true, true},  {400, 400, false, false, false}, {400, 220, true, false, false},
        {nan, nan, false, true, false}, {100, 111, false, true, true},   {100, 110, false, true, false},
        {0, 110, false, true, true},    {0, 0, false, false, false},     {std::nullopt, 110, false, false, false},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        line(ds, "l", c.v1, c.v2, c.same_node);
        // The size is compared with 1, not just tested for being non-empty, so a segment reported
        // once per terminal would fail. An absent voltage is printed as -1 in the failure text.
        EXPECT_EQ(check_ac_line_segment_base_voltage(ds).size(), c.base_voltage_finding ? 1u : 0u)
            << c.v1.value_or(-1) << " " << c.v2.value_or(-1);
        EXPECT_EQ(check_ac_line_segment_base_voltage_diff(ds).size(), c.diff_finding ? 1u : 0u)
            << c.v1.value_or(-1) << " " << c.v2.value_or(-1);
    }
}

// A voltage-regulating control at a terminal in a 220 kV level, and a ratio tap changer under it.
void regulated(CimDataset& ds, std::optional<double> target, bool in_bay = false) {
    // The nominal voltage is reached in steps: control tcc, terminal t, node cn, level vl, base
    // voltage bv. Targets are judged per unit of these 220 kV, so a target of 245 becomes about
    // 1.114 and 260 about 1.182.
    add<BaseVoltage>(ds, "bv", [](auto& b) { b.nominal_voltage = 220; });
    add<VoltageLevel>(ds, "vl", [](auto& v) { v.base_voltage = "bv"; });
    add<Bay>(ds, "bay");
    // The bay is added without any field set, so nothing leads from it to vl. With in_bay the
    // chain to the 220 kV therefore ends at the container, and the row using it expects no finding
    // even for 260.
    add<ConnectivityNode>(ds, "cn", [&](auto& n) { n.connectivity_node_container = in_bay ? "bay" : "#vl"; });
    add<Terminal>(ds, "t", [](auto& t) { t.connectivity_node = "cn"; });
    // These settings make the control eligible for the check: voltage mode and known to be
    // enabled. Rows further down undo one of them at a time and expect the finding to disappear.
    add<TapChangerControl>(ds, "tcc", [&](auto& c) {
        c.terminal = "#t";
        c.mode = "RegulatingControlModeKind.voltage";
        c.enabled = true;
        c.target_value = target;
    });
    // The limits follow from the steps around neutral 13. Step 25 gives 12 x 1.25% = 15% upwards
    // and step 1 the same downwards, hence [0.85, 1.15]. Changing any of the four numbers shifts
    // the expected message and the outcome of the 245 and 260 rows.
    add<RatioTapChanger>(ds, "rtc", [](auto& t) {
        t.tap_changer_control = "tcc";
        t.control_enabled = true;
        t.step_voltage_increment = 1.25;
        t.high_step = 25;
        t.low_step = 1;
        t.neutral_step = 13;
    });
}

// A boundary point at node cn, and a terminal there for each (class, id) of at_node. The
// terminals come from documents of terminal_profile (empty: from no document with a header, as
// a model's).
void boundary_point(CimDataset& ds, const std::vector<std::pair<std::string, std::string>>& at_node,
                    const std::string& terminal_profile = "") {
    // No ConnectivityNode object is created; "cn" exists just as the id that the point and the
    // terminals share. The findings name it as "cn", without the "#" used here.
    add<BoundaryPoint>(ds, "bp", [](auto& b) { b.connectivity_node = "#cn"; });
    int n = 0;
    for (const auto& [cls, id] : at_node) {
        // A class name outside these four adds no equipment, while the terminal below is still
        // created. The "Missing" row uses this to get a terminal whose equipment reference leads
        // nowhere.
        if (cls == "EquivalentInjection") add<EquivalentInjection>(ds, id);
        if (cls == "ACLineSegment") add<ACLineSegment>(ds, id);
        if (cls == "Breaker") add<Breaker>(ds, id);
        if (cls == "LoadBreakSwitch") add<LoadBreakSwitch>(ds, id);
        // The counter gives t0, t1 and so on, keeping terminal ids unique however many entries
        // at_node has.
        const std::string terminal = "t" + std::to_string(n++);
        // The init-capture makes an ordinary reference out of the structured binding, which
        // lambdas could not capture directly before C++20.
        add<Terminal>(ds, terminal, [&id = id](auto& t) {
            t.conducting_equipment = id;
            t.connectivity_node = "cn";
        });
        // The profile is set on the stored object after it has been added, replacing what was
        // there with the bit of that one profile. An empty string skips this, so the terminal
        // keeps the state add gave it.
        if (!terminal_profile.empty()) ds.find(terminal)->source_profiles = pelmost::profile_bit_of(terminal_profile);
    }
}

// An equivalent injection with two terminals at the node of a boundary point.
void injection_at_boundary(CimDataset& ds, std::optional<bool> dc, std::optional<bool> regulation, bool curve) {
    // dc is passed on as an optional, so a row can tell a point that says nothing about direct
    // current from one that says false.
    add<BoundaryPoint>(ds, "bp", [&](auto& b) {
        b.connectivity_node = "cn";
        b.is_direct_current = dc;
    });
    add<EquivalentInjection>(ds, "ei", [&](auto& e) {
        e.regulation_capability = regulation;
        // The fixture adds no object with this id. The row with regulation false and curve true
        // still expects a finding, so the reference being present is enough.
        if (curve) e.reactive_capability_curve = "missing";
    });
    // Both terminals belong to the same injection and the same node, spelled differently. Rows
    // with a finding expect "ei" once, so results have to be per injection and not per terminal.
    add<Terminal>(ds, "t1", [](auto& t) {
        t.conducting_equipment = "#ei";
        t.connectivity_node = "##cn";
    });
    add<Terminal>(ds, "t2", [](auto& t) {
        t.conducting_equipment = "ei";
        t.connectivity_node = "cn";
    });
}

// The tap-changer target check on the regulated fixture with a change made to it.
RuleCase target_case(std::string_view name, std::optional<double> target, bool in_bay,
                     std::function<void(CimDataset&)> change, std::vector<Finding> findings) {
    // The lambda captures by value and takes over change by move, because the row is kept in a
    // static table and runs long after this function's parameters are gone.
    return {.name = std::string(name),
            .fixture =
                [target, in_bay, change = std::move(change)](CimDataset& ds) {
                    // The fixture has to be built before the change, since the changes look up tcc
                    // and rtc by id or add objects that refer to them.
                    regulated(ds, target, in_bay);
                    // Rows that need no change pass {}, which makes an empty std::function.
                    // Calling that would throw std::bad_function_call, so it is tested first.
                    if (change) change(ds);
                },
            .runs = {{check_regulating_control_target_value_tap_changer, std::move(findings)}}};
}

// One fixture per row, the checks run on it and every finding each gives.
const std::vector<RuleCase>& not_solved_cases() {
    // Built on the first call and then returned by reference. In the expected findings, whole(...)
    // spells out the fields, while a bare {} stands for one more finding whose contents the row
    // leaves open; {{}} therefore means one finding and {} in its place means none.
    static const std::vector<RuleCase> cases = {
        {.name = "LineEndVoltages: 400 and 220",
         .fixture = [](CimDataset& ds) { line(ds, "l", 400, 220); },
         .runs = {{check_ac_line_segment_base_voltage,
                   {whole({.object_id = "l",
                           .rule_id = "eqn301:ACLineSegment-baseVoltage",
                           .class_ = "ACLineSegment",
                           .property = "ACLineSegment.BaseVoltage",
                           .message = "The ACLineSegment has different BaseVoltage.nominalVoltage at the two ends. "
                                      "Voltage at end 1 is: 400. Voltage at end 2 is: 220.",
                           .severity = "sh:Warning",
                           .name = "C:301:EQ:ACLineSegment:baseVoltage",
                           .description = ""})}},
                  {check_ac_line_segment_base_voltage_diff,
                   {whole({.object_id = "l",
                           .rule_id = "eqn600:ACLineSegment-BaseVoltageDiff",
                           .class_ = "ACLineSegment",
                           .property = "rdf:type",
                           .message = "More than 10% difference of BaseVoltage.nominalVoltage at the two ends (V1: "
                                      "400, V2: 220).",
                           .severity = "sh:Violation",
                           .name = "C:600:EQ:ACLineSegment:BaseVoltageDiff",
                           .description = ""})}}}},
        {.name = "LineEndVoltages: terminals numbered 1 and 3 only, the segment is skipped",
         .fixture =
             [](CimDataset& ds) {
                 line(ds, "l", 400, 220);
                 // The voltages still differ, 400 and 220, but no terminal is numbered 2 any more.
                 // The check looks for sequence numbers 1 and 2 and does not take the terminals in
                 // the order they come.
                 ds.find("l_t2")->element->as<Terminal>()->sequence_number = 3;
             },
         .runs = {{check_ac_line_segment_base_voltage, {}}}},
        {.name = "LineEndVoltages: two terminals numbered 1, the later one counts",
         .fixture =
             [](CimDataset& ds) {
                 line(ds, "l", 400, 220);
                 // This terminal takes over as end 1 and sits on the 220 kV node, where terminal 2
                 // already is, so nothing differs. If the earlier terminal counted, the ends would
                 // be 400 and 220 and the row would see a finding.
                 add<Terminal>(ds, "l_t3", [](auto& t) {
                     t.conducting_equipment = "l";
                     t.sequence_number = 1;
                     t.topological_node = "l_tn2";
                 });
             },
         .runs = {{check_ac_line_segment_base_voltage, {}}}},
        target_case("TapChangerTargetWithinCapability: 245 kV", 245, false, {}, {}),
        target_case("TapChangerTargetWithinCapability: 260 kV", 260, false, {},
                    {whole({.object_id = "tcc",
                            .rule_id = "eqn452:RegulatingControl.targetValue-tapChanger",
                            .class_ = "RegulatingControl",
                            .property = "RegulatingControl.targetValue",
                            .message = "Target value PU (1.1818181818181819) is outside TapChanger capability limits "
                                       "[0.85, 1.15].",
                            .severity = "sh:Violation",
                            .name = "C:452:EQ:RegulatingControl.targetValue:tapChanger",
                            .description = ""})}),
        target_case("TapChangerTargetWithinCapability: an absent target is unknown, not 0", std::nullopt, false, {},
                    {}),
        target_case("TapChangerTargetWithinCapability: a known target of 0 is below the lower limit", 0.0, false, {},
                    {{}}),
        target_case("TapChangerTargetWithinCapability: a terminal in a bay", 260, true, {}, {}),
        target_case("TapChangerTargetWithinCapability: the control not known to be enabled", 260, false,
                    [](CimDataset& ds) { ds.find("tcc")->element->as<TapChangerControl>()->enabled.reset(); }, {}),
        target_case("TapChangerTargetWithinCapability: a reactive-power control", 260, false,
                    [](CimDataset& ds) {
                        // In this mode the target is not a voltage, so dividing 260 by the nominal
                        // 220 kV would mean nothing. The number is left at 260 to show that the
                        // mode alone silences the check.
                        ds.find("tcc")->element->as<TapChangerControl>()->mode =
                            "RegulatingControlModeKind.reactivePower";
                    },
                    {}),
        target_case("TapChangerTargetWithinCapability: the tap changer's control disabled", 260, false,
                    [](CimDataset& ds) { ds.find("rtc")->element->as<RatioTapChanger>()->control_enabled = false; },
                    {}),
        target_case("TapChangerTargetWithinCapability: a phase tap changer beside the ratio one", 260, false,
                    [](CimDataset& ds) {
                        // The phase tap changer shares the control and is enabled, yet the row
                        // still expects exactly one finding: it neither adds one of its own nor
                        // hides that of the ratio tap changer.
                        add<PhaseTapChangerTabular>(ds, "ptc", [](auto& t) {
                            t.tap_changer_control = "tcc";
                            t.control_enabled = true;
                        });
                    },
                    {{}}),
        target_case("TapChangerTargetWithinCapability: two ratio tap changers", 260, false,
                    [](CimDataset& ds) {
                        // Findings are counted per ratio tap changer, not per control, so two of
                        // them under tcc give two. This one sets no steps or increment and is
                        // still expected to be reported.
                        add<RatioTapChanger>(ds, "rtc2", [](auto& t) {
                            t.tap_changer_control = "#tcc";
                            t.control_enabled = true;
                        });
                    },
                    {{}, {}}),
        {.name = "BoundaryPointConnections: two points at one node",
         .fixture =
             [](CimDataset& ds) {
                 // The breaker satisfies the two-terminal rule, which leaves the absent injection
                 // as the single complaint.
                 boundary_point(ds, {{"Breaker", "br"}});
                 // A second point at the same node repeats the finding, since the check goes by
                 // boundary point although it reports the node's id. The point bp_free below has
                 // no node and adds nothing.
                 add<BoundaryPoint>(ds, "bp2", [](auto& b) { b.connectivity_node = "cn"; });
                 add<BoundaryPoint>(ds, "bp_free");
             },
         .runs = {{check_boundary_point_connections,
                   {whole({.object_id = "cn",
                           .rule_id = "eqn600:BoundaryPoint-bppl1Bppl2",
                           .class_ = "ConnectivityNode",
                           .property = "rdf:type",
                           .message = "Boundary Point ConnectivityNode does not have an EquivalentInjection connected.",
                           .severity = "sh:Violation",
                           .name = "C:600:EQ:BoundaryPoint:bppl1Bppl2",
                           .description = ""}),
                    {}}}}},
        {.name = "BoundaryPointConnections: an injection alone",
         .fixture =
             [](CimDataset& ds) {
                 // The injection satisfies the first rule but does not count as two-terminal
                 // equipment, so just the second rule speaks, with severity Info instead of
                 // Violation.
                 boundary_point(ds, {{"EquivalentInjection", "ei"}});
             },
         .runs = {{check_boundary_point_connections,
                   {whole({.object_id = "cn",
                           .rule_id = "eqn600:BoundaryPoint-bppl3",
                           .class_ = "ConnectivityNode",
                           .property = "rdf:type",
                           .message = "Boundary Point ConnectivityNode does not have a two-terminal "
                                      "ConductingEquipment connected.",
                           .severity = "sh:Info",
                           .name = "C:600:EQ:BoundaryPoint:bppl3",
                           .description = ""})}}}},
        {.name = "InjectionRegulationAtAcBoundary: a later direct-current boundary point at the node wins",
         .fixture =
             [](CimDataset& ds) {
                 // On its own this fixture gives a finding, as the next row shows. The empty
                 // result here is therefore due to the point added after it.
                 injection_at_boundary(ds, false, true, false);
                 // Both points name cn, one with direct current false and one with true. The later
                 // entry decides for the node, so the order in which the two are added matters to
                 // this row.
                 add<BoundaryPoint>(ds, "bp_dc", [](auto& b) {
                     b.connectivity_node = "cn";
                     b.is_direct_current = true;
                 });
             },
         .runs = {{check_equivalent_injection_regulation_not_hvdc, {}}}},
        {.name = "InjectionRegulationAtAcBoundary: regulating at an AC point",
         .fixture = [](CimDataset& ds) { injection_at_boundary(ds, false, true, false); },
         .runs = {{check_equivalent_injection_regulation_not_hvdc,
                   {whole({.object_id = "ei",
                           .rule_id = "eqn600:EquivalentInjection.regulationCapability-notHVDC",
                           .class_ = "EquivalentInjection",
                           .property = "EquivalentInjection.regulationCapability",
                           .message = "EquivalentInjection at non-HVDC BoundaryPoint has regulationCapability=true or "
                                      "a ReactiveCapabilityCurve.",
                           .severity = "sh:Violation",
                           .name = "C:600:EQ:EquivalentInjection.regulationCapability:notHvdc",
                           .description = ""})}}}},
        {.name = "ModuleOrder",
         .fixture =
             [](CimDataset& ds) {
                 // One dataset that sets off both line rules and both boundary point rules. The
                 // expected list fixes the order in which validate reports them, so reordering the
                 // checks in the module breaks this row.
                 line(ds, "l", 400, 220);
                 add<BoundaryPoint>(ds, "bp", [](auto& b) { b.connectivity_node = "cn"; });
                 // A terminal without equipment is enough to have the point judged. As nothing
                 // usable is connected, both boundary point rules then report it.
                 add<Terminal>(ds, "t_cn", [](auto& t) { t.connectivity_node = "cn"; });
             },
         .runs = {{validate,
                   {{.rule_id = "eqn301:ACLineSegment-baseVoltage"},
                    {.rule_id = "eqn600:ACLineSegment-BaseVoltageDiff"},
                    {.rule_id = "eqn600:BoundaryPoint-bppl1Bppl2"},
                    {.rule_id = "eqn600:BoundaryPoint-bppl3"}}}}},
        {.name = "ModuleOrder: an empty dataset", .fixture = [](CimDataset&) {}, .runs = {{validate, {}}}},
        {.name = "TieFlowsAtBoundaryPoints: a point without a node, one listed twice",
         .fixture =
             [](CimDataset& ds) {
                 // Without a node the point cannot be matched to a terminal, so no tie flow is
                 // demanded of it.
                 add<BoundaryPoint>(ds, "bp");
                 add<BoundaryPoint>(ds, "bp2", [](auto& b) { b.connectivity_node = "cn"; });
                 // The same object appears twice in the class listing, and the row expects bp2
                 // twice: repeated entries are not merged.
                 list_again(ds, "BoundaryPoint", "bp2");
                 add<Terminal>(ds, "t");  // no node: marks nothing
                 add<Terminal>(ds, "t_cn", [](auto& t) { t.connectivity_node = "cn"; });
                 // This tie flow refers to a terminal without a node, and tf_none to no terminal
                 // at all. Neither may count as covering bp2, whose findings have to remain.
                 add<TieFlow>(ds, "tf", [](auto& f) { f.terminal = "t"; });
                 add<TieFlow>(ds, "tf_none");
             },
         .runs = {{equipment_boundary::validate, {{.object_id = "bp2"}, {.object_id = "bp2"}}}}},
        {.name = "TieFlowsAtBoundaryPoints: a point that no model's terminal reaches is not judged",
         .fixture =
             [](CimDataset& ds) {
                 // The point names cn while the terminal sits at cn9, so there is a terminal in
                 // the dataset but none at this point. Without that condition the point would be
                 // reported for lacking a tie flow.
                 add<BoundaryPoint>(ds, "bp", [](auto& b) { b.connectivity_node = "cn"; });
                 add<Terminal>(ds, "t", [](auto& t) { t.connectivity_node = "cn9"; });
             },
         .runs = {{equipment_boundary::validate, {}}}},
    };
    return cases;
}

TEST(EquipmentNotSolvedRules, EachCaseGivesItsFindings) { rule_cases::expect_cases(not_solved_cases()); }

TEST(EquipmentNotSolvedRules, BoundaryPointConnections) {
    const std::string no_injection = "eqn600:BoundaryPoint-bppl1Bppl2";
    const std::string no_two_terminal = "eqn600:BoundaryPoint-bppl3";
    struct Case {
        std::vector<std::pair<std::string, std::string>> at_node;
        Ids rule_ids;
        std::string terminal_profile = "";
    };
    // A load break switch does not count as two-terminal equipment here, unlike a breaker or a
    // line segment, so its row still expects the second finding. Profile "EQ" gives the same
    // result as no profile, while "EQBD" takes the point out of judgement.
    const std::vector<Case> cases = {
        {{{"EquivalentInjection", "ei"}, {"ACLineSegment", "line"}}, {}},
        {{{"EquivalentInjection", "ei"}}, {no_two_terminal}},
        {{{"Breaker", "br"}}, {no_injection}},
        {{{"Breaker", "br"}}, {no_injection}, "EQ"},
        {{{"LoadBreakSwitch", "lbs"}, {"EquivalentInjection", "ei"}}, {no_two_terminal}},
        // A model's terminal at the node whose equipment is nowhere: the point is judged.
        {{{"Missing", "ghost"}}, {no_injection, no_two_terminal}},
        // No model connects to the point: nothing can be connected there, nothing is reported.
        {{}, {}},
        {{{"Breaker", "br"}}, {}, "EQBD"},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        boundary_point(ds, c.at_node, c.terminal_profile);
        const Violations found = check_boundary_point_connections(ds);
        Ids rule_ids;
        for (const Violation& v : found) {
            rule_ids.push_back(v.rule_id);
            EXPECT_EQ(v.object_id, "cn");
        }
        // The ids are compared in order, so where both rules apply the one about the injection has
        // to come first.
        EXPECT_EQ(rule_ids, c.rule_ids);
    }
}

TEST(EquipmentNotSolvedRules, InjectionRegulationAtAcBoundary) {
    struct Case {
        std::optional<bool> dc, regulation;
        bool curve, finding;
    };
    // A point that does not state direct current is treated like one that states false. Regulation
    // has to be known true to count, but a curve is enough even when regulation is false. A
    // direct-current point silences both conditions.
    const std::vector<Case> cases = {
        {std::nullopt, true, false, true}, {false, true, false, true}, {false, std::nullopt, false, false},
        {false, false, true, true},        {true, true, true, false},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        injection_at_boundary(ds, c.dc, c.regulation, c.curve);
        const Violations found = check_equivalent_injection_regulation_not_hvdc(ds);
        // Comparing the whole id list also catches the injection being reported twice, which its
        // two terminals at the node could cause.
        EXPECT_EQ(ids(found), c.finding ? Ids{"ei"} : Ids{});
    }
}

TEST(EquipmentBoundaryRule, TieFlowsAtBoundaryPoints) {
    const std::string missing = "TieFlow is required but not modelled for this BoundaryPoint.";
    const std::string excluded = "TieFlow is modelled but isExcludedFromAreaInterchange is true.";
    struct Case {
        std::optional<bool> excluded;
        bool tie_flow;
        Ids messages;
        std::string terminal_profile = "";  // of the terminal at the node; empty: no header's
    };
    // An absent exclusion flag behaves like false: a tie flow is required. With the flag true the
    // demand is reversed, and a tie flow that is there becomes the finding. That second finding
    // does not depend on a model's terminal, as the last row shows.
    const std::vector<Case> cases = {
        {std::nullopt, false, {missing}},
        {false, false, {missing}},
        {false, true, {}},
        {true, false, {}},
        {true, true, {excluded}},
        {false, false, {missing}, "EQ"},
        // Only the boundary set's own terminal at the node: no model connects there, no tie flow
        // can be missing.
        {false, false, {}, "EQBD"},
        {true, true, {excluded}, "EQBD"},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<BoundaryPoint>(ds, "bp", [&](auto& b) {
            b.connectivity_node = "cn";
            b.is_excluded_from_area_interchange = c.excluded;
        });
        add<Terminal>(ds, "t", [](auto& t) { t.connectivity_node = "#cn"; });
        if (!c.terminal_profile.empty()) ds.find("t")->source_profiles = pelmost::profile_bit_of(c.terminal_profile);
        // The doubled "#" has to resolve to t as well. If it did not, the row with the flag false
        // and a tie flow present would report the tie flow as not modelled.
        if (c.tie_flow) add<TieFlow>(ds, "tf", [](auto& f) { f.terminal = "##t"; });
        const Violations found = equipment_boundary::validate(ds);
        EXPECT_EQ(messages(found), c.messages);
        for (const Violation& v : found) {
            // The messages were compared as a list above, so v's own message is copied in here and
            // this comparison covers the remaining fields.
            EXPECT_EQ(v, (Violation{.object_id = "bp",
                                    .rule_id = "eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow",
                                    .class_ = "BoundaryPoint",
                                    .property = "isExcludedFromAreaInterchange",
                                    .message = v.message,
                                    .severity = "sh:Violation",
                                    .name = "C:301:EQBD:BoundaryPoint.isExcludedFromAreaInterchange:requiredTieFlow",
                                    .description = ""}));
        }
    }
}

}  // namespace
}  // namespace dravelin::rules::equipment_not_solved_mas

#include "dravelin/dispatch.hpp"

namespace dravelin::rules {
namespace {

TEST(EquipmentDispatch, NotSolvedRulesRunOnlyUnderTheirFlag) {
    CimDataset ds;
    // The line sets off the not-solved line rules. The point and terminal added next, without a
    // tie flow, set off the boundary rule, so one dataset serves the three runs below.
    equipment_not_solved_mas::line(ds, "l", 400, 220);
    rule_test::add<morvane::BoundaryPoint>(ds, "bp", [](auto& b) { b.connectivity_node = "cn"; });
    rule_test::add<morvane::Terminal>(ds, "t_cn", [](auto& t) { t.connectivity_node = "cn"; });
    // Each call uses a fresh Config, so the flag of one run cannot carry over into the next.
    auto rule_ids = [&](std::string_view code, bool not_solved) {
        Config config;
        config.not_solved = not_solved;
        std::vector<std::string> out;
        for (const Violation& v : rules::validate_profile_local(ds, code, config)) out.push_back(v.rule_id);
        return out;
    };
    const std::vector<std::string> solved = rule_ids("EQ", false);
    // An empty list would pass this too. The next run on the same dataset shows that these rules
    // do fire once the flag is set. The boundary rule's id starts with "eqbdn", which the prefix
    // "eqn" does not match.
    EXPECT_TRUE(std::none_of(solved.begin(), solved.end(), [](const std::string& r) { return r.starts_with("eqn"); }));
    const std::vector<std::string> not_solved = rule_ids("EQ", true);
    // The count has to be exactly 1, so the module being called twice for this profile would be
    // noticed.
    EXPECT_EQ(std::count(not_solved.begin(), not_solved.end(), "eqn301:ACLineSegment-baseVoltage"), 1);
    // The flag is off here and the tie flow rule still runs: it belongs to the boundary profile
    // and does not wait for not_solved. The comparison of the full list also shows that no other
    // rule reports anything.
    const std::vector<std::string> boundary = rule_ids("EQBD", false);
    EXPECT_EQ(boundary,
              (std::vector<std::string>{"eqbdn301:BoundaryPoint.isExcludedFromAreaInterchange-requiredTieFlow"}));
}

TEST(EquipmentDispatch, KnownBaseVoltagesAddTheBoundaryBaseVoltageRule) {
    CimDataset ds;
    rule_test::add<morvane::BaseVoltage>(ds, "bv400", [](auto& b) { b.nominal_voltage = 400; });
    rule_test::add<morvane::BaseVoltage>(ds, "bv220", [](auto& b) { b.nominal_voltage = 220; });
    Config config;
    // As long as known_base_voltages is not set, there is nothing to compare with and neither base
    // voltage is reported.
    EXPECT_TRUE(rules::validate_profile_local(ds, "EQBD", config).empty());
    // With bv400 as the known id, the 220 kV entry is the one left over. The set holds object ids,
    // not voltages.
    config.known_base_voltages = std::set<std::string>{"bv400"};
    const Violations found = rules::validate_profile_local(ds, "EQBD", config);
    // ASSERT ends the test here if the size is wrong, because the lines below index found[0] and
    // would read past the end of an empty result.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rule_id, "eqbd2:EQBD2");
    EXPECT_EQ(found[0].object_id, "bv220");
    EXPECT_EQ(found[0].message, "BaseVoltage (220.0000 kV) is not defined in Boundary EQ.");
}

}  // namespace
}  // namespace dravelin::rules
