// Terminal numbering and phases, base-voltage usage, transformer ends, limit-type durations,
// tap changer reactance, ratings, end resistance, control terminals and the ltc flag.

#include <gtest/gtest.h>

#include "dravelin/modules.hpp"
#include "rules/equipment_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules/rule_test_support.hpp"

namespace dravelin::rules::equipment {
namespace {

using namespace morvane;
using namespace rule_test;
using rule_cases::Finding;
using rule_cases::RuleCase;
using rule_cases::whole;

// The equipment reference is stored exactly as passed, so a case can write "eq", "#eq" or "##eq"
// to test that the rules group all three under the same id. An absent number or absent phases stay
// absent in the terminal rather than becoming 0 or an empty string.
void terminal(CimDataset& ds, const std::string& id, const std::string& equipment, std::optional<std::int64_t> number,
              std::optional<std::string> phases = std::nullopt) {
    add<Terminal>(ds, id, [&](Terminal& t) {
        t.conducting_equipment = equipment;
        t.sequence_number = number;
        t.phases = phases;
    });
}

// One fixture per row, the checks run on it and every finding each gives.
const std::vector<RuleCase>& transformer_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Each fixture fills the dataset passed to it, and no row relies on objects from
    // another row.
    static const std::vector<RuleCase> cases = {
        {.name = "SequenceNumbering: an AC and a DC terminal numbered 1",
         .fixture =
             [](CimDataset& ds) {
                 // The AC terminal points to "##sw" and the DC terminal to "sw". The single
                 // finding on "sw" needs both the leading marks ignored and the two terminal
                 // classes counted together: apart, each would be a correctly numbered lone
                 // terminal.
                 terminal(ds, "t1", "##sw", 1);
                 add<DCTerminal>(ds, "d1", [](DCTerminal& t) {
                     t.dc_conducting_equipment = "sw";
                     t.sequence_number = 1;
                 });
             },
         .runs = {{check_acdc_terminal_sequence_number_numbering,
                   {whole({.object_id = "sw",
                           .rule_id = "equ:ACDCTerminal.sequenceNumber-numbering",
                           .class_ = "ConductingEquipment",
                           .property = "ACDCTerminal.sequenceNumber",
                           .message = "There is no terminal with sequenceNumber=1 or the numbering is not unique.",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:ACDCTerminal.sequenceNumber:numbering",
                           .description = ""})}}}},
        {.name = "PhasesConsistencyPerEquipment: a neutral terminal and one without phases",
         .fixture =
             [](CimDataset& ds) {
                 // Terminal 1 is neutral only and terminal 2 gives no phases, which still counts
                 // as a pair to compare. The absent code is printed as nothing, hence "code: ." at
                 // the end of the message.
                 terminal(ds, "t1", "eq", 1, "PhaseCode.N");
                 terminal(ds, "t2", "#eq", 2);
             },
         .runs = {{check_terminal_phases_consistency_equipment,
                   {whole({.object_id = "eq",
                           .rule_id = "equ:Terminal.phases-consistencyEquipment",
                           .class_ = "ConductingEquipment",
                           .property = "Terminal.phases",
                           .message = "The phase codes for terminals of 2-terminal equipment are not consistent. "
                                      "Terminal 1 code:PhaseCode.N Terminal 2 code: .",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:Terminal.phases:consistencyEquipment",
                           .description = ""})}}}},
        {.name = "PhasesConsistencyPerEquipment: two terminals numbered 1 and none 2, nothing to compare",
         .fixture =
             [](CimDataset& ds) {
                 // The codes N and ABC would clash on terminals 1 and 2, but here both are
                 // numbered 1. With no terminal 2 the phase rule stays silent and leaves the
                 // repeated number to the numbering rule.
                 terminal(ds, "t1", "eq", 1, "PhaseCode.N");
                 terminal(ds, "t2", "eq", 1, "PhaseCode.ABC");
             },
         .runs = {{check_terminal_phases_consistency_equipment, {}}}},
        {.name = "BaseVoltageUsageInsideVoltageLevel",
         .fixture =
             [](CimDataset& ds) {
                 add<VoltageLevel>(ds, "vl");
                 add<Bay>(ds, "bay");
                 // A line segment may carry a base voltage inside a voltage level, so this one
                 // must not be reported although its two references match those of the breaker
                 // that is.
                 add<ACLineSegment>(ds, "line", [](auto& e) {
                     e.base_voltage = "bv";
                     e.equipment_container = "vl";
                 });
                 // This breaker is reported: it has a base voltage and its container, once the "#"
                 // is dropped, is a VoltageLevel.
                 add<Breaker>(ds, "br_vl", [](auto& e) {
                     e.base_voltage = "bv";
                     e.equipment_container = "#vl";
                 });
                 // The container exists but is a Bay, so the rule does not apply. It looks at the
                 // class of the direct container, not just at whether one is set.
                 add<Breaker>(ds, "br_bay", [](auto& e) {
                     e.base_voltage = "bv";
                     e.equipment_container = "bay";
                 });
                 // A container id that matches no object gives no finding, since its class can't
                 // be established.
                 add<Breaker>(ds, "br_dangling", [](auto& e) {
                     e.base_voltage = "bv";
                     e.equipment_container = "nowhere";
                 });
                 // In the voltage level but without a base voltage, so there is no usage to
                 // report. Together with the bay case it shows that both conditions are needed.
                 add<Breaker>(ds, "br_no_bv", [](auto& e) { e.equipment_container = "vl"; });
                 // A second equipment class that must be reported, under its own class name, so
                 // the rule can't be narrowed to breakers.
                 add<LinearShuntCompensator>(ds, "shunt", [](auto& e) {
                     e.base_voltage = "bv";
                     e.equipment_container = "vl";
                 });
             },
         .runs = {{.check = check_conducting_equipment_base_voltage_usage,
                   .findings = {{.object_id = "br_vl",
                                 .class_ = "Breaker",
                                 .property = "Equipment.EquipmentContainer",
                                 .name = "C:301:EQ:ConductingEquipment.BaseVoltage:usage"},
                                {.object_id = "shunt",
                                 .class_ = "LinearShuntCompensator",
                                 .property = "Equipment.EquipmentContainer",
                                 .name = "C:301:EQ:ConductingEquipment.BaseVoltage:usage"}},
                   .by_object = true}}},
        {.name = "EndNumberUnique: end 1 the higher voltage",
         .fixture =
             [](CimDataset& ds) {
                 end(ds, "a", "pt", 1, 400);
                 end(ds, "b", "pt", 2, 220);
             },
         .runs = {{check_transformer_end_end_number_unique, {}}}},
        {.name = "EndNumberUnique: end 1 the lower voltage",
         .fixture =
             [](CimDataset& ds) {
                 // Both numbers are distinct, so only the voltage test can fail: the highest
                 // voltage is 400 and it belongs to end 2, not to end 1.
                 end(ds, "a", "pt", 1, 220);
                 end(ds, "b", "pt", 2, 400);
             },
         .runs = {{check_transformer_end_end_number_unique,
                   {{.message = "The PowerTransformerEnd with endNumber 1 is not the highest voltage winding."}}}}},
        {.name = "EndNumberUnique: equal voltages, end 2 listed first, the second pass finds end 1",
         .fixture =
             [](CimDataset& ds) {
                 // A tie is accepted: end 1 has 110, which equals the highest voltage. Listing end
                 // 2 first matters, because a check that kept just the first end with the highest
                 // voltage would settle on end 2 and report a false finding.
                 end(ds, "b", "pt", 2, 110);
                 end(ds, "a", "pt", 1, 110);
             },
         .runs = {{check_transformer_end_end_number_unique, {}}}},
        {.name = "EndNumberUnique: two ends numbered 1",
         .fixture =
             [](CimDataset& ds) {
                 // The number 1 is repeated and the voltages differ, yet exactly one finding is
                 // expected, the one about uniqueness. It is placed on the transformer, not on
                 // either end.
                 end(ds, "a", "pt", 1, 110);
                 end(ds, "b", "pt", 1, 400);
             },
         .runs = {{check_transformer_end_end_number_unique,
                   {whole({.object_id = "pt",
                           .rule_id = "equ:TransformerEnd.endNumber-unique",
                           .class_ = "PowerTransformer",
                           .property = "TransformerEnd.endNumber",
                           .message = "The PowerTransformer has TransformerEnd.endNumber which is not unique.",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:TransformerEnd.endNumber:unique",
                           .description = ""})}}}},
        {.name = "EndNumberUnique: no rated voltages, highest stays 0, the second test is never reached",
         .fixture =
             [](CimDataset& ds) {
                 // Numbers 2 and 3 are distinct, so uniqueness holds. No end is numbered 1, but
                 // without a voltage to compare, that alone gives no finding.
                 end(ds, "a", "pt", 2, std::nullopt);
                 end(ds, "b", "pt", 3, std::nullopt);
             },
         .runs = {{check_transformer_end_end_number_unique, {}}}},
        {.name = "EndTerminalConsistency",
         .fixture =
             [](CimDataset& ds) {
                 // The terminal's equipment is written "#pt" while the end names "pt", so the end
                 // "ok" passes only if the two are compared after the mark is removed.
                 terminal(ds, "t_ok", "#pt", 1);
                 terminal(ds, "t_other", "other", 1);
                 add<PowerTransformerEnd>(ds, "ok", [](auto& e) {
                     e.power_transformer = "pt";
                     e.terminal = "t_ok";
                 });
                 // Reported because its terminal resolves to t_other, whose equipment is "other"
                 // and not the end's own transformer "pt".
                 add<PowerTransformerEnd>(ds, "bad", [](auto& e) {
                     e.power_transformer = "pt";
                     e.terminal = "#t_other";
                 });
                 // The terminal id matches no object, so there is no equipment to compare with and
                 // no finding.
                 add<PowerTransformerEnd>(ds, "dangling", [](auto& e) {
                     e.power_transformer = "pt";
                     e.terminal = "nowhere";
                 });
             },
         .runs = {{check_power_transformer_end_terminal_consistency,
                   {{.object_id = "bad", .property = "TransformerEnd.Terminal"}}}}},
        {.name = "SecondWindingValues",
         .fixture =
             [](CimDataset& ds) {
                 end(ds, "a", "pt", 1, 400);
                 // End 2 of a transformer with two ends, where one non-zero value is enough for a
                 // finding. Only r0 is set; the absent r, x and x0 count as 0 and are printed as 0
                 // in the message.
                 add<PowerTransformerEnd>(ds, "b", [](auto& e) {
                     e.power_transformer = "pt";
                     e.end_number = 2;
                     e.r0 = 0.5;
                 });
                 end(ds, "c", "pt3", 1, 400);
                 // The non-zero r on end 2 would be a finding on a transformer with two ends, but
                 // "pt3" has three.
                 add<PowerTransformerEnd>(ds, "d", [](auto& e) {
                     e.power_transformer = "pt3";
                     e.end_number = 2;
                     e.r = 1.0;
                 });
                 // This third end is what exempts "pt3". Without it, end "d" with r=1 would be
                 // reported as well.
                 end(ds, "e", "pt3", 3, 10);
             },
         .runs = {{check_power_transformer_end_second_winding_values,
                   {whole({.object_id = "pt",
                           .rule_id = "equ:PowerTransformerEnd-secondWindingValues",
                           .class_ = "PowerTransformer",
                           .property = "PowerTransformerEnd-secondWindingValues",
                           .message = "Non-zero values for the PowerTransformerEnd with TransformerEnd.endNumber=2 "
                                      "(R=0, R0=0.5, X=0, X0=0) for a two Terminal PowerTransformer.",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:PowerTransformerEnd:secondWindingValues",
                           .description = ""})}}}},
        {.name = "ReactancePairs",
         .fixture =
             [](CimDataset& ds) {
                 add<PowerTransformerEnd>(ds, "end_x", [](auto& e) { e.x = 12.5; });
                 // Its x is left unset, and the rule reads that as 0, as the message for lin_bad
                 // shows.
                 add<PowerTransformerEnd>(ds, "end_nox");
                 add<PowerTransformer>(ds, "pt");
                 tap_changer<PhaseTapChangerLinear>(ds, "lin_ok", "end_x", [](auto& t) { t.x_min = 12.5; });
                 // Here xMin is 12.5 and the end's x counts as 0, so the pair is inconsistent. The
                 // "#" in the reference must not keep the end from being found.
                 tap_changer<PhaseTapChangerLinear>(ds, "lin_bad", "#end_nox", [](auto& t) { t.x_min = 12.5; });
                 // The reference leads to a PowerTransformer, not to an end. There is no x to
                 // compare, so xMin=1 gives no finding.
                 tap_changer<PhaseTapChangerLinear>(ds, "lin_pt", "pt", [](auto& t) { t.x_min = 1; });
                 // The non-linear rule covers both the asymmetrical and the symmetrical class.
                 // This one has 3 against 12.5 and is reported under the class name
                 // PhaseTapChangerNonLinear, not its own; "sym" below matches and passes.
                 tap_changer<PhaseTapChangerAsymmetrical>(ds, "asym", "end_x", [](auto& t) { t.x_min = 3; });
                 tap_changer<PhaseTapChangerSymmetrical>(ds, "sym", "end_x", [](auto& t) { t.x_min = 12.5; });
             },
         .runs =
             {{check_phase_tap_changer_linear_x_min,
               {whole(
                   {.object_id = "lin_bad",
                    .rule_id = "equ:PhaseTapChangerLinear.xMin-valueRangePair",
                    .class_ = "PhaseTapChangerLinear",
                    .property = "PhaseTapChangerLinear.xMin",
                    .message = "Inconsistency between PowerTransformerEnd.x (0) and PhaseTapChangerLinear.xMin (12.5).",
                    .severity = "sh:Violation",
                    .name = "C:301:EQ:PhaseTapChangerLinear.xMin:valueRangePair",
                    .description = ""})}},
              {check_phase_tap_changer_non_linear_x_min,
               {{.object_id = "asym",
                 .class_ = "PhaseTapChangerNonLinear",
                 .message =
                     "Inconsistency between PowerTransformerEnd.x (12.5) and PhaseTapChangerNonLinear.xMin (3)."}}}}},
        {.name = "RatedSOfTwoWindingTransformers",
         .fixture =
             [](CimDataset& ds) {
                 add<PowerTransformerEnd>(ds, "a1", [](auto& e) {
                     e.power_transformer = "same";
                     e.rated_s = 100;
                 });
                 add<PowerTransformerEnd>(ds, "a2", [](auto& e) {
                     e.power_transformer = "same";
                     e.rated_s = 100;
                 });
                 add<PowerTransformerEnd>(ds, "b1", [](auto& e) {
                     e.power_transformer = "diff";
                     e.rated_s = 100;
                 });
                 // The rated power is left out and compared as 0, so 100 against 0 is a
                 // difference. An absent value is not skipped.
                 add<PowerTransformerEnd>(ds, "b2", [](auto& e) { e.power_transformer = "diff"; });
                 // Three ends with ratings 1, 2 and 2 differ, but the rule covers only
                 // transformers with two ends, so none of this is reported.
                 for (const char* id : {"c1", "c2", "c3"}) {
                     add<PowerTransformerEnd>(ds, id, [&](auto& e) {
                         e.power_transformer = "three";
                         // The second character of the id selects the rating: "c1" gets 1, "c2"
                         // and "c3" get 2.
                         e.rated_s = id[1] == '1' ? 1.0 : 2.0;
                     });
                 }
             },
         .runs = {{check_power_transformer_end_rated_s_two_winding,
                   {{.object_id = "diff",
                     .message =
                         "The RatedS value is different for a two-winding transformer. End 1: 100, End 2: 0."}}}}},
        {.name = "BaseVoltageOnTransformer",
         .fixture =
             [](CimDataset& ds) {
                 // No object "missing_bv" exists. The reference itself is the finding, whether or
                 // not it resolves.
                 add<PowerTransformer>(ds, "with", [](auto& t) { t.base_voltage = "missing_bv"; });
                 add<PowerTransformer>(ds, "without");
             },
         .runs = {{check_power_transformer_association_not_used, {{.object_id = "with"}}}}},
        {.name = "NegativeEndResistance",
         .fixture =
             [](CimDataset& ds) {
                 add<PowerTransformer>(ds, "plain");
                 // The aggregate flag exempts a transformer: its end "agg" has the same -0.1 as
                 // "neg" but is not reported.
                 add<PowerTransformer>(ds, "aggregated", [](auto& t) { t.aggregate = true; });
                 auto r_end = [&](const std::string& id, const std::string& pt, std::optional<double> r) {
                     add<PowerTransformerEnd>(ds, id, [&](auto& e) {
                         e.power_transformer = pt;
                         e.r = r;
                     });
                 };
                 r_end("neg", "plain", -0.1);
                 // NaN must be reported like a negative value. A plain test for r < 0 would miss
                 // it, because that comparison is false for NaN.
                 r_end("nan", "plain", std::nan(""));
                 // Zero is the lower limit and is allowed, and the absent value in the next row is
                 // not reported either.
                 r_end("zero", "plain", 0.0);
                 r_end("absent", "plain", std::nullopt);
                 r_end("agg", "aggregated", -0.1);
                 // The transformer can't be found, so whether it is an aggregate is unknown and
                 // the negative value goes unreported.
                 r_end("dangling", "nowhere", -0.1);
             },
         .runs = {{check_power_transformer_end_r_value_range, {{.object_id = "neg"}, {.object_id = "nan"}}}}},
        {.name = "ControlTerminalWithoutNode",
         .fixture =
             [](CimDataset& ds) {
                 // The node "cn" is not in the dataset, so having a node reference on the terminal
                 // is enough to pass.
                 add<Terminal>(ds, "t_node", [](auto& t) { t.connectivity_node = "cn"; });
                 add<Terminal>(ds, "t_free");
                 add<RegulatingControl>(ds, "rc_ok", [](auto& c) { c.terminal = "t_node"; });
                 // A tap changer control is checked as a regulating control too, and the finding
                 // carries the class name RegulatingControl.
                 add<TapChangerControl>(ds, "tcc_free", [](auto& c) { c.terminal = "#t_free"; });
                 // A terminal that doesn't resolve gives no finding; the rule judges only a
                 // terminal that was found.
                 add<RegulatingControl>(ds, "rc_dangling", [](auto& c) { c.terminal = "nowhere"; });
             },
         .runs = {{check_regulating_control_terminal_connectivity_node,
                   {{.object_id = "tcc_free", .class_ = "RegulatingControl"}}}}},
        {.name = "LtcFlagWithControl",
         .fixture =
             [](CimDataset& ds) {
                 // The finding needs both a flag explicitly set to false and a control reference.
                 // The four calls below vary one of the two at a time, and an absent flag does not
                 // count as false.
                 auto ratio = [&](const std::string& id, std::optional<bool> ltc, bool control) {
                     add<RatioTapChanger>(ds, id, [&](auto& t) {
                         t.ltc_flag = ltc;
                         if (control) t.tap_changer_control = "tcc";
                     });
                 };
                 ratio("false_control", false, true);
                 ratio("absent_control", std::nullopt, true);
                 ratio("true_control", true, true);
                 ratio("false_alone", false, false);
                 // Phase tap changers fall under the same rule. The control "x" doesn't exist, so
                 // the reference alone counts, and the reported class is TapChanger.
                 add<PhaseTapChangerTabular>(ds, "tab", [](auto& t) {
                     t.ltc_flag = false;
                     t.tap_changer_control = "x";
                 });
             },
         .runs = {{check_tap_changer_ltc_flag_tap_changer_control,
                   {{.object_id = "false_control"}, {.object_id = "tab", .class_ = "TapChanger"}}}}},
    };
    return cases;
}

TEST(EquipmentTransformerRules, EachCaseGivesItsFindings) { rule_cases::expect_cases(transformer_cases()); }

TEST(EquipmentTerminalRules, SequenceNumbering) {
    struct Case {
        std::vector<std::optional<std::int64_t>> numbers;
        bool finding;
    };
    // With up to three terminals the numbers must be exactly 1 to n in whatever order: {3, 2, 1}
    // passes, while {1, 3}, {2, 3} and {1, 2, 4} are reported. With four, {1, 5, 7, 9} passes
    // despite its gaps, but the repeated 1 in {1, 1, 4, 5} is still a finding. A missing number on
    // a lone terminal counts as having no 1.
    const std::vector<Case> cases = {
        {{std::nullopt}, true}, {{1}, false},       {{1, 3}, true},        {{1, 2}, false},
        {{1, 1}, true},         {{2, 3}, true},     {{1, 5, 7, 9}, false}, {{1, 2, 3}, false},
        {{1, 2, 4}, true},      {{3, 2, 1}, false}, {{1, 1, 4, 5}, true},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        // Each terminal needs its own id, t0, t1 and so on, while all share the equipment "eq" and
        // so form one group.
        for (std::size_t i = 0; i < c.numbers.size(); ++i) terminal(ds, "t" + std::to_string(i), "eq", c.numbers[i]);
        const Violations found = check_acdc_terminal_sequence_number_numbering(ds);
        EXPECT_EQ(found.size(), c.finding ? 1u : 0u) << testing::PrintToString(c.numbers);
    }
}

// The rules that group terminals by equipment or by node judge every group and report the ones
// that break them in key order, whether each rule groups the terminals alone or the module's
// parts share one grouping. The equipment are listed against key order, their terminals
// interleaved; every third breaks all four rules, and a DC terminal counts in the numbering.
TEST(EquipmentTerminalRules, GroupsReportedInKeyOrderAloneAndAsParts) {
    CimDataset ds;
    // The ids each rule is expected to report. The first three lists hold equipment and the last
    // holds nodes.
    Ids numbering, phases, connection, node_phases;
    for (int i = 29; i >= 0; --i) {
        // Adding 10 keeps each number at two digits, so text order equals numeric order. Counting
        // down adds eq39 first and eq10 last, so findings in insertion order would fail the test.
        const std::string eq = "eq" + std::to_string(10 + i);
        // Ten of the thirty are broken: eq10, eq13 and so on up to eq37. The others between them
        // must not appear in the results.
        const bool broken = i % 3 == 0;
        for (int k = 0; k < 2; ++k) {
            add<Terminal>(ds, eq + "_t" + std::to_string(k), [&](Terminal& t) {
                // One terminal refers to "#eq10" and the other to "eq10", so they land in one
                // group only when the mark is ignored.
                t.conducting_equipment = (k == 0 ? "#" : "") + eq;
                t.sequence_number = broken ? 1 : k + 1;
                t.phases = broken && k == 1 ? "PhaseCode.ABCN" : "PhaseCode.ABC";
                // Both terminals of a broken equipment share one node, such as n_eq10, which
                // breaks the connection rule. As one carries ABC and the other ABCN, that node
                // breaks the node phase rule too. A sound equipment such as eq11 gets two nodes,
                // n_eq11_0 and n_eq11_1, with one terminal each.
                t.connectivity_node = broken ? "n_" + eq : "n_" + eq + "_" + std::to_string(k);
            });
        }
        if (broken) {
            numbering.push_back(eq);
            connection.push_back(eq);
            node_phases.push_back("n_" + eq);
        }
    }
    // Only numbers 1 and 2 are compared for phases: the repeated number 1 leaves no pair, so
    // another set of equipment breaks that rule.
    for (int i = 0; i < 5; ++i) {
        // Runs from ph9 down to ph5, again against key order. The numbers 1 and 2 are correct and
        // no node is set, so these break the equipment phase rule and none of the other three.
        const std::string eq = "ph" + std::to_string(9 - i);
        terminal(ds, eq + "_1", eq, 1, "PhaseCode.N");
        terminal(ds, eq + "_2", "##" + eq, 2, "PhaseCode.ABC");
        phases.push_back(eq);
    }
    // A group made of DC terminals alone: its single number is 2, so there is no terminal numbered
    // 1.
    add<DCTerminal>(ds, "dc_alone", [](DCTerminal& t) {
        t.dc_conducting_equipment = "dc_only";
        t.sequence_number = 2;
    });
    // Each of these two terminals would pass by itself with the number 1. The repeat shows only
    // when AC and DC terminals are in one group.
    terminal(ds, "mixed_t", "mixed", 1);
    add<DCTerminal>(ds, "mixed_d", [](DCTerminal& t) {
        t.dc_conducting_equipment = "mixed";
        t.sequence_number = 1;
    });
    numbering.push_back("dc_only");
    numbering.push_back("mixed");
    // The lists were filled in descending order with "dc_only" and "mixed" at the end. Sorting
    // gives the key order the rules must report in, with "dc_only" before "eq10" and "mixed" after
    // "eq37".
    for (Ids* expected : {&numbering, &phases, &connection, &node_phases})
        std::sort(expected->begin(), expected->end());

    // These compare whole lists, so a finding that is missing, extra or out of order fails.
    EXPECT_EQ(ids(check_acdc_terminal_sequence_number_numbering(ds)), numbering);
    EXPECT_EQ(ids(check_terminal_phases_consistency_equipment(ds)), phases);
    EXPECT_EQ(ids(check_terminal_connection(ds)), connection);
    EXPECT_EQ(ids(check_terminal_phases_consistency_connectivity_node(ds)), node_phases);

    // Running the parts one by one and joining their findings must give the same list, in the same
    // order, as a single validate call. A change to how the rules are split into parts has to keep
    // this true.
    Violations joined;
    for (const Check& part : parts()) append_findings(joined, part(ds));
    EXPECT_EQ(joined, validate(ds));
    // Picks one rule's findings out of the joined list without reordering them, so the checks
    // below also prove key order when the rules run as parts. The full rule id must match,
    // including its prefix, which differs for the connection rule.
    auto of_rule = [&](std::string_view rule_id) {
        Ids out;
        for (const Violation& v : joined) {
            if (v.rule_id == rule_id) out.push_back(v.object_id);
        }
        return out;
    };
    EXPECT_EQ(of_rule("equ:ACDCTerminal.sequenceNumber-numbering"), numbering);
    EXPECT_EQ(of_rule("equ:Terminal.phases-consistencyEquipment"), phases);
    EXPECT_EQ(of_rule("eq452:Terminal-connection"), connection);
    EXPECT_EQ(of_rule("equ:Terminal.phases-consistencyConnectivityNode"), node_phases);
}

TEST(EquipmentTerminalRules, PhasesConsistencyPerEquipment) {
    struct Case {
        std::optional<std::string> p1, p2;
        bool finding;
    };
    // The order of the two terminals matters: N followed by no phases is a finding, no phases
    // followed by N is not. Likewise ABC with ABCN is reported, while ABCN with N passes.
    const std::vector<Case> cases = {
        {"PhaseCode.ABC", std::nullopt, false},    {"PhaseCode.N", std::nullopt, true},
        {"PhaseCode.ABCN", "PhaseCode.N", false},  {"PhaseCode.ABC", "PhaseCode.ABCN", true},
        {std::nullopt, "PhaseCode.N", false},      {"PhaseCode.AB", "PhaseCode.N", false},
        {"PhaseCode.ABC", "PhaseCode.ABC", false},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        terminal(ds, "t1", "eq", 1, c.p1);
        terminal(ds, "t2", "eq", 2, c.p2);
        EXPECT_EQ(check_terminal_phases_consistency_equipment(ds).size(), c.finding ? 1u : 0u)
            << c.p1.value_or("-") << " " << c.p2.value_or("-");
    }
}

TEST(EquipmentTransformerRules, LimitTypeDurationUsage) {
    struct Case {
        std::optional<bool> infinite;
        std::optional<double> duration;
        const char* rule_id;  // null: no finding
    };
    // An infinite limit may have a duration of 0 or none; 60 and NaN are reported. When the flag
    // is false, 0 is reported and 60 passes. With both values absent the finding comes from the
    // isInfiniteDuration rule, as it does for a finite limit of 0.
    const std::vector<Case> cases = {
        {true, 0.0, nullptr},
        {true, 60.0, "equ:OperationalLimitType.acceptableDuration-usage"},
        {true, std::nan(""), "equ:OperationalLimitType.acceptableDuration-usage"},
        {std::nullopt, std::nullopt, "equ:OperationalLimitType.isInfiniteDuration-usage"},
        {false, 0.0, "equ:OperationalLimitType.isInfiniteDuration-usage"},
        {false, 60.0, nullptr},
        {true, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<OperationalLimitType>(ds, "olt", [&](auto& t) {
            t.is_infinite_duration = c.infinite;
            t.acceptable_duration = c.duration;
        });
        const Violations found = check_operational_limit_type_duration_usage(ds);
        if (c.rule_id == nullptr) {
            EXPECT_TRUE(found.empty());
        } else {
            // ASSERT leaves the test at once on a wrong count, so found[0] is never read from an
            // empty list. The rows after a failing one are then not run.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].rule_id, c.rule_id);
            // Both rule ids report the same property, so the rule id is what tells the two
            // findings apart.
            EXPECT_EQ(found[0].property, "OperationalLimitType.acceptableDuration");
        }
    }
}

TEST(EquipmentModule, RunsEveryRuleInOrderAndAppendsWhole) {
    // Pins the first, the fourteenth and the last entry of the rule order. A rule inserted or
    // moved before index 13 shifts that entry, and these lines must then be updated with it.
    EXPECT_EQ(kRuleOrder.front().name, "check_acdc_terminal_sequence_number_numbering");
    EXPECT_EQ(kRuleOrder[13].name, "check_tap_changer_ltc_flag_tap_changer_control");
    EXPECT_EQ(kRuleOrder.back().name, "check_tap_changer_neutral_u_value_range");
    // With no objects at all, every rule must run and report nothing.
    CimDataset empty;
    EXPECT_TRUE(validate(empty).empty());

    CimDataset ds;  // a lone terminal (rule 1) and a transformer with a BaseVoltage (rule 11)
    // Without a sequence number there is no terminal numbered 1. The terminal has no phases and no
    // node, so the other terminal rules add nothing and the total stays at two.
    terminal(ds, "t", "eq", std::nullopt);
    add<PowerTransformer>(ds, "pt", [](auto& t) { t.base_voltage = "bv"; });
    const Violations found = validate(ds);
    ASSERT_EQ(found.size(), 2u);
    // The terminal finding must come before the transformer finding, matching the positions of
    // their rules in the order.
    EXPECT_EQ(found[0].rule_id, "equ:ACDCTerminal.sequenceNumber-numbering");
    EXPECT_EQ(found[1].rule_id, "equ:PowerTransformer-associationNotUsed");
}

}  // namespace
}  // namespace dravelin::rules::equipment
