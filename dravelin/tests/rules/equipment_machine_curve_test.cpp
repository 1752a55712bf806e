// Machine aggregate flags, regulating control modes, machines against their curves and units,
// curve points, switches, limit sets, tap-changer control, winding reactance, unit capacity,
// hydro types, terminal connection, curve counts and units, substations and neutral voltages.

#include <cmath>
#include <map>

#include <gtest/gtest.h>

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

// Every reference and value is stored as passed: curve may carry a leading "#", and std::nullopt
// leaves the attribute absent, which several cases tell apart from a stated 0. The curve object
// itself is not created here, so a fixture that needs the curve's class must add it. "curve" and
// "zero_curve" in the reactive-limit case exist just as names that points and machines share.
void point(CimDataset& ds, const std::string& id, const std::string& curve, std::optional<double> x,
           std::optional<double> y1, std::optional<double> y2) {
    add<CurveData>(ds, id, [&](CurveData& p) {
        p.curve = curve;
        p.xvalue = x;
        p.y1value = y1;
        p.y2value = y2;
    });
}

// Curves with right and wrong units, and machines naming them (one through "#").
void curve_units(CimDataset& ds) {
    // A unit passed as std::nullopt stays absent on the curve, which is how "absent" differs from
    // the curves with a wrong unit.
    auto curve = [&](const std::string& id, std::optional<std::string> x, std::optional<std::string> y1,
                     std::optional<std::string> y2) {
        add<ReactiveCapabilityCurve>(ds, id, [&](auto& c) {
            c.x_unit = x;
            c.y1unit = y1;
            c.y2unit = y2;
        });
    };
    // The expected unit texts are W for x and VAr for y1 and y2. "bad" breaks y2 alone and "bad_x"
    // breaks x alone, so a check that read just one axis would miss one of them.
    curve("ok", "UnitSymbol.W", "UnitSymbol.VAr", "UnitSymbol.VAr");
    curve("bad", "UnitSymbol.W", "UnitSymbol.VAr", "UnitSymbol.V");
    curve("bad_x", "UnitSymbol.VAr", "UnitSymbol.VAr", "UnitSymbol.VAr");
    // The x unit is wrong here as well, yet the CurveUnits case expects no finding for this curve.
    // A missing unit therefore keeps the whole curve from being judged, and giving it a y2 unit
    // would change the expected list.
    curve("absent", "UnitSymbol.V", "UnitSymbol.VAr", std::nullopt);
    // All three units are wrong, but no machine below names this curve. Its absence from the
    // expected findings shows that curves are reached through machines.
    curve("unused", "UnitSymbol.V", "UnitSymbol.V", "UnitSymbol.V");
    int n = 0;
    // The machines become m0 to m4 in this order, so m1 holds "#bad" and m2 holds "bad". The two
    // spellings must lead to one finding for the curve and one entry in the collected set.
    // MachineCurveLookUps depends on m1 being the one with "#", so new entries belong at the end.
    for (const char* c : {"ok", "#bad", "bad", "bad_x", "absent"}) {
        add<SynchronousMachine>(ds, "m" + std::to_string(n++),
                                [&](auto& m) { m.initial_reactive_capability_curve = c; });
    }
}

// One fixture per row, the checks run on it and every finding each gives.
const std::vector<RuleCase>& machine_curve_cases() {
    // Being static, the table is built on the first call and outlives the span that expect_cases
    // takes over it. Fixtures are stored as functions and run later, each on a new dataset, so ids
    // may repeat from one case to the next.
    static const std::vector<RuleCase> cases = {
        {.name = "AggregateFlagsAgainstUnit",
         .fixture =
             [](CimDataset& ds) {
                 // This unit carries one synchronous and one asynchronous machine. Each of the two
                 // checks reports the machine of its own class, so neither list contains the
                 // other's object.
                 add<GeneratingUnit>(ds, "u_true", [](auto& u) { u.aggregate = true; });
                 add<GeneratingUnit>(ds, "u_plain");
                 // Two synchronous machines share this unit, whose flag is absent. Neither is
                 // expected as a finding, although sm_two_b says true, so a unit with several
                 // machines is not held to the flag of one of them.
                 add<GeneratingUnit>(ds, "u_two");
                 // The unit's true flag meets a machine without one, the same mismatch as for
                 // sm_absent, but on a HydroGeneratingUnit. No finding is expected, which limits
                 // the check to units of the plain GeneratingUnit class.
                 add<HydroGeneratingUnit>(ds, "u_hydro", [](auto& u) { u.aggregate = true; });
                 // The machine's flag is left unset and reads as false, as the expected message
                 // "(false)" shows. The "#" in front of the unit id must be ignored for the unit
                 // to be found at all.
                 add<SynchronousMachine>(ds, "sm_absent", [](auto& m) { m.generating_unit = "#u_true"; });
                 add<AsynchronousMachine>(ds, "am_false", [](auto& m) {
                     m.generating_unit = "u_true";
                     m.aggregate = false;
                 });
                 add<SynchronousMachine>(ds, "sm_plain", [](auto& m) { m.generating_unit = "u_plain"; });
                 add<SynchronousMachine>(ds, "sm_two_a", [](auto& m) { m.generating_unit = "u_two"; });
                 add<SynchronousMachine>(ds, "sm_two_b", [](auto& m) {
                     m.generating_unit = "u_two";
                     m.aggregate = true;
                 });
                 add<SynchronousMachine>(ds, "sm_hydro", [](auto& m) { m.generating_unit = "u_hydro"; });
                 // The unit does not exist in the dataset, so there is no flag to compare with and
                 // no finding is expected even though the machine says true.
                 add<SynchronousMachine>(ds, "sm_dangling", [](auto& m) {
                     m.generating_unit = "missing";
                     m.aggregate = true;
                 });
             },
         .runs = {{check_synchronous_machine_aggregate,
                   {whole({.object_id = "sm_absent",
                           .rule_id = "eq452:SynchronousMachine-aggregate",
                           .class_ = "SynchronousMachine",
                           .property = "Equipment.aggregate",
                           .message = "SynchronousMachine aggregate flag (false) is not consistent with associated "
                                      "GeneratingUnit (true).",
                           .severity = "sh:Violation",
                           .name = "C:452:EQ:SynchronousMachine:aggregate",
                           .description = ""})}},
                  {check_asynchronous_machine_aggregate,
                   {{.object_id = "am_false", .rule_id = "eq452:AsynchronousMachine-aggregate"}}}}},
        {.name = "ModesBySuffix",
         .fixture =
             [](CimDataset& ds) {
                 // Each mode gets one RegulatingControl and one TapChangerControl, with ids such
                 // as rc_voltage and tcc_voltage. The equipment below picks a mode and a control
                 // class just by the id it names, and the two classes with equal modes show
                 // whether a check looks at the class of the control.
                 for (const char* mode : {"powerFactor", "activePower", "reactivePower", "currentFlow", "admittance",
                                          "temperature", "voltage"}) {
                     add<RegulatingControl>(ds, std::string("rc_") + mode, [&](auto& c) {
                         c.mode = std::string("RegulatingControlModeKind.") + mode;
                     });
                     add<TapChangerControl>(ds, std::string("tcc_") + mode, [&](auto& c) {
                         c.mode = std::string("RegulatingControlModeKind.") + mode;
                     });
                 }
                 add<RegulatingControl>(ds, "rc_nomode");
                 // Of the four synchronous machines only sm_p is expected. powerFactor is
                 // accepted, activePower is refused through "#", the same refused mode on a
                 // TapChangerControl is passed over, and a control without a mode gives nothing to
                 // judge.
                 add<SynchronousMachine>(ds, "sm_pf", [](auto& m) { m.regulating_control = "rc_powerFactor"; });
                 add<SynchronousMachine>(ds, "sm_p", [](auto& m) { m.regulating_control = "#rc_activePower"; });
                 add<SynchronousMachine>(ds, "sm_tcc", [](auto& m) { m.regulating_control = "tcc_activePower"; });
                 add<SynchronousMachine>(ds, "sm_nomode", [](auto& m) { m.regulating_control = "rc_nomode"; });
                 add<StaticVarCompensator>(ds, "svc_pf", [](auto& s) { s.regulating_control = "rc_powerFactor"; });
                 // Three separate faults on one object give three findings, in the order control
                 // mode, sVCControlMode, voltageSetPoint. The runner compares by position, so this
                 // order is part of what the case asserts.
                 add<StaticVarCompensator>(ds, "svc_all", [](auto& s) {
                     s.regulating_control = "rc_admittance";
                     s.s_vc_control_mode = "SVCControlMode.voltage";
                     s.voltage_set_point = 400;
                 });
                 // No control is named here, so just the two attributes are left to judge, and a
                 // single finding is expected. A set point of -0.0 compares equal to 0, so it must
                 // not add a second finding the way 400 does on svc_all.
                 add<StaticVarCompensator>(ds, "svc_attrs", [](auto& s) {
                     s.s_vc_control_mode = "SVCControlMode.voltage";
                     s.voltage_set_point = -0.0;
                 });
                 // Active and reactive power are accepted for phase tap changers, so of the four
                 // objects ptc_flow alone is expected. Its class_ text must be the concrete
                 // PhaseTapChangerTabular.
                 add<PhaseTapChangerLinear>(ds, "ptc_p", [](auto& t) { t.tap_changer_control = "tcc_activePower"; });
                 add<PhaseTapChangerLinear>(ds, "ptc_q", [](auto& t) { t.tap_changer_control = "tcc_reactivePower"; });
                 add<PhaseTapChangerTabular>(ds, "ptc_flow",
                                             [](auto& t) { t.tap_changer_control = "tcc_currentFlow"; });
                 // It names the same currentFlow control as ptc_flow but is not expected as a
                 // finding. The non-linear class lies outside what this check reports.
                 add<PhaseTapChangerNonLinear>(ds, "ptc_nonlinear",
                                               [](auto& t) { t.tap_changer_control = "tcc_currentFlow"; });
                 // The activePower mode is refused when it comes from a TapChangerControl (rtc_p)
                 // and passed over when the id belongs to a RegulatingControl (rtc_rc). An id that
                 // leads to no object (rtc_missing) gives no finding either.
                 add<RatioTapChanger>(ds, "rtc_rc", [](auto& t) { t.tap_changer_control = "rc_activePower"; });
                 add<RatioTapChanger>(ds, "rtc_p", [](auto& t) { t.tap_changer_control = "tcc_activePower"; });
                 add<RatioTapChanger>(ds, "rtc_missing", [](auto& t) { t.tap_changer_control = "missing"; });
                 // One check covers both shunt classes: its finding carries the concrete class_
                 // NonlinearShuntCompensator, while its name text speaks of ShuntCompensator. The
                 // linear one with voltage shows an accepted mode.
                 add<NonlinearShuntCompensator>(ds, "nl_temp",
                                                [](auto& s) { s.regulating_control = "rc_temperature"; });
                 add<LinearShuntCompensator>(ds, "lin_v", [](auto& s) { s.regulating_control = "rc_voltage"; });
             },
         .runs = {{check_synchronous_machine_control_mode,
                   {{.object_id = "sm_p",
                     .message = "Unallowed regulating control mode 'RegulatingControlModeKind.activePower' for a "
                                "SynchronousMachine."}}},
                  {check_static_var_compensator_control_mode,
                   {{.object_id = "svc_pf"},
                    {.object_id = "svc_all"},
                    {.object_id = "svc_all", .property = "StaticVarCompensator.sVCControlMode"},
                    whole({.object_id = "svc_all",
                           .rule_id = "eq452:StaticVarCompensator-controlMode",
                           .class_ = "StaticVarCompensator",
                           .property = "StaticVarCompensator.voltageSetPoint",
                           .message = "StaticVarCompensator.voltageSetPoint attribute is not allowed.",
                           .severity = "sh:Violation",
                           .name = "C:452:EQ:StaticVarCompensator:controlMode",
                           .description = ""}),
                    {.object_id = "svc_attrs"}}},
                  {check_phase_tap_changer_control_mode,
                   {{.object_id = "ptc_flow", .class_ = "PhaseTapChangerTabular"}}},
                  {check_ratio_tap_changer_control_mode, {{.object_id = "rtc_p"}}},
                  {check_shunt_compensator_control_mode,
                   {{.object_id = "nl_temp",
                     .class_ = "NonlinearShuntCompensator",
                     .name = "C:452:EQ:ShuntCompensator:controlMode"}}}}},
        {.name = "ReactiveLimitsAndCondenser: limits against the curve",
         .fixture =
             [](CimDataset& ds) {
                 // The two extremes lie on different points: the smallest y1 is -50 on p1 and the
                 // largest y2 is 60 on p2. Reading the first point alone would give a maximum of
                 // 40, and losing p2 because of its "#" would give 50 from p3.
                 point(ds, "p1", "curve", 0, -50, 40);
                 point(ds, "p2", "#curve", 0, -40, 60);
                 point(ds, "p3", "curve", 0, -45, 50);
                 // The second point has no values and counts as 0, so the smallest y1 is min(10,
                 // 0) = 0. Machine "zero" with minQ 5 is therefore told about a minimum of 0, not
                 // 10.
                 point(ds, "q1", "zero_curve", 0, 10, 10);
                 point(ds, "q2", "zero_curve", 0, std::nullopt, std::nullopt);
                 // minQ misses -50 by 0.0000005, which must pass as equal, and maxQ matches 60
                 // exactly. The next machine, off by 0.1 and by 1, is reported for both limits.
                 add<SynchronousMachine>(ds, "close", [](auto& m) {
                     m.initial_reactive_capability_curve = "curve";
                     m.min_q = -50.0000005;
                     m.max_q = 60;
                 });
                 add<SynchronousMachine>(ds, "off", [](auto& m) {
                     m.initial_reactive_capability_curve = "curve";
                     m.min_q = -50.1;
                     m.max_q = 61;
                 });
                 // Neither limit is set, and no finding is expected, so an absent limit is skipped
                 // here and not read as 0. The same holds for maxQ of "zero" below, whose curve
                 // has a largest y2 of 10.
                 add<SynchronousMachine>(ds, "untested",
                                         [](auto& m) { m.initial_reactive_capability_curve = "curve"; });
                 add<SynchronousMachine>(ds, "zero", [](auto& m) {
                     m.initial_reactive_capability_curve = "zero_curve";
                     m.min_q = 5;
                 });
                 // No point names the curve "other", so there is no minimum to hold minQ against
                 // and no finding is expected.
                 add<SynchronousMachine>(ds, "no_points", [](auto& m) {
                     m.initial_reactive_capability_curve = "other";
                     m.min_q = 5;
                 });
             },
         .runs = {{check_synchronous_machine_reactive_limits,
                   {{.object_id = "off",
                     .message = "SynchronousMachine.minQ (-50.1) is not equal to min of CurveData.y1value-s (-50)."},
                    {.object_id = "off",
                     .property = "SynchronousMachine.maxQ",
                     .message = "SynchronousMachine.maxQ (61) is not equal to max of CurveData.y2value-s (60)."},
                    {.object_id = "zero",
                     .message = "SynchronousMachine.minQ (5) is not equal to min of CurveData.y1value-s (0)."}}}}},
        {.name = "ReactiveLimitsAndCondenser: condenser with a unit",
         .fixture =
             [](CimDataset& ds) {
                 // The unit named here does not exist, yet the finding is expected: for a
                 // condenser the reference alone is enough. "alone" has no reference and "mixed"
                 // has another type, so both stay out.
                 add<SynchronousMachine>(ds, "condenser", [](auto& m) {
                     m.type_ = "SynchronousMachineKind.condenser";
                     m.generating_unit = "missing";
                 });
                 add<SynchronousMachine>(ds, "alone", [](auto& m) { m.type_ = "SynchronousMachineKind.condenser"; });
                 add<SynchronousMachine>(ds, "mixed", [](auto& m) {
                     m.type_ = "SynchronousMachineKind.generatorOrCondenser";
                     m.generating_unit = "u";
                 });
             },
         .runs = {{check_synchronous_machine_type_condenser, {{.object_id = "condenser", .severity = "sh:Info"}}}}},
        {.name = "VsCapabilityCurvePoints",
         .fixture =
             [](CimDataset& ds) {
                 // The three curves end with 0, 1 and 2 points. The message gives the number
                 // found, and the first two fall below the minimum of two.
                 add<VsCapabilityCurve>(ds, "none");
                 add<VsCapabilityCurve>(ds, "one");
                 add<VsCapabilityCurve>(ds, "two");
                 // An object of another class listed under VsCapabilityCurve: counted by its mRID.
                 add<ReactiveCapabilityCurve>(ds, "listed_only");
                 // Point "d" gives this curve a single point, so the count check reports it after
                 // the three real ones' turn, with "1 found". Its values 1 and 2 are in the right
                 // order, so the second check has nothing to say about it.
                 list_again(ds, "VsCapabilityCurve", "listed_only");
                 add<ReactiveCapabilityCurve>(ds, "rcc");
                 // y2 must be strictly greater than y1, so the equal pair 5 and 5 is a finding.
                 // The pair on "b" is absent on both sides and is reported too, as 0 against 0
                 // would be.
                 point(ds, "a", "#one", 0, 5, 5);
                 point(ds, "b", "two", 0, std::nullopt, std::nullopt);
                 // Ordered comparisons with NaN are false, so the test for y2 being less than or
                 // equal to y1 does not hold and no finding is expected. Writing the rule as "not
                 // greater" would turn this point into a finding.
                 point(ds, "c", "two", 0, 5, std::nan(""));
                 point(ds, "d", "listed_only", 0, 1, 2);
                 // y2 is far below y1, but the point belongs to a ReactiveCapabilityCurve, which
                 // neither of the two checks run here should look at.
                 point(ds, "e", "rcc", 0, 9, 1);
             },
         .runs = {{check_vs_capability_curve_count,
                   {{.object_id = "none", .message = "Less than two instances of CurveData are associated (0 found)."},
                    {.object_id = "one", .message = "Less than two instances of CurveData are associated (1 found)."},
                    {.object_id = "listed_only",
                     .message = "Less than two instances of CurveData are associated (1 found)."}}},
                  {check_vs_capability_curve_y_values,
                   {{.object_id = "a",
                     .message =
                         "CurveData.y2value (5) is not greater than CurveData.y1value (5) for VsCapabilityCurve."},
                    {.object_id = "b"}}}}},
        {.name = "CurveDataEquation",
         .fixture =
             [](CimDataset& ds) {
                 add<ReactiveCapabilityCurve>(ds, "rcc");
                 add<ReactiveCapabilityCurve>(ds, "rcc_unrated");
                 // Two machines with different ratings name one curve, and the expected message
                 // shows ratedS^2 as 10000, so the rating of 100 from the machine added last
                 // decides. With 50 the limit would be 2500, and even "inside" would fail on its x
                 // value alone, since 80^2 is 6400.
                 add<SynchronousMachine>(ds, "m_first", [](auto& m) {
                     m.initial_reactive_capability_curve = "rcc";
                     m.rated_s = 50;
                 });
                 add<SynchronousMachine>(ds, "m_last", [](auto& m) {
                     m.initial_reactive_capability_curve = "#rcc";
                     m.rated_s = 100;
                 });
                 add<SynchronousMachine>(ds, "m_unrated",
                                         [](auto& m) { m.initial_reactive_capability_curve = "rcc_unrated"; });
                 // 80^2 + 60^2 = 6400 + 3600 = 10000 sits exactly on the limit and must pass. With
                 // 61 the sum is 6400 + 3721 = 10121, which is the number in the message for
                 // "outside".
                 point(ds, "inside", "rcc", 80, -60, 60);
                 point(ds, "outside", "rcc", 80, -60, 61);
                 // Both y values break the limit, so one point gives two findings, and the y1 one
                 // must come first.
                 point(ds, "both", "rcc", 80, -61, 61);
                 point(ds, "empty", "rcc", std::nullopt, std::nullopt, std::nullopt);
                 // The values are huge, but the one machine on this curve has no ratedS. Nothing
                 // is expected, so a missing rating means no limit and not a limit of 0.
                 point(ds, "unrated", "rcc_unrated", 1000, 1000, 1000);
             },
         .runs = {{check_curve_data_equation,
                   {whole({.object_id = "outside",
                           .rule_id = "eq452:CurveData-equationY2",
                           .class_ = "CurveData",
                           .property = "CurveData.y2value",
                           .message = "x^2 + y2^2 (10121) > ratedS^2 (10000).",
                           .severity = "sh:Violation",
                           .name = "C:452:EQ:CurveData.Curve:equationY2",
                           .description = ""}),
                    {.object_id = "both", .rule_id = "eq452:CurveData-equationY1"},
                    {.object_id = "both"}}}}},
        {.name = "CurveDataReactive",
         .fixture =
             [](CimDataset& ds) {
                 add<ReactiveCapabilityCurve>(ds, "c1");
                 add<ReactiveCapabilityCurve>(ds, "c2");
                 add<VsCapabilityCurve>(ds, "vs");
                 // On c1 one point is in order and the other, linked through "#", has y2 below y1.
                 // That gives a finding on the point, and because neither pair is equal, none on
                 // the curve.
                 point(ds, "a", "c1", 0, -10, 10);
                 point(ds, "b", "#c1", 0, 5, -5);
                 // Every pair on c2 is equal, 3 and 3 here and both absent on "d", so the finding
                 // falls on the curve itself, with property rdf:type. Equal values on a single
                 // point are not reported for that point.
                 point(ds, "c", "c2", 0, 3, 3);
                 point(ds, "d", "c2", 0, std::nullopt, std::nullopt);
                 // The same equal pair on a VsCapabilityCurve gives nothing, which keeps the rule
                 // to reactive capability curves.
                 point(ds, "e", "vs", 0, 3, 3);
             },
         .runs = {{.check = check_curve_data_reactive,
                   .findings = {whole({.object_id = "b",
                                       .rule_id = "eq452:CurveData-reactive",
                                       .class_ = "CurveData",
                                       .property = "CurveData.y2value",
                                       .message = "CurveData.y2value (-5) is less than y1value (5).",
                                       .severity = "sh:Violation",
                                       .name = "C:452:EQ:CurveData.Curve:reactive",
                                       .description = ""}),
                                whole({.object_id = "c2",
                                       .rule_id = "eq452:CurveData-reactive",
                                       .class_ = "ReactiveCapabilityCurve",
                                       .property = "rdf:type",
                                       .message = "All CurveData.y2value values are equal to CurveData.y1value values.",
                                       .severity = "sh:Violation",
                                       .name = "C:452:EQ:CurveData.Curve:reactive",
                                       .description = ""})},
                   .by_object = true}}},
        {.name = "XValuesAgainstOperatingRange",
         .fixture =
             [](CimDataset& ds) {
                 // The curve "curve" runs from x = 0 to x = 100, so this unit matches at both
                 // ends. The next unit differs at the upper end by 0.00001, which is already a
                 // finding and must be printed with all its digits.
                 add<GeneratingUnit>(ds, "u_ok", [](auto& u) {
                     u.min_operating_p = 0;
                     u.max_operating_p = 100;
                 });
                 add<GeneratingUnit>(ds, "u_off", [](auto& u) {
                     u.min_operating_p = 0;
                     u.max_operating_p = 100.00001;
                 });
                 // Both limits are absent and read as 0. Against the curve "other", which runs
                 // from 10 to 90, that gives two findings on one machine, minimum first.
                 add<GeneratingUnit>(ds, "u_empty");
                 // Machine m_thermal pairs this unit with the same curve as m_empty but is not
                 // expected, so the check holds for plain GeneratingUnit objects and not for the
                 // thermal class.
                 add<ThermalGeneratingUnit>(ds, "u_thermal");
                 for (double x : {0.0, 50.0, 100.0}) {
                     // The cast to int keeps the ids short: std::to_string on 50.0 would give
                     // "50.000000", on the int it gives "p50".
                     point(ds, "p" + std::to_string(static_cast<int>(x)), "curve", x, 0, 0);
                 }
                 point(ds, "q1", "other", 10, 0, 0);
                 point(ds, "q2", "#other", 90, 0, 0);
                 // Findings are reported on the machine, not on the unit, so each pairing gets its
                 // own machine id to be told apart by.
                 auto machine = [&](const std::string& id, const std::string& unit, const std::string& curve) {
                     add<SynchronousMachine>(ds, id, [&](auto& m) {
                         m.generating_unit = unit;
                         m.initial_reactive_capability_curve = curve;
                     });
                 };
                 machine("m_ok", "u_ok", "curve");
                 machine("m_off", "u_off", "curve");
                 machine("m_empty", "u_empty", "other");
                 machine("m_thermal", "u_thermal", "other");
                 // u_empty is used again, this time with a curve that no point names. Without x
                 // values there is no range, so the absent limits are not reported here.
                 machine("m_nocurve", "u_empty", "nothing");
             },
         .runs = {{check_curve_data_xvalue_value,
                   {{.object_id = "m_off",
                     .message = "GeneratingUnit.maxOperatingP (100.00001) is not consistent with max CurveData.xvalue "
                                "(100)."},
                    {.object_id = "m_empty",
                     .property = "GeneratingUnit.minOperatingP",
                     .message = "GeneratingUnit.minOperatingP (0) is not consistent with min CurveData.xvalue (10)."},
                    {.object_id = "m_empty",
                     .message =
                         "GeneratingUnit.maxOperatingP (0) is not consistent with max CurveData.xvalue (90)."}}}}},
        {.name = "LimitSetTerminalAndEquipment",
         .fixture =
             [](CimDataset& ds) {
                 // T1 belongs to equipment B. The set "ok" names T1 and B and passes, while
                 // "foreign" names T1 and C and is reported, with both ids in the message stripped
                 // of "#".
                 add<Terminal>(ds, "T1", [](auto& t) { t.conducting_equipment = "#B"; });
                 add<Terminal>(ds, "T2");
                 // The current transformer sits at T1 and at no other terminal. That alone
                 // separates "measured_no_eq", reported for its missing equipment, from
                 // "unmeasured_no_eq" on T2, which is not. The doubled "##" must still lead to T1.
                 add<CurrentTransformer>(ds, "ct", [](auto& c) { c.terminal = "##T1"; });
                 // Either side may be absent. A set without a terminal is not reported, whereas
                 // one whose terminal id leads to no object is.
                 auto set = [&](const std::string& id, std::optional<std::string> terminal,
                                std::optional<std::string> equipment) {
                     add<OperationalLimitSet>(ds, id, [&](auto& s) {
                         s.terminal = terminal;
                         s.equipment = equipment;
                     });
                 };
                 set("ok", "T1", "B");
                 set("foreign", "#T1", "C");
                 set("measured_no_eq", "T1", std::nullopt);
                 set("unmeasured_no_eq", "T2", std::nullopt);
                 set("dangling", "nowhere", "B");
                 set("no_terminal", std::nullopt, "B");
             },
         .runs = {{check_operational_limit_set_limits,
                   {whole({.object_id = "foreign",
                           .rule_id = "eq452:OperationalLimitSet-limits",
                           .class_ = "OperationalLimitSet",
                           .property = "OperationalLimitSet.Terminal",
                           .message = "Terminal T1 is not a terminal of ConductingEquipment C.",
                           .severity = "sh:Violation",
                           .name = "C:452:EQ:OperationalLimitSet:limits",
                           .description = ""}),
                    {.object_id = "measured_no_eq", .property = "OperationalLimitSet.Equipment"},
                    {.object_id = "dangling"}}}}},
        {.name = "RemoteReactivePowerControl",
         .fixture =
             [](CimDataset& ds) {
                 // Findings fall on the control, not on the tap changer. Two tap changers, r2 and
                 // a1, use this control from an end on T2 while it regulates T1, so "q" is
                 // expected twice.
                 add<TapChangerControl>(ds, "q", [](auto& c) {
                     c.mode = "RegulatingControlModeKind.reactivePower";
                     c.terminal = "#T1";
                 });
                 // This control also regulates T1 and r3 uses it from T2, but its mode is voltage,
                 // so the distance between the terminals does not matter.
                 add<TapChangerControl>(ds, "v", [](auto& c) {
                     c.mode = "RegulatingControlModeKind.voltage";
                     c.terminal = "T1";
                 });
                 // The linear tap changer gets a reactive-power control of its own. If the check
                 // took that class in, the finding would appear under "q_linear" and not be
                 // mistaken for one of the two on "q".
                 add<TapChangerControl>(ds, "q_linear", [](auto& c) {
                     c.mode = "RegulatingControlModeKind.reactivePower";
                     c.terminal = "T1";
                 });
                 // The end sits on T1, written with "##", and the control names "#T1". Both must
                 // come down to the same id for r1 to pass.
                 add<PowerTransformerEnd>(ds, "e_same", [](auto& e) { e.terminal = "##T1"; });
                 add<PowerTransformerEnd>(ds, "e_other", [](auto& e) { e.terminal = "T2"; });
                 tap_changer<RatioTapChanger>(ds, "r1", "e_same", [](auto& t) { t.tap_changer_control = "q"; });
                 tap_changer<RatioTapChanger>(ds, "r2", "e_other", [](auto& t) { t.tap_changer_control = "#q"; });
                 tap_changer<PhaseTapChangerAsymmetrical>(ds, "a1", "e_other",
                                                          [](auto& t) { t.tap_changer_control = "q"; });
                 tap_changer<RatioTapChanger>(ds, "r3", "e_other", [](auto& t) { t.tap_changer_control = "v"; });
                 tap_changer<PhaseTapChangerLinear>(ds, "l1", "e_other",
                                                    [](auto& t) { t.tap_changer_control = "q_linear"; });
             },
         .runs = {{check_tap_changer_control_remote_q_control,
                   {{.object_id = "q",
                     .message = "TapChangerControl in reactivePower mode controls a Terminal not associated with its "
                                "PowerTransformerEnd."},
                    {.object_id = "q"}}}}},
        {.name = "WindingReactance",
         .fixture =
             [](CimDataset& ds) {
                 // The transformer is just a name that ends share, no PowerTransformer is added.
                 // How many ends name it decides which rule applies: three ends, two ends, or, for
                 // "one", neither.
                 auto x_end = [&](const std::string& id, const std::string& pt, std::optional<std::int64_t> number,
                                  std::optional<double> x) {
                     add<PowerTransformerEnd>(ds, id, [&](auto& e) {
                         e.power_transformer = pt;
                         e.end_number = number;
                         e.x = x;
                     });
                 };
                 // For three windings an absent x counts as zero, so a1 and a2 give the same
                 // message. NaN on a3 is not equal to zero and stays out.
                 x_end("a1", "three", 1, std::nullopt);
                 x_end("a2", "three", 2, 0.0);
                 x_end("a3", "three", 3, std::nan(""));
                 // With two windings, winding 1 must be positive and winding 2 is not held to it:
                 // -0.5 on b1 is reported, -7 on b2 is not. An absent x on winding 1 (c1) is
                 // reported as 0.
                 x_end("b1", "two_neg", 1, -0.5);
                 x_end("b2", "two_neg", 2, -7);
                 x_end("c1", "two_absent", 1, std::nullopt);
                 x_end("c2", "two_absent", 2, 1);
                 x_end("d1", "one", 1, 0.0);
                 // NaN is neither positive nor less than or equal to 0. No finding is expected, so
                 // the check has to ask for x <= 0 and not for the opposite of x > 0.
                 x_end("n1", "two_nan", 1, std::nan(""));
                 x_end("n2", "two_nan", 2, 1);
             },
         .runs = {{.check = check_power_transformer_end_x_value,
                   .findings = {{.object_id = "a1",
                                 .message = "PowerTransformerEnd.x cannot be zero for a three-winding transformer."},
                                {.object_id = "a2",
                                 .message = "PowerTransformerEnd.x cannot be zero for a three-winding transformer."},
                                {.object_id = "b1",
                                 .message = "PowerTransformerEnd.x (-0.5) for winding 1 of a two-winding transformer "
                                            "must be positive."},
                                {.object_id = "c1",
                                 .message = "PowerTransformerEnd.x (0) for winding 1 of a two-winding transformer "
                                            "must be positive."}},
                   .by_object = true}}},
        {.name = "MaxOperatingPAgainstRatingSum",
         .fixture =
             [](CimDataset& ds) {
                 // The ratings of m1 and m2 add up to 60 + 60 = 120, which covers 100. If the "#"
                 // on m2 hid it, the sum would be 60 and the unit would be reported.
                 add<GeneratingUnit>(ds, "two_sixty", [](auto& u) { u.max_operating_p = 100; });
                 add<GeneratingUnit>(ds, "async", [](auto& u) { u.max_operating_p = 100; });
                 // Without machines the sum is 0, so any positive maximum is too large. The next
                 // unit has no maximum, which compares as 0 against 0 and passes.
                 add<GeneratingUnit>(ds, "alone", [](auto& u) { u.max_operating_p = 10; });
                 add<GeneratingUnit>(ds, "alone_absent");
                 // Its single machine is rated 1 against a maximum of 100, yet no finding is
                 // expected: the check is for plain GeneratingUnit objects.
                 add<ThermalGeneratingUnit>(ds, "thermal", [](auto& u) { u.max_operating_p = 100; });
                 add<SynchronousMachine>(ds, "m1", [](auto& m) {
                     m.generating_unit = "two_sixty";
                     m.rated_s = 60;
                 });
                 add<SynchronousMachine>(ds, "m2", [](auto& m) {
                     m.generating_unit = "#two_sixty";
                     m.rated_s = 60;
                 });
                 add<AsynchronousMachine>(ds, "m3", [](auto& m) {
                     m.generating_unit = "async";
                     m.rated_s = 90;
                 });
                 add<SynchronousMachine>(ds, "m4", [](auto& m) {
                     m.generating_unit = "thermal";
                     m.rated_s = 1;
                 });
             },
         .runs =
             {{check_generating_unit_max_operating_p_rated_s,
               {{.object_id = "async",
                 .message = "GeneratingUnit.maxOperatingP (100) is greater than sum of RotatingMachine.ratedS (90).",
                 .name = "C:452:EQ:GeneratingUnit:maxOperatingP:ratedS"},
                {.object_id = "alone",
                 .message = "GeneratingUnit.maxOperatingP (10) is greater than sum of RotatingMachine.ratedS (0)."}}}}},
        {.name = "TwoTerminalsOnOneNode",
         .fixture =
             [](CimDataset& ds) {
                 // No equipment object is added in this case, so equipment is known through the
                 // terminals that name it, and "ghost" is reported just like "switch".
                 auto t = [&](const std::string& id, const std::string& eq, std::optional<std::string> node) {
                     add<Terminal>(ds, id, [&](auto& x) {
                         x.conducting_equipment = eq;
                         x.connectivity_node = node;
                     });
                 };
                 // The two spellings of the equipment id have to be grouped together, otherwise
                 // each would have one terminal and the pair would go unreported.
                 t("s1", "switch", "cn");
                 t("s2", "#switch", "cn");
                 t("d1", "diff", "cn");
                 t("d2", "diff", "cn2");
                 // The node is written once as "cn" and once as "#cn", and the expected list
                 // leaves "hash" out. Node references are thus compared as written, unlike the
                 // equipment references above.
                 t("h1", "hash", "cn");
                 t("h2", "hash", "#cn");
                 t("n1", "nonode", "cn");
                 t("n2", "nonode", std::nullopt);
                 // Three terminals share a node without a finding, because the rule speaks of
                 // equipment with exactly two.
                 t("x1", "three", "cn");
                 t("x2", "three", "cn");
                 t("x3", "three", "cn");
                 t("g1", "ghost", "cn");
                 t("g2", "ghost", "cn");
             },
         .runs = {{.check = check_terminal_connection,
                   .findings = {{.object_id = "ghost",
                                 .message = "Terminals of a two-terminal equipment connect to the same "
                                            "ConnectivityNode."},
                                {.object_id = "switch",
                                 .message = "Terminals of a two-terminal equipment connect to the same "
                                            "ConnectivityNode."}},
                   .by_object = true}}},
        {.name = "CurveUnits",
         .fixture = curve_units,
         .runs = {{check_reactive_capability_curve_units,
                   {whole({.object_id = "bad",
                           .rule_id = "eq600:ReactiveCapabilityCurve-units",
                           .class_ = "ReactiveCapabilityCurve",
                           .property = "rdf:type",
                           .message = "Incorrect units for ReactiveCapabilityCurve (x: UnitSymbol.W, y1: "
                                      "UnitSymbol.VAr, y2: UnitSymbol.V). Expected x: W, y1: VAr, y2: VAr.",
                           .severity = "sh:Violation",
                           .name = "C:600:EQ:ReactiveCapabilityCurve:units",
                           .description = ""}),
                    {.object_id = "bad_x"}}}}},
        {.name = "NeutralVoltageAgainstRatedVoltage",
         .fixture =
             [](CimDataset& ds) {
                 // This ratedU differs from the neutralU of 110 by 0.0000005 and must pass as
                 // equal, while the 0.1 on the next end must not.
                 add<PowerTransformerEnd>(ds, "e110", [](auto& e) { e.rated_u = 110.0000005; });
                 add<PowerTransformerEnd>(ds, "e110_1", [](auto& e) { e.rated_u = 110.1; });
                 add<PowerTransformerEnd>(ds, "e_none");
                 add<PowerTransformer>(ds, "pt");
                 // The phase tap changer is added first but expected last, after both ratio tap
                 // changers. The findings follow the order of the classes checked, not the order
                 // of adding.
                 tap_changer<PhaseTapChangerTabular>(ds, "tab", "e110_1", [](auto& t) { t.neutral_u = 110; });
                 tap_changer<RatioTapChanger>(ds, "close", "e110", [](auto& t) { t.neutral_u = 110; });
                 tap_changer<RatioTapChanger>(ds, "far", "#e110_1", [](auto& t) { t.neutral_u = 110; });
                 // An end without ratedU is compared as 0, so a neutralU of 10 is reported against
                 // 0.
                 tap_changer<RatioTapChanger>(ds, "no_rated", "e_none", [](auto& t) { t.neutral_u = 10; });
                 // The reference leads to a PowerTransformer and not to an end, so there is no
                 // rated voltage to read and no finding.
                 tap_changer<RatioTapChanger>(ds, "on_pt", "pt", [](auto& t) { t.neutral_u = 10; });
                 tap_changer<PhaseTapChangerNonLinear>(ds, "nonlinear", "e_none", [](auto& t) { t.neutral_u = 10; });
             },
         .runs = {{check_tap_changer_neutral_u_value_range,
                   {whole({.object_id = "far",
                           .rule_id = "eq600:TapChanger.neutralU-valueRangePair",
                           .class_ = "RatioTapChanger",
                           .property = "TapChanger.neutralU",
                           .message = "TapChanger.neutralU (110) is not equal to PowerTransformerEnd.ratedU (110.1).",
                           .severity = "sh:Violation",
                           .name = "C:600:EQ:TapChanger.neutralU:ValueRangePair",
                           .description = ""}),
                    {.object_id = "no_rated",
                     .message = "TapChanger.neutralU (10) is not equal to PowerTransformerEnd.ratedU (0)."},
                    {.object_id = "tab", .class_ = "PhaseTapChangerTabular"}}}}},
    };
    return cases;
}

// All cases run in one test. A wrong number of findings leaves just the helper that compares one
// run, so the later runs and cases are still checked, and the trace names the case that failed.
TEST(EquipmentMachineCurveRules, EachCaseGivesItsFindings) { rule_cases::expect_cases(machine_curve_cases()); }

// The machine-curve look-ups the unit rule reads its curves by.
TEST(EquipmentCurveRules, MachineCurveLookUps) {
    CimDataset ds;
    curve_units(ds);
    StringSet curves;
    // Five machines name four different curves, since "#bad" and "bad" are one: ok, bad, bad_x and
    // absent. "unused" is in the dataset but no machine names it.
    collect_machine_curves(ds, curves);
    EXPECT_EQ(curves.size(), 4u);
    EXPECT_EQ(initial_curve_of_machine(ds, "m1"), "bad");
    // "ok" is the id of a curve, not of a machine, so the look-up gives nothing, just as for an id
    // that does not exist.
    EXPECT_EQ(initial_curve_of_machine(ds, "ok"), std::nullopt);
    EXPECT_EQ(initial_curve_of_machine(ds, "nothing"), std::nullopt);
}

TEST(EquipmentUnitRules, OperatingRangeByMachineType) {
    struct Case {
        std::string kind;
        // An absent limit is a case of its own, and the messages show it as 0.
        std::optional<double> min_p, max_p;
        std::string message;  // empty: no finding
    };
    // Signs decide, and 0 falls on a different side for each kind. A generator may have minP 0 but
    // needs maxP above 0, so absent limits fail. A motor may have maxP 0 but needs minP below 0,
    // so they fail there too. For a condenser absent limits and -0.0 are both right. A kind not
    // known to the rule gives no finding, and neither does the NaN minimum on
    // generatorOrCondenser.
    const std::vector<Case> cases = {
        {"generator", 0, 100, ""},
        {"generator", -5, 100,
         "For SynchronousMachineKind.generator type, minP >= 0 and maxP > 0 (found min: -5, max: 100)."},
        {"generator", std::nullopt, std::nullopt,
         "For SynchronousMachineKind.generator type, minP >= 0 and maxP > 0 (found min: 0, max: 0)."},
        {"condenser", std::nullopt, std::nullopt, ""},
        {"condenser", -0.0, 0, ""},
        {"condenser", 0, 1, "For condenser type, min/max operating P must be 0 (found min: 0, max: 1)."},
        {"motor", std::nullopt, std::nullopt,
         "For SynchronousMachineKind.motor type, minP < 0 and maxP <= 0 (found min: 0, max: 0)."},
        {"motor", -10, 0, ""},
        {"motorOrCondenser", -10, 5,
         "For SynchronousMachineKind.motorOrCondenser type, minP < 0 and maxP <= 0 (found min: -10, max: 5)."},
        {"generatorOrMotor", -10, 10, ""},
        {"generatorOrMotor", std::nullopt, std::nullopt,
         "For SynchronousMachineKind.generatorOrMotor type, minP < 0 and maxP > 0 (found min: 0, max: 0)."},
        {"generatorOrCondenserOrMotor", 1, 10,
         "For SynchronousMachineKind.generatorOrCondenserOrMotor type, minP < 0 and maxP > 0 (found min: 1, max: 10)."},
        {"generatorOrCondenser", std::nan(""), 10, ""},
        {"somethingElse", -1, -1, ""},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<GeneratingUnit>(ds, "u", [&](auto& u) {
            u.min_operating_p = c.min_p;
            u.max_operating_p = c.max_p;
        });
        add<SynchronousMachine>(ds, "m", [&](auto& m) {
            m.generating_unit = "#u";
            m.type_ = "SynchronousMachineKind." + c.kind;
        });
        // Comparing the whole list of messages asserts the number of findings as well as the text:
        // an empty expected message means an empty list.
        EXPECT_EQ(messages(check_generating_unit_type_dependency(ds)), c.message.empty() ? Ids{} : Ids{c.message})
            << c.kind;
    }
    // A minimum of -5 is a finding for a generator on a plain GeneratingUnit, as in the second row
    // above. On a ThermalGeneratingUnit the same values must give none.
    CimDataset thermal;
    add<ThermalGeneratingUnit>(thermal, "u", [](auto& u) { u.min_operating_p = -5; });
    add<SynchronousMachine>(thermal, "m", [](auto& m) {
        m.generating_unit = "u";
        m.type_ = "SynchronousMachineKind.generator";
    });
    EXPECT_TRUE(check_generating_unit_type_dependency(thermal).empty());
}

// Two voltage levels with their base voltages, and a connectivity node in each (and one in a bay).
void two_levels(CimDataset& ds, double v1, double v2) {
    add<BaseVoltage>(ds, "bv1", [&](auto& b) { b.nominal_voltage = v1; });
    add<BaseVoltage>(ds, "bv2", [&](auto& b) { b.nominal_voltage = v2; });
    add<VoltageLevel>(ds, "vl1", [](auto& v) { v.base_voltage = "bv1"; });
    add<VoltageLevel>(ds, "vl2", [](auto& v) { v.base_voltage = "#bv2"; });
    // The bay names no voltage level, so its two nodes have no base voltage that a switch could be
    // found to cross.
    add<Bay>(ds, "bay");
    add<ConnectivityNode>(ds, "cn1", [](auto& n) { n.connectivity_node_container = "vl1"; });
    // A second node in vl1 allows a switch with two different nodes but one voltage level, which
    // is not a crossing.
    add<ConnectivityNode>(ds, "cn1b", [](auto& n) { n.connectivity_node_container = "vl1"; });
    add<ConnectivityNode>(ds, "cn2", [](auto& n) { n.connectivity_node_container = "vl2"; });
    add<ConnectivityNode>(ds, "cn_bay", [](auto& n) { n.connectivity_node_container = "bay"; });
    add<ConnectivityNode>(ds, "cn_bay2", [](auto& n) { n.connectivity_node_container = "#bay"; });
}

TEST(EquipmentSwitchRules, SwitchAcrossVoltageLevels) {
    struct Case {
        double v1, v2;
        std::string node1, node2;
        bool finding;
    };
    // Only a real difference in nominal voltage counts: 110 against 220 is reported, two levels of
    // 110 are not, and neither is a gap of 0.0004, which falls within the tolerance.
    const std::vector<Case> cases = {
        {110, 220, "cn1", "cn2", true},         {110, 110, "cn1", "cn2", false},      {110, 220, "cn1", "cn1b", false},
        {110, 220, "cn_bay", "cn_bay2", false}, {110, 110.0004, "cn1", "cn2", false},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        two_levels(ds, c.v1, c.v2);
        add<Breaker>(ds, "br");
        // The plain Switch gets the same terminals as the breaker but is never expected, so even
        // the crossing row must report "br" alone.
        add<Switch>(ds, "plain_switch");
        for (const std::string& sw : {std::string("br"), std::string("plain_switch")}) {
            add<Terminal>(ds, sw + "_t1", [&](auto& t) {
                t.conducting_equipment = "#" + sw;
                t.connectivity_node = c.node1;
            });
            add<Terminal>(ds, sw + "_t2", [&](auto& t) {
                t.conducting_equipment = sw;
                t.connectivity_node = c.node2;
            });
        }
        const Violations found = check_switch_connection(ds);
        EXPECT_EQ(ids(found), c.finding ? Ids{"br"} : Ids{}) << c.node1 << " " << c.node2 << " " << c.v2;
    }
    // With a single terminal there is no second voltage to compare, although the two levels
    // differ.
    CimDataset one;
    two_levels(one, 110, 220);
    add<Breaker>(one, "br");
    add<Terminal>(one, "t", [](auto& t) {
        t.conducting_equipment = "br";
        t.connectivity_node = "cn1";
    });
    EXPECT_TRUE(check_switch_connection(one).empty());
}

TEST(EquipmentSwitchRules, ManySwitchesReportedInKeyOrderWhateverTheTerminalOrder) {
    // Every switch's first terminals are listed before all the second ones, in reverse, so the
    // terminals of one switch are read by different parts of the walk; the even switches cross
    // levels, and a third terminal on a bay node (no voltage level) changes nothing.
    CimDataset ds;
    two_levels(ds, 110, 220);
    Ids expected;
    for (int i = 0; i < 24; ++i) {
        // Numbering from 10 keeps every id at two digits, br10 to br33, so that the order of the
        // texts equals the order of the numbers. Starting at 0 would sort br10 before br2, and the
        // expected list, filled in loop order, would no longer be in key order.
        const std::string sw = "br" + std::to_string(10 + i);
        add<Breaker>(ds, sw);
        if (i % 2 == 0) expected.push_back(sw);
    }
    for (int i = 23; i >= 0; --i) {
        const std::string sw = "br" + std::to_string(10 + i);
        add<Terminal>(ds, sw + "_a", [&](auto& t) {
            t.conducting_equipment = sw;
            t.connectivity_node = "cn1";
        });
    }
    for (int i = 0; i < 24; ++i) {
        const std::string sw = "br" + std::to_string(10 + i);
        add<Terminal>(ds, sw + "_b", [&](auto& t) {
            t.conducting_equipment = "#" + sw;
            // The first terminal is on cn1 at 110. Even switches get cn2 at 220 and cross, odd
            // ones get cn1b in the same level and do not, which leaves 12 findings, br10, br12 and
            // so on to br32.
            t.connectivity_node = i % 2 == 0 ? "cn2" : "cn1b";
        });
        add<Terminal>(ds, sw + "_c", [&](auto& t) {
            t.conducting_equipment = sw;
            t.connectivity_node = "cn_bay";
        });
    }
    EXPECT_EQ(ids(check_switch_connection(ds)), expected);
}

TEST(EquipmentCurveRules, XValueUniquePerCurve) {
    struct Case {
        std::vector<std::optional<double>> xs;
        Ids messages;
    };
    // A repeated value is reported once per curve however often it occurs, so three points at 1
    // give one message. An absent x counts as 0 and clashes with a stated 0. The last row has two
    // values 0.000000001 apart, which count as the same, and the message prints the negative one
    // in plain decimals.
    const std::vector<Case> cases = {
        {{1.0, 2.0, 1.0}, {"CurveData.xvalue (1) for ReactiveCapabilityCurve is not unique."}},
        {{1.0, 1.0, 1.0}, {"CurveData.xvalue (1) for ReactiveCapabilityCurve is not unique."}},
        {{std::nullopt, 0.0}, {"CurveData.xvalue (0) for ReactiveCapabilityCurve is not unique."}},
        {{1.0, 2.0, 3.0}, {}},
        {{0.5e-9, -0.5e-9}, {"CurveData.xvalue (-0.0000000005) for ReactiveCapabilityCurve is not unique."}},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<ReactiveCapabilityCurve>(ds, "rcc");
        add<VsCapabilityCurve>(ds, "vs");
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            point(ds, "p" + std::to_string(i), "#rcc", c.xs[i], 0, 0);
            // Each point on the VsCapabilityCurve has x = 7, so from two points on it would break
            // the rule if the check took in that class.
            point(ds, "v" + std::to_string(i), "vs", 7, 0, 0);
        }
        const Violations found = check_reactive_capability_curve_xvalue_unique(ds);
        EXPECT_EQ(messages(found), c.messages);
        // The loop has nothing to do when no finding came back. The comparison of messages before
        // it is what catches a missing finding.
        for (const Violation& v : found) EXPECT_EQ(v.name, "C:452:EQ:ReactiveCapabiltyCurve.CurveData:xvalue");
    }
}

TEST(EquipmentUnitRules, HydroCapabilityAgainstMachineType) {
    struct Case {
        std::string capability, type;
        std::string message;
    };
    // A generator must not be paired with a pure condenser, and a unit that pumps and generates
    // must not be paired with a pure generator. The "pump" row gives no finding for a generator,
    // so that capability is not judged.
    const std::vector<Case> cases = {
        {"generator", "condenser",
         "HydroGeneratingUnit as generator but associated SynchronousMachine type is "
         "'SynchronousMachineKind.condenser'."},
        {"generator", "generatorOrCondenser", ""},
        {"pumpAndGenerator", "generator",
         "HydroGeneratingUnit as pumpAndGenerator but associated SynchronousMachine type is "
         "'SynchronousMachineKind.generator'."},
        {"pumpAndGenerator", "motor", ""},
        {"pumpAndGenerator", "generatorOrCondenserOrMotor", ""},
        {"pump", "generator", ""},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<HydroGeneratingUnit>(
            ds, "u", [&](auto& u) { u.energy_conversion_capability = "HydroEnergyConversionKind." + c.capability; });
        // Two machines share the unit, and the expected messages quote the type of the one added
        // last. The motor is there to show up in a message if the first machine were used instead.
        add<SynchronousMachine>(ds, "first", [&](auto& m) {
            m.generating_unit = "u";
            m.type_ = "SynchronousMachineKind.motor";
        });
        add<SynchronousMachine>(ds, "last", [&](auto& m) {
            m.generating_unit = "#u";
            m.type_ = "SynchronousMachineKind." + c.type;
        });
        EXPECT_EQ(messages(check_hydro_generating_unit_type_consistency(ds)),
                  c.message.empty() ? Ids{} : Ids{c.message});
    }
}

TEST(EquipmentCurveRules, PointCountByMachineType) {
    struct Case {
        std::string type;
        int points;
        std::string message;
    };
    // The minimum is 2 points for generator and motor types and 3 for the combined type, each
    // tested with one point too few and, for two of them, with just enough. motorOrCondenser is
    // reported as "Motor type". A condenser is at fault as soon as its curve has a point, and an
    // unknown type is not judged.
    const std::vector<Case> cases = {
        {"generator", 1, "Generator type ReactiveCapabilityCurve needs at least 2 points (found 1)."},
        {"generator", 0, "Generator type ReactiveCapabilityCurve needs at least 2 points (found 0)."},
        {"generator", 2, ""},
        {"generatorOrMotor", 2, "Combined type ReactiveCapabilityCurve needs at least 3 points (found 2)."},
        {"generatorOrMotor", 3, ""},
        {"motorOrCondenser", 1, "Motor type ReactiveCapabilityCurve needs at least 2 points (found 1)."},
        {"condenser", 1, "SynchronousMachine of type condenser should not have a ReactiveCapabilityCurve."},
        {"condenser", 0, ""},
        {"unknown", 0, ""},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        add<ReactiveCapabilityCurve>(ds, "rcc");
        // The type of the machine added last decides. If this condenser counted, the row with a
        // generator and 2 points would give the condenser message instead of none.
        add<SynchronousMachine>(ds, "first", [](auto& m) {
            m.initial_reactive_capability_curve = "rcc";
            m.type_ = "SynchronousMachineKind.condenser";
        });
        add<SynchronousMachine>(ds, "last", [&](auto& m) {
            m.initial_reactive_capability_curve = "#rcc";
            m.type_ = "SynchronousMachineKind." + c.type;
        });
        for (int i = 0; i < c.points; ++i) point(ds, "p" + std::to_string(i), "rcc", i, 0, 1);
        EXPECT_EQ(messages(check_reactive_capability_curve_reactive_count(ds)),
                  c.message.empty() ? Ids{} : Ids{c.message})
            << c.type << " " << c.points;
    }
}

TEST(EquipmentSubstationRules, SubstationCount) {
    struct Case {
        int substations, levels;
        std::string message;
    };
    // One substation is reported whatever the number of levels, here 0, and so is an equal number
    // of both, 3 and 3. Neither 0 substations nor 2 for 5 levels is reported.
    const std::vector<Case> cases = {
        {0, 3, ""},
        {1, 0,
         "The model has either one Substation or a Substation per VoltageLevel. Number of Substation-s: 1. Number of "
         "VoltageLevel-s: 0."},
        {3, 3,
         "The model has either one Substation or a Substation per VoltageLevel. Number of Substation-s: 3. Number of "
         "VoltageLevel-s: 3."},
        {2, 5, ""},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        for (int i = 0; i < c.substations; ++i) add<Substation>(ds, "s" + std::to_string(i));
        for (int i = 0; i < c.levels; ++i) add<VoltageLevel>(ds, "v" + std::to_string(i));
        const Violations found = check_substation_count(ds);
        EXPECT_EQ(messages(found), c.message.empty() ? Ids{} : Ids{c.message});
        for (const Violation& v : found) {
            // The finding is about the model as a whole, so "global" stands where an object id
            // would be. It is a warning, not a violation, and the description is compared in full.
            EXPECT_EQ(v.object_id, "global");
            EXPECT_EQ(v.severity, "sh:Warning");
            EXPECT_EQ(
                v.description,
                "The number of Substation-s shall reflect the design of the power system. Cases of a single Substation "
                "in a power system model or having a Substation per VoltageLevel are reported as warnings.");
        }
    }
}

}  // namespace
}  // namespace dravelin::rules::equipment
