// The steady-state-hypothesis rule modules, plain and not-solved.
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

// Runs the two steady-state rule modules over small datasets made with put and compares what they
// report with the findings written beside each case. Tables about one object of one class go
// through run_cases, which turns each entry into a row narrowed to one rule id. Tests that need
// several objects, several rules or the order of findings build their RuleCase rows by hand.
// Either way the rows end in rule_cases::expect_cases, and a row's fixture puts its objects before
// the module reads them. Many rows capture references or text views, so the tables behind them
// have to stay alive until expect_cases returns.
Violations ssh(const pelmost::CimDataset& ds) { return rules::ssh::validate(ds); }
// A plain function, so that its address fits the module pointer that run_cases and holding take; a
// table names it as its last argument to run under the not-solved module.
Violations ssh_ns(const pelmost::CimDataset& ds) { return rules::ssh_not_solved_mas::validate(ds); }

// The findings of a module whose rule ids hold a text, in their order.
rule_cases::Check holding(Violations (*module)(const pelmost::CimDataset&), std::string_view part) {
    // The part is captured as a view, so its text must outlive the returned check; the callers
    // pass literals. The match is a substring search, which is what lets one check gather several
    // rules: "TapChanger.step" finds both sshn301:TapChanger.step-valueType and
    // sshn456:TapChanger.step-value.
    return [module, part](const pelmost::CimDataset& ds) {
        Violations out;
        // The loop keeps the list returned by the module alive until it ends, so its elements may
        // be moved from. The rule id is tested before the move, while the finding is still whole.
        for (Violation& v : module(ds)) {
            if (v.rule_id.find(part) != std::string::npos) out.push_back(std::move(v));
        }
        return out;
    };
}

// One object of one class, its findings under one rule id.
struct Case {
    // Keys and values are text views, so they have to point at literals or at locals of the test
    // that live until run_cases returns.
    Fields fields;
    // Left empty, the case states that the object yields no finding under the rule, which is as
    // much a test as a listed message.
    std::vector<std::string> messages = {};  // the expected findings' messages, in order
};

// Each case as a row of the shared runner: the one object, and its findings of the rule, each on
// "obj" with an empty description.
void run_cases(std::string_view class_name, std::string_view rule_id, const std::vector<Case>& cases,
               Violations (*module)(const pelmost::CimDataset&)) {
    // The rows are collected first and run together at the end, while the caller's table is still
    // alive.
    std::vector<rule_cases::RuleCase> rows;
    // Bound by reference on purpose: the fixture below keeps a reference to c.fields, which must
    // be an element of the caller's table and not a copy that ends with the loop pass.
    for (const Case& c : cases) {
        std::vector<rule_cases::Finding> findings;
        for (const std::string& message : c.messages) {
            findings.push_back({.object_id = "obj", .message = message, .description = ""});
        }
        // The fixture refers to the case's fields and copies just the view of the class name. The
        // rule id narrows the run to one rule, so an object that also trips another rule of the
        // module does not disturb the table.
        rows.push_back({.name = name_of_fields(std::string(class_name) + ":", c.fields),
                        .fixture = [class_name, &fields = c.fields](
                                       pelmost::CimDataset& ds) { put(ds, class_name, "obj", fields); },
                        .runs = {{.check = module, .findings = std::move(findings), .rule_id = rule_id}}});
    }
    // Has to happen before this function returns, because the fixtures still point into cases.
    rule_cases::expect_cases(rows);
}

// Covers the two rules on energy sources: a positive active power, and the use of voltage
// attributes. The last row has no rule id, so it looks at both findings together and fixes their
// order.
TEST(SshRules, EnergySources) {
    const std::string consumer = "EnergySource that is a consumer (activePower > 0).";
    // The limit is strict: 10 is reported while 0 and -5 are not. NaN fails the comparison with 0
    // and an absent power is no consumer either, so neither gives a finding.
    run_cases("EnergySource", "sshu:EnergySource.activePower-consumer",
              {{{{"EnergySource.activePower", "10"}}, {consumer}},
               {{{"EnergySource.activePower", "0"}}, {}},
               {{{"EnergySource.activePower", "-5"}}, {}},
               {{{"EnergySource.activePower", "NaN"}}, {}},
               {{}, {}}},
              ssh);
    const std::string voltage =
        "EnergySource modelled as voltage source (attributes voltageAngle and voltageMagnitude are used). Please "
        "assess depending on the use case.";
    // A voltage attribute counts as used when its value differs from zero. 1.02 is reported; a
    // magnitude of 0 with an angle of -0 is not, since negative zero equals zero. An object with
    // neither attribute is silent too.
    run_cases("EnergySource", "ssh456:EnergySource-EnergySourcePQ",
              {{{{"EnergySource.voltageMagnitude", "1.02"}}, {voltage}},
               {{{"EnergySource.voltageMagnitude", "0"}, {"EnergySource.voltageAngle", "-0"}}, {}},
               {{}, {}}},
              ssh);
    // One source that breaks both rules. The consumer finding is expected first and the voltage
    // one second, each with severity sh:Warning.
    const RuleCase both[] = {
        {.name = "a consumer modelled as a voltage source",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The power of 5 is above 0 and gives the consumer finding. The angle of 0.1 is
                 // enough for the second one without a magnitude, and that finding then names
                 // EnergySource.voltageAngle as its property.
                 put(ds, "EnergySource", "es",
                     {{"EnergySource.activePower", "5"}, {"EnergySource.voltageAngle", "0.1"}});
             },
         .runs = {{.check = ssh,
                   .findings = {{.severity = "sh:Warning"},
                                rule_cases::whole({"es", "ssh456:EnergySource-EnergySourcePQ", "EnergySource",
                                                   "EnergySource.voltageAngle", voltage, "sh:Warning",
                                                   "C:456:SSH:EnergySource:EnergySourcePQ", ""})}}}},
    };
    rule_cases::expect_cases(both);
}

// The message describes the faulty combinations, not the wanted ones: a deadband belongs with a
// discrete control and should be left out for a continuous one.
TEST(SshRules, TargetDeadbandApplicability) {
    const std::string m =
        "Either RegulatingControl.targetDeadband is provided for a continuous control or it is not provided for a "
        "discrete control.";
    // A deadband of 0 counts as not provided, so discrete with 0 is reported just like discrete
    // with none. An absent discrete flag is treated as false: 0.5 without the flag is reported,
    // the same as 0.5 with the flag set to false.
    const std::vector<Case> cases = {
        {{{"RegulatingControl.discrete", "true"}, {"RegulatingControl.targetDeadband", "0.5"}}, {}},
        {{{"RegulatingControl.discrete", "true"}}, {m}},
        {{{"RegulatingControl.discrete", "true"}, {"RegulatingControl.targetDeadband", "0"}}, {m}},
        {{{"RegulatingControl.discrete", "false"}, {"RegulatingControl.targetDeadband", "0.5"}}, {m}},
        {{{"RegulatingControl.targetDeadband", "0.5"}}, {m}},
        {{{"RegulatingControl.discrete", "false"}}, {}},
    };
    run_cases("RegulatingControl", "sshu:RegulatingControl.targetDeadband-applicability", cases, ssh);
    // The same table again, because the rule also covers tap changer controls and reports them
    // under the rule id that names RegulatingControl.
    run_cases("TapChangerControl", "sshu:RegulatingControl.targetDeadband-applicability", cases, ssh);
    // Shows that findings are grouped by class and do not follow the order in which objects were
    // put: the regulating control is expected first although it was added second. The property
    // stays RegulatingControl.discrete for the tap changer control, as the attribute belongs to
    // the base class.
    const RuleCase both[] = {
        {.name = "a tap changer control listed before a regulating control",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.discrete", "true"}});
                 put(ds, "RegulatingControl", "rc", {{"RegulatingControl.discrete", "true"}});
             },
         .runs = {{.check = ssh,
                   .findings = {{.class_ = "RegulatingControl"},
                                {.class_ = "TapChangerControl", .property = "RegulatingControl.discrete"}}}}},
    };
    rule_cases::expect_cases(both);
}

// Angle limits depend on the operating mode: a rectifier is judged by its alpha limits, an
// inverter by its gamma limits. The minimum has two ways to fail, a fixed lower bound and the
// converter's own maximum.
TEST(SshRules, CsConverterAngleRanges) {
    const std::string max_alpha = "The maxAlpha value is greater than 18 for a rectifier.";
    const std::string min_alpha =
        "The minAlpha value is less than 10 or greater than CsConverter.maxAlpha for a rectifier.";
    const std::string max_gamma = "The maxGamma value is greater than 20 for an inverter.";
    const std::string min_gamma =
        "The minGamma value is less than 17 or greater than CsConverter.maxGamma for an inverter.";
    const std::string_view rect = "CsOperatingModeKind.rectifier";
    const std::string_view inv = "CsOperatingModeKind.inverter";
    // For a rectifier, a maximum of 20 exceeds 18 and a minimum of 5 is below 10, so both messages
    // come, the maximum's first. With 15 and 12 neither bound is broken. For an inverter, 25
    // exceeds 20, and 16 is below 17 without a maximum being needed. A minimum of 18 passes the
    // bound of 17 but is reported when the maximum is 17. The last mode has a trailing blank and
    // no limits, and expects nothing.
    const std::vector<Case> cases = {
        {{{"CsConverter.operatingMode", rect}, {"CsConverter.maxAlpha", "20"}, {"CsConverter.minAlpha", "5"}},
         {max_alpha, min_alpha}},
        {{{"CsConverter.operatingMode", rect}, {"CsConverter.maxAlpha", "15"}, {"CsConverter.minAlpha", "12"}}, {}},
        // An angle limit the data does not give feeds no test (unknown, not 0).
        {{{"CsConverter.operatingMode", rect}, {"CsConverter.minAlpha", "12"}}, {}},
        {{{"CsConverter.operatingMode", rect}, {"CsConverter.minAlpha", "8"}}, {min_alpha}},
        {{{"CsConverter.operatingMode", rect}}, {}},
        {{{"CsConverter.operatingMode", inv}, {"CsConverter.minGamma", "16"}}, {min_gamma}},
        {{{"CsConverter.operatingMode", inv}}, {}},
        {{{"CsConverter.operatingMode", inv}, {"CsConverter.maxGamma", "25"}, {"CsConverter.minGamma", "18"}},
         {max_gamma}},
        {{{"CsConverter.operatingMode", inv}, {"CsConverter.maxGamma", "19"}, {"CsConverter.minGamma", "18"}}, {}},
        {{{"CsConverter.operatingMode", inv}, {"CsConverter.maxGamma", "17"}, {"CsConverter.minGamma", "18"}},
         {min_gamma}},
        {{{"CsConverter.operatingMode", "CsOperatingModeKind.rectifier "}}, {}},
    };
    // One row can expect findings of two rules, so the rows select by a text the rule ids share
    // and not by one rule id.
    const rule_cases::Check angles = holding(ssh, "valueRangeTypical");
    std::vector<RuleCase> rows;
    // Built by hand because run_cases takes a single rule id and a plain function pointer, while
    // angles is a check that carries captured values. As there, c must refer into cases, since the
    // fixture keeps a reference to its fields.
    for (const Case& c : cases) {
        rows.push_back(
            {.name = name_of_fields("CsConverter:", c.fields),
             .fixture = [&fields = c.fields](pelmost::CimDataset& ds) { put(ds, "CsConverter", "obj", fields); },
             .runs = {{.check = angles, .findings = rule_cases::findings_saying(c.messages)}}});
    }
    rule_cases::expect_cases(rows);
}

// Each control kind of a converter needs certain target values. The tables give the kind and leave
// out a target or set it to zero; the last row looks at the order of findings between two control
// attributes.
TEST(SshRules, ConverterControlTargets) {
    // Zero means not provided, and -0 equals zero, so it is reported. NaN differs from zero and
    // passes as provided, as does 100.
    run_cases(
        "CsConverter", "sshu:CsConverter.pPccControl-targetValuePpcc",
        {{{{"CsConverter.pPccControl", "CsPpccControlKind.activePower"}, {"ACDCConverter.targetPpcc", "-0"}},
          {"ACDCConverter.targetPpcc is not provided for a converter with CsPpccControlKind.activePower."}},
         {{{"CsConverter.pPccControl", "CsPpccControlKind.activePower"}, {"ACDCConverter.targetPpcc", "NaN"}}, {}},
         {{{"CsConverter.pPccControl", "CsPpccControlKind.activePower"}, {"ACDCConverter.targetPpcc", "100"}}, {}}},
        ssh);
    run_cases("CsConverter", "sshu:CsConverter.pPccControl-targetValueIdc",
              {{{{"CsConverter.pPccControl", "CsPpccControlKind.dcCurrent"}},
                {"CsConverter.targetIdc is not provided for a converter with CsPpccControlKind.dcCurrent."}}},
              ssh);
    const std::string droop =
        "One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc and VsConverter.droop are not provided "
        "for VsPpccControlKind.pPccAndUdcDroop.";
    // One missing value is enough: with 10 and 320 given but no droop the converter is reported,
    // and adding a droop of 0.1 clears it.
    run_cases("VsConverter", "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroop",
              {{{{"VsConverter.pPccControl", "VsPpccControlKind.pPccAndUdcDroop"},
                 {"ACDCConverter.targetPpcc", "10"},
                 {"ACDCConverter.targetUdc", "320"}},
                {droop}},
               {{{"VsConverter.pPccControl", "VsPpccControlKind.pPccAndUdcDroop"},
                 {"ACDCConverter.targetPpcc", "10"},
                 {"ACDCConverter.targetUdc", "320"},
                 {"VsConverter.droop", "0.1"}},
                {}}},
              ssh);
    // The three values that satisfied the plain droop kind are not enough here, because this kind
    // also needs VsConverter.droopCompensation.
    run_cases("VsConverter", "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroopWithCompensation",
              {{{{"VsConverter.pPccControl", "VsPpccControlKind.pPccAndUdcDroopWithCompensation"},
                 {"ACDCConverter.targetPpcc", "10"},
                 {"ACDCConverter.targetUdc", "320"},
                 {"VsConverter.droop", "0.1"}},
                {"One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc, VsConverter.droop and "
                 "VsConverter.droopCompensation are not provided for "
                 "VsPpccControlKind.pPccAndUdcDroopWithCompensation."}}},
              ssh);
    // The objects are put in the opposite order to the expected findings. The pPccControl finding
    // of v2 comes before the qPccControl finding of v1, so the order follows the rule steps and
    // not the objects.
    const RuleCase both[] = {
        {.name = "both kinds lacking: step 5 findings precede step 6 findings",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // Sets no pPccControl, so v1 can be reported for its reactive power control
                 // alone; v2 is the mirror of it.
                 put(ds, "VsConverter", "v1", {{"VsConverter.qPccControl", "VsQpccControlKind.pulseWidthModulation"}});
                 put(ds, "VsConverter", "v2", {{"VsConverter.pPccControl", "VsPpccControlKind.phasePcc"}});
             },
         .runs = {{.check = ssh,
                   .findings = {{.rule_id = "sshu:VsConverter.pPccControl-targetValuephasePcc",
                                 .name = "C:301:SSH:VsPpccControlKind.phasePcc:targetValuephasePcc"},
                                {.rule_id = "sshu:VsConverter.qPccControl-targetValuepulseWidthModulation",
                                 .property = "VsConverter.qPccControl"}}}}},
    };
    rule_cases::expect_cases(both);
}

// A machine's operating mode has to be one that its type includes, and the message quotes both
// enumeration values as the data gives them.
TEST(SshRules, OperatingModeAgainstMachineType) {
    // Condenser is part of generatorOrCondenser but not of generatorOrMotor, so the second case is
    // reported. The mode "other" fits not even the widest type, generatorOrCondenserOrMotor.
    // Without a type there is nothing to compare, and the last case expects no finding.
    const std::vector<Case> cases = {
        {{{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.condenser"},
          {"SynchronousMachine.type", "SynchronousMachineKind.generatorOrCondenser"}},
         {}},
        {{{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.condenser"},
          {"SynchronousMachine.type", "SynchronousMachineKind.generatorOrMotor"}},
         {"SynchronousMachine.operatingMode (SynchronousMachineOperatingMode.condenser) is not consistent with "
          "SynchronousMachine.type (SynchronousMachineKind.generatorOrMotor)."}},
        {{{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.other"},
          {"SynchronousMachine.type", "SynchronousMachineKind.generatorOrCondenserOrMotor"}},
         {"SynchronousMachine.operatingMode (SynchronousMachineOperatingMode.other) is not consistent with "
          "SynchronousMachine.type (SynchronousMachineKind.generatorOrCondenserOrMotor)."}},
        {{{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.generator"}}, {}},
    };
    run_cases("SynchronousMachine", "sshn456:SynchronousMachine.operatingMode-matchType", cases, ssh);
}

// At most one generating unit of a control area may take part in the active power slack. The cases
// vary just the second unit, by its factor and its class, and the first one stays at 0.5.
TEST(SshRules, SingleActivePowerSlack) {
    // Static, so that the area lambda below can use it with an empty capture list.
    static constexpr std::string_view kRule = "sshn456:GeneratingUnit-singleActivePowerSlack";
    // Units G1 (normalPF 0.5) and G2 of one control area.
    const auto area = [](std::string_view second_pf, std::string_view second_class, std::vector<Finding> findings) {
        // The two views are copied into the fixture and point at literals, so they stay valid when
        // the fixture runs later.
        return RuleCase{.name = std::string(second_class) + " with normalPF " + std::string(second_pf),
                        .fixture =
                            [second_pf, second_class](pelmost::CimDataset& ds) {
                                put(ds, "GeneratingUnit", "G1", {{"GeneratingUnit.normalPF", "0.5"}});
                                // An empty text leaves normalPF out of the object altogether; it
                                // is not passed to put, which would try to read it as a number.
                                if (second_pf.empty())
                                    put(ds, second_class, "G2");
                                else
                                    put(ds, second_class, "G2", {{"GeneratingUnit.normalPF", second_pf}});
                                // The link object ties a unit to an area; the units themselves
                                // hold no reference to the area. Both links have to be present for
                                // the area to have two units.
                                put(ds, "ControlAreaGeneratingUnit", "c1",
                                    {{"ControlAreaGeneratingUnit.ControlArea", "CA1"},
                                     {"ControlAreaGeneratingUnit.GeneratingUnit", "G1"}});
                                // The references are written with a different number of leading
                                // "#" than in c1. The rule has to see the same area CA1 and the
                                // unit G2 behind both spellings, or the finding would not list G1
                                // and G2 together.
                                put(ds, "ControlAreaGeneratingUnit", "c2",
                                    {{"ControlAreaGeneratingUnit.ControlArea", "#CA1"},
                                     {"ControlAreaGeneratingUnit.GeneratingUnit", "##G2"}});
                            },
                        .runs = {{.check = ssh, .findings = std::move(findings), .rule_id = kRule}}};
    };
    // With 0.5 and 0.3 two units have a factor, and the finding is placed on the area CA1, not on
    // a unit. Factors of 0, none and -1 leave G1 as the one unit that counts. A
    // ThermalGeneratingUnit with 0.3 is not counted either: the class has to be GeneratingUnit
    // itself.
    const RuleCase cases[] = {
        area("0.3", "GeneratingUnit",
             {rule_cases::whole({"CA1", std::string(kRule), "ControlArea", "rdf:type",
                                 "Multiple generating units (G1, G2) in ControlArea CA1 have non-zero normalPF.",
                                 "sh:Violation", "C:456:SSH:NA:singleActivePowerSlack", ""})}),
        area("0", "GeneratingUnit", {}),
        area("", "GeneratingUnit", {}),
        area("-1", "GeneratingUnit", {}),
        area("0.3", "ThermalGeneratingUnit", {}),
    };
    rule_cases::expect_cases(cases);
}

// The rule negates the injection's power before it compares it with the limits, so the signs in
// the data and in the messages are opposite.
TEST(SshRules, InjectionLimits) {
    // A p of 50 becomes -50 and lies within -100 to 0; a p of -150 becomes 150 and lies above 0.
    // With minP 10 alone, -5 becomes 5 and is too low, while -5000 becomes 5000 and passes, since
    // no maximum is tested. The 0 printed for an unknown limit is display only: had it been used
    // as a maximum, 5000 would have failed.
    const std::vector<Case> cases = {
        {{{"Equipment.inService", "true"},
          {"ExternalNetworkInjection.p", "50"},
          {"ExternalNetworkInjection.minP", "-100"},
          {"ExternalNetworkInjection.maxP", "0"}},
         {}},
        {{{"Equipment.inService", "true"},
          {"ExternalNetworkInjection.p", "-150"},
          {"ExternalNetworkInjection.minP", "-100"},
          {"ExternalNetworkInjection.maxP", "0"}},
         {"Negated active power (150) is outside of the range [Min:-100, Max:0]."}},
        {{{"Equipment.inService", "true"}}, {}},
        // No power value, or no limit at all: nothing to test (an absent value is unknown, not 0).
        {{{"Equipment.inService", "true"}, {"ExternalNetworkInjection.minP", "10"}}, {}},
        {{{"Equipment.inService", "true"}, {"ExternalNetworkInjection.p", "-40.3"}}, {}},
        // One limit given: it alone decides, and the unknown one shows as 0.
        {{{"Equipment.inService", "true"},
          {"ExternalNetworkInjection.p", "-5"},
          {"ExternalNetworkInjection.minP", "10"}},
         {"Negated active power (5) is outside of the range [Min:10, Max:0]."}},
        {{{"Equipment.inService", "true"},
          {"ExternalNetworkInjection.p", "-5000"},
          {"ExternalNetworkInjection.minP", "10"}},
         {}},
        {{{"Equipment.inService", "true"},
          {"ExternalNetworkInjection.p", "-50"},
          {"ExternalNetworkInjection.maxP", "10"}},
         {"Negated active power (50) is outside of the range [Min:0, Max:10]."}},
        {{{"Equipment.inService", "false"}, {"ExternalNetworkInjection.minP", "10"}}, {}},
        {{{"ExternalNetworkInjection.minP", "10"}}, {}},
    };
    run_cases("ExternalNetworkInjection", "sshn456:ExternalNetworkInjection.p-limits", cases, ssh);
    // Reactive power of the other injection class follows the same sign rule: 5 becomes -5, below
    // the minimum of -1.
    run_cases("EquivalentInjection", "sshn456:EquivalentInjection.q-limits",
              {{{{"Equipment.inService", "true"},
                 {"EquivalentInjection.q", "5"},
                 {"EquivalentInjection.minQ", "-1"},
                 {"EquivalentInjection.maxQ", "1"}},
                {"Negated reactive power (-5) is outside of the range [Min:-1, Max:1]."}}},
              ssh);
}

// When a machine's power is known only as q, the expected range spans the whole curve: the
// smallest y1 value to the largest y2 value over its points.
TEST(SshRules, CapabilityCurveLimits) {
    // The lower bounds are -50 and -40 and the upper bounds 50 and 60, which gives the range -50
    // to 60 in the message. The run has no rule id, so this must be the one finding the module
    // gives for the dataset.
    const RuleCase cases[] = {
        {.name = "a machine on its curve's points, and one whose curve the data does not hold",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The curve exists through its points alone; no curve object is put. One point
                 // refers to it as "curve" and the next as "#curve", and both must be joined,
                 // since -50 comes from the first and 60 from the second.
                 put(ds, "CurveData", "p1",
                     {{"CurveData.Curve", "curve"},
                      {"CurveData.xvalue", "-100"},
                      {"CurveData.y1value", "-50"},
                      {"CurveData.y2value", "50"}});
                 put(ds, "CurveData", "p2",
                     {{"CurveData.Curve", "#curve"},
                      {"CurveData.xvalue", "100"},
                      {"CurveData.y1value", "-40"},
                      {"CurveData.y2value", "60"}});
                 // The q of -70 becomes 70 after the change of sign, 10 above the upper end of the
                 // range.
                 put(ds, "SynchronousMachine", "sm",
                     {{"Equipment.inService", "true"},
                      {"SynchronousMachine.InitialReactiveCapabilityCurve", "curve"},
                      {"RotatingMachine.q", "-70"}});
                 // Refers to a curve that has no points here. Its q of -700 would break the range
                 // above by far, yet no finding is expected: an unknown curve sets no limits.
                 put(ds, "SynchronousMachine", "other",
                     {{"Equipment.inService", "true"},
                      {"SynchronousMachine.InitialReactiveCapabilityCurve", "none"},
                      {"RotatingMachine.q", "-700"}});
             },
         .runs = {{.check = ssh,
                   .findings = {rule_cases::whole(
                       {"sm", "sshn456:RotatingMachine-pAndQcapabilityCurveQ", "SynchronousMachine",
                        "RotatingMachine.q", "Negated reactive power (70) is outside of curve y-range [-50, 60].",
                        "sh:Violation", "C:456:SSH:RotatingMachine:pAndQcapabilityCurve", ""})}}}},
    };
    rule_cases::expect_cases(cases);
}

// In voltage mode a control needs a target above zero; other modes are not part of this table.
TEST(SshRules, VoltageTargetPositive) {
    const std::string m =
        "RegulatingControl.targetValue shall be positive value in cases where the RegulatingControl.mode is set to "
        "voltage.";
    const std::string_view voltage = "RegulatingControlModeKind.voltage";
    // 0 and -1 are reported, and so is a missing target, unlike the limit rules where an absent
    // value ends the test. 110 passes. NaN gives no finding because it does not compare as zero or
    // less.
    run_cases("RegulatingControl", "sshn456:RegulatingControl.targetValue-value",
              {{{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "0"}}, {m}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "-1"}}, {m}},
               {{{"RegulatingControl.mode", voltage}}, {m}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "110"}}, {}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "NaN"}}, {}}},
              ssh);
    // The same faulty state on a tap changer control is not reported. The rule looks at
    // RegulatingControl itself, in contrast to the deadband rule, which covers both classes under
    // one id.
    run_cases("TapChangerControl", "sshn456:RegulatingControl.targetValue-value",
              {{{{"RegulatingControl.mode", voltage}}, {}}}, ssh);
}

// The not-solved module repeats some checks of the plain one under the same rule ids. Neither row
// names a rule id, so the listed findings are the full result of the module.
TEST(SshNotSolvedRules, RunsTheSixNamedChecksAgain) {
    // Captures nothing, so it can serve as the fixture of the first row and be copied into the
    // second.
    const auto control = [](pelmost::CimDataset& ds) {
        put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
    };
    const RuleCase cases[] = {
        {.name = "a voltage control without a target",
         .fixture = control,
         .runs = {{.check = ssh_ns,
                   .findings = rule_cases::findings_of({"sshn456:RegulatingControl.targetValue-value"})}}},
        {.name = "and a machine whose mode its type does not allow",
         .fixture =
             [control](pelmost::CimDataset& ds) {
                 // The control is put before the machine, but the machine's finding is expected
                 // first: the order comes from the sequence of checks. The machine is reported
                 // because a type of generator does not include the mode motor.
                 control(ds);
                 put(ds, "SynchronousMachine", "sm",
                     {{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.motor"},
                      {"SynchronousMachine.type", "SynchronousMachineKind.generator"}});
             },
         .runs = {{.check = ssh_ns,
                   .findings = rule_cases::findings_of({"sshn456:SynchronousMachine.operatingMode-matchType",
                                                        "sshn456:RegulatingControl.targetValue-value"})}}},
    };
    rule_cases::expect_cases(cases);
}

// Linear and nonlinear compensators are judged differently: the first by a range from zero to the
// maximum, the second by whether one of its points has the section number.
TEST(SshNotSolvedRules, ShuntCompensatorSections) {
    // 3 is above the maximum of 2 and -1 is below zero. The upper bound needs a known maximum, so
    // 1 section without one passes even though a missing maximum is printed as 0. NaN breaks
    // neither bound and is not reported.
    run_cases("LinearShuntCompensator", "sshn301:ShuntCompensator.sections-valueLinear",
              {{{{"ShuntCompensator.sections", "3"}, {"ShuntCompensator.maximumSections", "2"}},
                {"The value (3) is not between zero and ShuntCompensator.maximumSections (2)."}},
               {{{"ShuntCompensator.sections", "-1"}, {"ShuntCompensator.maximumSections", "5"}},
                {"The value (-1) is not between zero and ShuntCompensator.maximumSections (5)."}},
               {{}, {}},
               // Without maximumSections only the lower bound decides; the maximum shows as 0.
               {{{"ShuntCompensator.sections", "1"}}, {}},
               {{{"ShuntCompensator.sections", "-2"}},
                {"The value (-2) is not between zero and ShuntCompensator.maximumSections (0)."}},
               {{{"ShuntCompensator.maximumSections", "2"}}, {}},
               {{{"ShuntCompensator.sections", "NaN"}}, {}}},
              ssh_ns);
    constexpr std::string_view kNonLinear = "sshn301:ShuntCompensator.sections-valueNonLinear";
    // Pairs the section count given to the compensator with the number expected in the message,
    // which lets one loop cover both the matching and the reported counts.
    struct Sections {
        std::string_view sections;  // "" = unknown: nothing to test
        std::string_view reported;  // the value the message shows; "" = no finding
    };
    std::vector<RuleCase> cases;
    // The points have numbers 1, 2 and 3. 2 equals one of them; 2.5 lies between two and 4 lies
    // beyond the last, so both are reported. An equal number is needed, and lying within the range
    // of the points is not enough.
    for (const Sections& c : {Sections{"2", ""}, Sections{"2.5", "2.5"}, Sections{"4", "4"}, Sections{"", ""}}) {
        cases.push_back(
            {.name = "a nonlinear compensator of points 1, 2, 3 and one without a number, sections " +
                     std::string(c.sections),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     // The number is a string held by the loop, so the view passed in the fields
                     // is valid for the length of the put call.
                     for (std::string n : {"1", "2", "3"}) {
                         put(ds, "NonlinearShuntCompensatorPoint", "p" + n,
                             {{"NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "#sc"},
                              {"NonlinearShuntCompensatorPoint.sectionNumber", n}});
                     }
                     // A point without a section number must neither match a count nor turn the
                     // known numbers into unknown ones: 2.5 and 4 are still reported with it
                     // present.
                     put(ds, "NonlinearShuntCompensatorPoint", "p_no_number",
                         {{"NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "sc"}});
                     // An unknown count is made by leaving the field out, since put would
                     // otherwise try to read the empty text as a number.
                     if (c.sections.empty())
                         put(ds, "NonlinearShuntCompensator", "sc");
                     else
                         put(ds, "NonlinearShuntCompensator", "sc", {{"ShuntCompensator.sections", c.sections}});
                 },
             .runs = {
                 {.check = ssh_ns,
                  .findings = c.reported.empty()
                                  ? std::vector<Finding>{}
                                  : rule_cases::findings_saying(
                                        {"The value (" + std::string(c.reported) +
                                         ") does not equal one of the NonlinearShuntCompenstorPoint.sectionNumber."}),
                  .rule_id = kNonLinear}}});
    }
    // A compensator none of whose points the data holds: its section numbers are unknown.
    cases.push_back({.name = "a nonlinear compensator without points",
                     .fixture =
                         [](pelmost::CimDataset& ds) {
                             // The same count of 4 that is reported above when points are known.
                             // Here there is no number to compare it with, so no finding is
                             // expected.
                             put(ds, "NonlinearShuntCompensator", "sc", {{"ShuntCompensator.sections", "4"}});
                         },
                     .runs = {{.check = ssh_ns, .findings = {}, .rule_id = kNonLinear}}});
    rule_cases::expect_cases(cases);
}

// A fractional count or step matters when a discrete control drives the equipment. The first half
// covers shunt compensator sections, the second half tap changer steps.
TEST(SshNotSolvedRules, WholeSectionsAndStepsUnderDiscreteControls) {
    // The state and class of the control that the compensator refers to, with the number of
    // findings this should lead to.
    struct Control {
        std::string_view discrete, enabled, control_class;
        std::size_t reported;
    };
    std::vector<RuleCase> cases;
    // The control must be discrete, enabled and a RegulatingControl. The first entry meets all
    // three and expects one finding; each of the others changes a single one of them and expects
    // none.
    for (const Control& c :
         {Control{"true", "true", "RegulatingControl", 1}, Control{"true", "false", "RegulatingControl", 0},
          Control{"false", "true", "RegulatingControl", 0}, Control{"true", "true", "TapChangerControl", 0}}) {
        cases.push_back(
            {.name = "sections 1.5 under a " + std::string(c.control_class) + ", discrete " + std::string(c.discrete) +
                     ", enabled " + std::string(c.enabled),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, c.control_class, "rc",
                         {{"RegulatingControl.discrete", c.discrete}, {"RegulatingControl.enabled", c.enabled}});
                     // 1.5 is not whole but stays below the maximum of 3, so the fraction is the
                     // one thing in question. The control is found through
                     // RegulatingCondEq.RegulatingControl, here with a leading "#".
                     put(ds, "LinearShuntCompensator", "sc",
                         {{"ShuntCompensator.sections", "1.5"},
                          {"ShuntCompensator.maximumSections", "3"},
                          {"RegulatingCondEq.RegulatingControl", "#rc"}});
                 },
             .runs = {{.check = ssh_ns,
                       .findings = rule_cases::findings_counted(c.reported),
                       .rule_id = "sshn456:ShuntCompensator.sections-value"}}});
    }
    // The state of the control, the step, and the ids of the rules that should report it, in the
    // order they come.
    struct Step {
        std::string_view discrete, enabled, step;
        std::vector<std::string> rule_ids;
    };
    const std::vector<std::string> both = {"sshn301:TapChanger.step-valueType", "sshn456:TapChanger.step-value"};
    // Two rules judge the same step, so both are picked by the text their ids share, and a row can
    // then show that one reports without the other.
    const rule_cases::Check steps = holding(ssh_ns, "TapChanger.step");
    // Both rules need a discrete control, but just step-value also needs it to be enabled: 2.5
    // under a disabled control leaves step-valueType alone. A step of 2 is whole and passes. NaN
    // counts as not whole and brings both findings, unlike the section bounds, where NaN brings
    // none.
    for (const Step& c :
         {Step{"true", "true", "2.5", both}, Step{"true", "false", "2.5", {"sshn301:TapChanger.step-valueType"}},
          Step{"false", "true", "2.5", {}}, Step{"true", "true", "2", {}}, Step{"true", "true", "NaN", both}}) {
        std::vector<Finding> findings = rule_cases::findings_of(c.rule_ids);
        // The findings must name the concrete class of the object, although the rules and the
        // attribute belong to TapChanger.
        for (Finding& f : findings) f.class_ = "PhaseTapChangerTabular";
        cases.push_back(
            {.name = "step " + std::string(c.step) + ", discrete " + std::string(c.discrete) + ", enabled " +
                     std::string(c.enabled),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     put(ds, "TapChangerControl", "tcc",
                         {{"RegulatingControl.discrete", c.discrete}, {"RegulatingControl.enabled", c.enabled}});
                     put(ds, "PhaseTapChangerTabular", "tc",
                         {{"TapChanger.step", c.step}, {"TapChanger.TapChangerControl", "tcc"}});
                 },
             .runs = {{.check = steps, .findings = std::move(findings)}}});
    }
    rule_cases::expect_cases(cases);
}

// A control in power factor mode must give both ends of its allowed range; other modes are not
// tested by this rule.
TEST(SshNotSolvedRules, PowerFactorLimits) {
    const std::string m =
        "Both minAllowedTargetValue and maxAllowedTargetValue are not provided for RegulatingControl in mode "
        "powerFactor.";
    const std::string_view pf = "RegulatingControlModeKind.powerFactor";
    // One missing end is enough for a finding. A minimum of 0 counts as not provided, so 0 with 1
    // is reported, while NaN counts as provided and passes. The last entry has neither end but is
    // in voltage mode.
    run_cases("RegulatingControl", "sshn301:RegulatingControl-requiredAttributes",
              {{{{"RegulatingControl.mode", pf},
                 {"RegulatingControl.minAllowedTargetValue", "0.9"},
                 {"RegulatingControl.maxAllowedTargetValue", "1"}},
                {}},
               {{{"RegulatingControl.mode", pf}, {"RegulatingControl.minAllowedTargetValue", "0.9"}}, {m}},
               {{{"RegulatingControl.mode", pf},
                 {"RegulatingControl.minAllowedTargetValue", "0"},
                 {"RegulatingControl.maxAllowedTargetValue", "1"}},
                {m}},
               {{{"RegulatingControl.mode", pf},
                 {"RegulatingControl.minAllowedTargetValue", "NaN"},
                 {"RegulatingControl.maxAllowedTargetValue", "1"}},
                {}},
               {{{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}}, {}}},
              ssh_ns);
}

// A target angle fits a converter only under certain conditions at its point of connection. The
// rule has to follow the converter's PCC terminal to the equipment there and to the control that
// names the same terminal.
TEST(SshNotSolvedRules, TargetAngleApplicability) {
    constexpr std::string_view kAlpha = "sshn301:CsConverter.targetAlpha-applicability";
    // One combination of operating mode, equipment and control around a converter with a target
    // alpha, and whether it should be reported.
    struct Angle {
        std::string_view mode;
        std::string_view equipment_class;
        std::string_view discrete;  // "" = no control at the terminal
        bool pcc_present;
        bool reported;
    };
    std::vector<RuleCase> cases;
    // The first entry is the accepted one: a rectifier at a transformer with a control that is not
    // discrete. Each later entry differs from it in one point (a discrete control, no control, no
    // PCC terminal, a line in place of the transformer, an inverter) and is reported, which shows
    // that every one of these conditions counts by itself.
    for (const Angle& c : {Angle{"CsOperatingModeKind.rectifier", "PowerTransformer", "false", true, false},
                           Angle{"CsOperatingModeKind.rectifier", "PowerTransformer", "true", true, true},
                           Angle{"CsOperatingModeKind.rectifier", "PowerTransformer", "", true, true},
                           Angle{"CsOperatingModeKind.rectifier", "PowerTransformer", "false", false, true},
                           Angle{"CsOperatingModeKind.rectifier", "ACLineSegment", "false", true, true},
                           Angle{"CsOperatingModeKind.inverter", "PowerTransformer", "false", true, true}}) {
        cases.push_back(
            {.name = std::string(c.mode) + " at a " + std::string(c.equipment_class) + ", discrete " +
                     std::string(c.discrete) + (c.pcc_present ? "" : ", no PCC terminal"),
             .fixture =
                 [c](pelmost::CimDataset& ds) {
                     // Put under the same id whatever its class, so the terminal's reference holds
                     // for the transformer and for the line.
                     put(ds, c.equipment_class, "eq");
                     put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "eq"}});
                     // With no text, no control object is put at all; this is the case of a
                     // terminal without a control, not of a control whose flag is unknown.
                     if (!c.discrete.empty()) {
                         put(ds, "RegulatingControl", "rc",
                             {{"RegulatingControl.Terminal", "#t"}, {"RegulatingControl.discrete", c.discrete}});
                     }
                     // A target alpha is present in each of these rows, so whether a finding comes
                     // depends on the surroundings and not on the angle.
                     Fields converter = {{"CsConverter.operatingMode", c.mode}, {"CsConverter.targetAlpha", "15"}};
                     if (c.pcc_present) converter.emplace_back("ACDCConverter.PccTerminal", "t");
                     put(ds, "CsConverter", "cs", converter);
                 },
             .runs = {
                 {.check = ssh_ns, .findings = rule_cases::findings_counted(c.reported ? 1 : 0), .rule_id = kAlpha}}});
    }
    // Two controls share the terminal with opposite flags. The gamma finding shows which one
    // decides: the converter is an inverter and has a control, so just the discrete flag of the
    // tap changer control can cause it. The alpha finding would come anyway because of the
    // inverter.
    cases.push_back(
        {.name = "the tap changer control, met later, decides for a shared terminal",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "PowerTransformer", "eq");
                 put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "eq"}});
                 put(ds, "RegulatingControl", "rc",
                     {{"RegulatingControl.Terminal", "t"}, {"RegulatingControl.discrete", "false"}});
                 put(ds, "TapChangerControl", "tcc",
                     {{"RegulatingControl.Terminal", "t"}, {"RegulatingControl.discrete", "true"}});
                 put(ds, "CsConverter", "cs",
                     {{"CsConverter.operatingMode", "CsOperatingModeKind.inverter"},
                      {"CsConverter.targetAlpha", "15"},
                      {"CsConverter.targetGamma", "20"},
                      {"ACDCConverter.PccTerminal", "t"}});
             },
         .runs = {{.check = ssh_ns,
                   .findings = {{.rule_id = std::string(kAlpha)},
                                {.rule_id = "sshn301:CsConverter.targetGamma-applicability",
                                 .message = "CsConverter.targetGamma is provided for a rectifier or discrete tap "
                                            "changer control is used or RegulatingControl is not provided."}}}}});
    // Without the equipment file that describes the converter, where it connects is unknown; an
    // equipment file that describes it without a terminal says it has none.
    const Build angle = [](pelmost::CimDataset& ds) {
        // Carries the mode and the angle but no terminal. It uses the id "cs", as the equipment
        // fixture does, so that the merge joins both into one converter.
        put(ds, "CsConverter", "cs",
            {{"CsConverter.operatingMode", "CsOperatingModeKind.rectifier"}, {"CsConverter.targetAlpha", "15"}});
    };
    const Build converter = [](pelmost::CimDataset& ds) { put(ds, "CsConverter", "cs"); };
    cases.push_back({.name = "a steady-state file alone",
                     .fixture =
                         [angle](pelmost::CimDataset& ds) {
                             // The dataset is replaced by a merged one, because call_of marks the
                             // objects with the profile of their file; objects put directly do not
                             // get that mark, and the two cases differ in nothing else but the
                             // files present.
                             ds = call_of({{"SSH", angle}});
                         },
                     .runs = {{.check = ssh_ns, .findings = {}, .rule_id = kAlpha}}});
    cases.push_back({.name = "with an equipment file that gives the converter no terminal",
                     .fixture =
                         [angle, converter](pelmost::CimDataset& ds) {
                             // The order of the files is equipment, then steady state. The
                             // converter is now described by an equipment file, so the missing
                             // terminal is a known fact and the angle is reported on "cs".
                             ds = call_of({{"EQ", converter}, {"SSH", angle}});
                         },
                     .runs = {{.check = ssh_ns, .findings = rule_cases::findings_on({"cs"}), .rule_id = kAlpha}}});
    rule_cases::expect_cases(cases);
}

// One interchange area "ca" with two boundary nodes cn1 and cn2: its line ends l1 and l2 reach
// them, the neighbours' equivalents ei1 and ei2 sit there (ei9 elsewhere), and a tie flow names
// each line end, or each equivalent's own terminal.
struct InterchangeCase {
    // Becomes the row's name, so it should say what sets the case apart.
    std::string label = {};
    // Put into the area without a check for empty, unlike the tolerance, so a case has to set it
    // to a number.
    std::string net = {};
    std::string tolerance = {};              // ControlArea.pTolerance; empty: not given
    std::string flow_in = "true";            // TieFlow.positiveFlowIn of every tie flow; empty: not given
    bool on_injections = false;              // the tie flows name the equivalents' own terminals
    bool neighbour_area = false;             // the other side's area and its tie flows in the same data
    bool boundary_points = true;             // the boundary points at cn1 and cn2 in the data
    std::string p1 = "60", p2 = "40";        // EquivalentInjection.p; empty: not given
    // The test adds the fixed beginning of the sentence and the area's id; an empty list expects
    // no finding.
    std::vector<std::string> messages = {};  // the findings' "netInterchange= ..." endings
};

// Builds the network so that a tie flow leads to an equivalent by way of a node: tf1 names the
// line end l1, l1 lies at cn1, t1 lies there too, and t1 belongs to ei1. The options of the case
// remove or turn single links of that path, and the rest stays the same.
pelmost::CimDataset interchange_case(const InterchangeCase& c) {
    pelmost::CimDataset ds;
    Fields area = {{"ControlArea.type", "ControlAreaTypeKind.Interchange"}, {"ControlArea.netInterchange", c.net}};
    // Left out when empty, so that the rule falls back to its default tolerance; a given "0" is a
    // different case that allows no difference.
    if (!c.tolerance.empty()) area.emplace_back("ControlArea.pTolerance", c.tolerance);
    put(ds, "ControlArea", "ca", area);
    // Without these objects the nodes are ordinary ones, and no equivalent counts as sitting at
    // the boundary.
    if (c.boundary_points) {
        put(ds, "BoundaryPoint", "bp1", {{"BoundaryPoint.ConnectivityNode", "cn1"}});
        put(ds, "BoundaryPoint", "bp2", {{"BoundaryPoint.ConnectivityNode", "#cn2"}});
    }
    for (std::string i : {"1", "2"}) {
        put(ds, "ACLineSegment", "line" + i);
        const std::string& p = i == "1" ? c.p1 : c.p2;
        // An empty text gives an equivalent with no power at all, which is unknown and not a power
        // of 0.
        put(ds, "EquivalentInjection", "ei" + i, p.empty() ? Fields{} : Fields{{"EquivalentInjection.p", p}});
        put(ds, "Terminal", "l" + i,
            {{"Terminal.ConnectivityNode", "cn" + i}, {"Terminal.ConductingEquipment", "line" + i}});
        put(ds, "Terminal", "t" + i,
            {{"Terminal.ConnectivityNode", "cn" + i}, {"Terminal.ConductingEquipment", "ei" + i}});
        // Names either the equivalent's own terminal or the line's end at the same node. The
        // choice changes the meaning of the flow direction, because the two terminals belong to
        // equipment on opposite sides of the node.
        const std::string tie_terminal = (c.on_injections ? "t" : "#l") + i;
        Fields flow = {{"TieFlow.ControlArea", i == "1" ? "ca" : "#ca"}, {"TieFlow.Terminal", tie_terminal}};
        if (!c.flow_in.empty()) flow.emplace_back("TieFlow.positiveFlowIn", c.flow_in);
        put(ds, "TieFlow", "tf" + i, flow);
    }
    // A second tie flow on the same line end: the equivalents at its node count once.
    put(ds, "TieFlow", "tf3",
        {{"TieFlow.ControlArea", "ca"},
         {"TieFlow.Terminal", c.on_injections ? "t1" : "l1"},
         {"TieFlow.positiveFlowIn", c.flow_in.empty() ? "true" : c.flow_in}});
    // An equivalent away from the boundary nodes that no tie flow reaches. If it were added, the
    // sum of 100 would become 107 and the cases that expect agreement would fail.
    put(ds, "EquivalentInjection", "ei9", {{"EquivalentInjection.p", "7"}});
    put(ds, "Terminal", "t9", {{"Terminal.ConnectivityNode", "cn9"}, {"Terminal.ConductingEquipment", "ei9"}});
    // The neighbour's line and equivalent also lie at cn1, so that node now holds ei1 with 60 and
    // nbei with -60. Nothing at the node tells which equivalent stands for which side, so the case
    // expects no judgement even for a net interchange of 999.
    if (c.neighbour_area) {
        put(ds, "ControlArea", "nb",
            {{"ControlArea.type", "ControlAreaTypeKind.Interchange"}, {"ControlArea.netInterchange", "100"}});
        put(ds, "ACLineSegment", "nbline");
        put(ds, "EquivalentInjection", "nbei", {{"EquivalentInjection.p", "-60"}});
        put(ds, "Terminal", "nbl", {{"Terminal.ConnectivityNode", "cn1"}, {"Terminal.ConductingEquipment", "nbline"}});
        put(ds, "Terminal", "nbt", {{"Terminal.ConnectivityNode", "cn1"}, {"Terminal.ConductingEquipment", "nbei"}});
        put(ds, "TieFlow", "nbtf",
            {{"TieFlow.ControlArea", "nb"}, {"TieFlow.Terminal", "nbl"}, {"TieFlow.positiveFlowIn", "true"}});
    }
    return ds;
}

// The powers 60 and 40 add up to 100, and orientation decides the sign. Line ends with
// positiveFlowIn true give -100. Setting it to false, or naming the equivalents' own terminals,
// turns that into 100, and doing both gives -100 again. The tolerance is applied to the
// difference: with 1 allowed, -100.5 is off by 0.5 and passes, while -98 is off by 2 and is
// reported.
TEST(SshNotSolvedRules, NetInterchange) {
    // The equivalents take 100 from the boundary nodes: the area exports 100 through its lines,
    // which ControlArea.netInterchange (import positive) states as -100.
    const std::vector<InterchangeCase> cases = {
        {.label = "export at the line ends", .net = "-100", .tolerance = "0"},
        {.label = "the export stated as an import",
         .net = "100",
         .tolerance = "10",
         .messages = {"netInterchange= 100. Sum of the EquivalentInjections= -100."}},
        {.label = "tie flows counting flow into the line as flow out of the area", .net = "100", .flow_in = "false"},
        {.label = "tie flows on the equivalents' own terminals", .net = "100", .on_injections = true},
        {.label = "the same, against the flow", .net = "-100", .flow_in = "false", .on_injections = true},
        {.label = "within the default tolerance", .net = "-100.05"},
        {.label = "beyond the default tolerance",
         .net = "-100.5",
         .messages = {"netInterchange= -100.5. Sum of the EquivalentInjections= -100."}},
        {.label = "within the area's tolerance", .net = "-100.5", .tolerance = "1"},
        {.label = "beyond the area's tolerance",
         .net = "-98",
         .tolerance = "1",
         .messages = {"netInterchange= -98. Sum of the EquivalentInjections= -100."}},
        {.label = "a sum of decimals, no tolerance", .net = "-0.3", .tolerance = "0", .p1 = "0.1", .p2 = "0.2"},
        {.label = "a sum of decimals that differs",
         .net = "-0.3",
         .tolerance = "0",
         .p1 = "0.1",
         .p2 = "0.21",
         .messages = {"netInterchange= -0.3. Sum of the EquivalentInjections= -0.31."}},
        {.label = "a negative tolerance is not one",
         .net = "-101",
         .tolerance = "-5",
         .messages = {"netInterchange= -101. Sum of the EquivalentInjections= -100."}},
        {.label = "both sides' models at one node: the equivalents' side is unknown",
         .net = "999",
         .neighbour_area = true},
        {.label = "no orientation given", .net = "999", .flow_in = ""},
        {.label = "an equivalent's power not given", .net = "999", .p2 = ""},
        {.label = "no net interchange to compare", .net = "0"},
        // No tie flow reaches an equivalent at a boundary point: nothing to add, not judged.
        {.label = "no boundary point: no tie flow resolves", .net = "100", .boundary_points = false},
        {.label = "the same with tie flows on the equivalents' own terminals",
         .net = "100",
         .on_injections = true,
         .boundary_points = false},
    };
    // Used by the table rows and by the row that spells out the full finding.
    constexpr std::string_view kRule = "sshn301:ControlArea-netInterchangeCalculation";
    // Some rows rest on rounding: 0.1 and 0.2 add to slightly more than 0.3 in binary floating
    // point, yet with a tolerance of 0 the case expects agreement with -0.3. An exact comparison
    // of the doubles would report it. The row with 0.21 shows that a true difference of 0.01 is
    // still found.
    std::vector<RuleCase> rows;
    // By reference, because the fixture holds on to the case; the table lives until the rows have
    // run.
    for (const InterchangeCase& c : cases) {
        std::vector<Finding> findings;
        for (const std::string& ending : c.messages) {
            findings.push_back({.object_id = "ca",
                                .message = "The sum of the EquivalentInjections which are connected to the "
                                           "BoundaryPoint-s differs from the ControlArea.netInterchange. ControlArea." +
                                           ending});
        }
        rows.push_back({.name = c.label,
                        .fixture = [&c](pelmost::CimDataset& ds) { ds = interchange_case(c); },
                        .runs = {{.check = ssh_ns, .findings = std::move(findings), .rule_id = kRule}}});
    }
    // The other rows compare the object and the message; this one gives the remaining texts too.
    // With the defaults the sum is -100 against a stated 100, and no tolerance is given.
    rows.push_back(
        {.name = "the texts of the finding",
         .fixture = [](pelmost::CimDataset& ds) { ds = interchange_case({.net = "100"}); },
         .runs = {{.check = ssh_ns,
                   .findings = {rule_cases::whole(
                       {"ca", std::string(kRule), "ControlArea", "ControlArea.netInterchange",
                        "The sum of the EquivalentInjections which are connected to the BoundaryPoint-s "
                        "differs from the ControlArea.netInterchange. ControlArea.netInterchange= 100. Sum of "
                        "the EquivalentInjections= -100.",
                        "sh:Violation", "C:301:SSH:ControlArea:netInterchangeCalculation", ""})},
                   .rule_id = kRule}}});
    rule_cases::expect_cases(rows);
}

// Whether status and target belong in the data depends on the capability flag: true asks for both,
// false allows neither.
TEST(SshNotSolvedRules, EquivalentInjectionRegulation) {
    const std::string required =
        "EquivalentInjection.regulationStatus and regulationTarget are required when regulationCapability is true.";
    const std::string forbidden =
        "EquivalentInjection.regulationStatus and regulationTarget should not be exchanged when regulationCapability "
        "is false.";
    // With the capability true, a status without a target is already reported. With it false, one
    // of the two is enough for a finding, whether it is the target of 5 or the status. With the
    // flag unknown the same target passes, so a missing flag is not read as false.
    run_cases(
        "EquivalentInjection", "sshn456:EquivalentInjection-regulation",
        {{{{"EquivalentInjection.regulationCapability", "true"},
           {"EquivalentInjection.regulationStatus", "true"},
           {"EquivalentInjection.regulationTarget", "10"}},
          {}},
         {{{"EquivalentInjection.regulationCapability", "true"}, {"EquivalentInjection.regulationStatus", "true"}},
          {required}},
         {{}, {}},
         // Capability unknown (not in the data): nothing to test.
         {{{"EquivalentInjection.regulationTarget", "5"}}, {}},
         {{{"EquivalentInjection.regulationCapability", "false"}, {"EquivalentInjection.regulationTarget", "5"}},
          {forbidden}},
         {{{"EquivalentInjection.regulationCapability", "false"}, {"EquivalentInjection.regulationStatus", "true"}},
          {forbidden}}},
        ssh_ns);
}

// Active power is compared with the limits of the machine's generating unit, reactive power with
// the machine's own limits. Both are negated first.
TEST(SshNotSolvedRules, MachinePowerLimits) {
    // A machine's active power, the class of its unit and the message this should lead to.
    struct Power {
        std::string_view p;  // "" = unknown: nothing to test
        std::string_view unit_class;
        std::string message;  // "" = no finding
    };
    std::vector<RuleCase> cases;
    // The unit allows 10 to 100. A p of -50 becomes 50 and passes, and -150 becomes 150 and is
    // reported. The same -150 under a ThermalGeneratingUnit is not, so the class of the unit
    // matters here as it does in the slack rule.
    for (const Power& c :
         {Power{"-50", "GeneratingUnit", ""},
          Power{"-150", "GeneratingUnit",
                "Negated active power (150) is outside of the range [Min:10, Max:100] of associated GeneratingUnit."},
          Power{"", "GeneratingUnit", ""}, Power{"-150", "ThermalGeneratingUnit", ""}}) {
        cases.push_back({.name = "p " + std::string(c.p) + " of a " + std::string(c.unit_class),
                         .fixture =
                             [c](pelmost::CimDataset& ds) {
                                 // The limits are the same for both unit classes, so the class is
                                 // the one difference between the two rows with -150.
                                 put(ds, c.unit_class, "gu",
                                     {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}});
                                 // The row without a power also writes its reference as "#gu",
                                 // while the others use "gu".
                                 if (c.p.empty())
                                     put(ds, "SynchronousMachine", "sm", {{"RotatingMachine.GeneratingUnit", "#gu"}});
                                 else
                                     put(ds, "SynchronousMachine", "sm",
                                         {{"RotatingMachine.GeneratingUnit", "gu"}, {"RotatingMachine.p", c.p}});
                             },
                         .runs = {{.check = ssh_ns,
                                   .findings = c.message.empty() ? std::vector<Finding>{}
                                                                 : rule_cases::findings_saying({c.message}),
                                   .rule_id = "sshn456:RotatingMachine.p-limits"}}});
    }
    rule_cases::expect_cases(cases);
    const std::string q_message =
        "Negated reactive power (-40) is outside of the range [Min:-30, Max:50] (no ReactiveCapabilityCurve).";
    // 40 becomes -40, below -30, and is reported. Out of service, or with a reactive capability
    // curve named, the same values give nothing: merely naming curve "c" hands the machine over to
    // the curve, although no points of it are put. With maxQ 50 alone, -100 becomes 100 and is too
    // high, and the unknown minimum is printed as 0. Without limits, or without a q, there is
    // nothing to compare.
    run_cases("SynchronousMachine", "sshn456:RotatingMachine.q-limits",
              {{{{"Equipment.inService", "true"},
                 {"RotatingMachine.q", "40"},
                 {"SynchronousMachine.minQ", "-30"},
                 {"SynchronousMachine.maxQ", "50"}},
                {q_message}},
               {{{"Equipment.inService", "false"},
                 {"RotatingMachine.q", "40"},
                 {"SynchronousMachine.minQ", "-30"},
                 {"SynchronousMachine.maxQ", "50"}},
                {}},
               {{{"Equipment.inService", "true"},
                 {"RotatingMachine.q", "40"},
                 {"SynchronousMachine.minQ", "-30"},
                 {"SynchronousMachine.maxQ", "50"},
                 {"SynchronousMachine.InitialReactiveCapabilityCurve", "c"}},
                {}},
               // Limits the data does not give: none, or only one side.
               {{{"Equipment.inService", "true"}, {"RotatingMachine.q", "40"}}, {}},
               {{{"Equipment.inService", "true"}, {"RotatingMachine.q", "-100"}, {"SynchronousMachine.maxQ", "50"}},
                {"Negated reactive power (100) is outside of the range [Min:0, Max:50] (no ReactiveCapabilityCurve)."}},
               {{{"Equipment.inService", "true"}, {"SynchronousMachine.minQ", "10"}}, {}}},
              ssh_ns);
}

}  // namespace
}  // namespace dravelin::rules_test
