// The steady-state-hypothesis rule modules, plain and not-solved.
#include <string>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules_other/rules_fixture.hpp"

namespace dravelin::rules_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Violations ssh(const pelmost::CimDataset& ds) { return rules::ssh::validate(ds); }
Violations ssh_ns(const pelmost::CimDataset& ds) { return rules::ssh_not_solved_mas::validate(ds); }

// One object of one class, its findings under one rule id.
struct Case {
    Fields fields;
    std::vector<std::string> messages = {};  // the expected findings' messages, in order
};

// Each case as a row of the shared runner: the one object, and its findings of the rule, each on
// "obj" with an empty description.
void run_cases(std::string_view class_name, std::string_view rule_id, const std::vector<Case>& cases,
               Violations (*module)(const pelmost::CimDataset&)) {
    std::vector<rule_cases::RuleCase> rows;
    for (const Case& c : cases) {
        std::vector<rule_cases::Finding> findings;
        for (const std::string& message : c.messages) {
            findings.push_back({.object_id = "obj", .message = message, .description = ""});
        }
        rows.push_back({.name = name_of_fields(std::string(class_name) + ":", c.fields),
                        .fixture = [class_name, &fields = c.fields](
                                       pelmost::CimDataset& ds) { put(ds, class_name, "obj", fields); },
                        .runs = {{.check = module, .findings = std::move(findings), .rule_id = rule_id}}});
    }
    rule_cases::expect_cases(rows);
}

TEST(SshRules, EnergySources) {
    const std::string consumer = "EnergySource that is a consumer (activePower > 0).";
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
    run_cases("EnergySource", "ssh456:EnergySource-EnergySourcePQ",
              {{{{"EnergySource.voltageMagnitude", "1.02"}}, {voltage}},
               {{{"EnergySource.voltageMagnitude", "0"}, {"EnergySource.voltageAngle", "-0"}}, {}},
               {{}, {}}},
              ssh);
    pelmost::CimDataset ds;
    put(ds, "EnergySource", "es", {{"EnergySource.activePower", "5"}, {"EnergySource.voltageAngle", "0.1"}});
    Violations vs = ssh(ds);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0].severity, "sh:Warning");
    EXPECT_EQ(vs[1], (Violation{"es", "ssh456:EnergySource-EnergySourcePQ", "EnergySource", "EnergySource.voltageAngle",
                                voltage, "sh:Warning", "C:456:SSH:EnergySource:EnergySourcePQ", ""}));
}

TEST(SshRules, TargetDeadbandApplicability) {
    const std::string m =
        "Either RegulatingControl.targetDeadband is provided for a continuous control or it is not provided for a "
        "discrete control.";
    const std::vector<Case> cases = {
        {{{"RegulatingControl.discrete", "true"}, {"RegulatingControl.targetDeadband", "0.5"}}, {}},
        {{{"RegulatingControl.discrete", "true"}}, {m}},
        {{{"RegulatingControl.discrete", "true"}, {"RegulatingControl.targetDeadband", "0"}}, {m}},
        {{{"RegulatingControl.discrete", "false"}, {"RegulatingControl.targetDeadband", "0.5"}}, {m}},
        {{{"RegulatingControl.targetDeadband", "0.5"}}, {m}},
        {{{"RegulatingControl.discrete", "false"}}, {}},
    };
    run_cases("RegulatingControl", "sshu:RegulatingControl.targetDeadband-applicability", cases, ssh);
    run_cases("TapChangerControl", "sshu:RegulatingControl.targetDeadband-applicability", cases, ssh);
    pelmost::CimDataset ds;
    put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.discrete", "true"}});
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.discrete", "true"}});
    Violations vs = ssh(ds);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[0].class_, "RegulatingControl");
    EXPECT_EQ(vs[1].class_, "TapChangerControl");
    EXPECT_EQ(vs[1].property, "RegulatingControl.discrete");
}

TEST(SshRules, CsConverterAngleRanges) {
    const std::string max_alpha = "The maxAlpha value is greater than 18 for a rectifier.";
    const std::string min_alpha =
        "The minAlpha value is less than 10 or greater than CsConverter.maxAlpha for a rectifier.";
    const std::string max_gamma = "The maxGamma value is greater than 20 for an inverter.";
    const std::string min_gamma =
        "The minGamma value is less than 17 or greater than CsConverter.maxGamma for an inverter.";
    const std::string_view rect = "CsOperatingModeKind.rectifier";
    const std::string_view inv = "CsOperatingModeKind.inverter";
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
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        put(ds, "CsConverter", "obj", c.fields);
        Violations vs = ssh(ds);
        std::vector<std::string> angle;
        for (const Violation& v : vs) {
            if (v.rule_id.find("valueRangeTypical") != std::string::npos) angle.push_back(v.message);
        }
        EXPECT_EQ(angle, c.messages);
    }
}

TEST(SshRules, ConverterControlTargets) {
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
    run_cases("VsConverter", "sshu:VsConverter.pPccControl-targetValuepPccAndUdcDroopWithCompensation",
              {{{{"VsConverter.pPccControl", "VsPpccControlKind.pPccAndUdcDroopWithCompensation"},
                 {"ACDCConverter.targetPpcc", "10"},
                 {"ACDCConverter.targetUdc", "320"},
                 {"VsConverter.droop", "0.1"}},
                {"One or all among ACDCConverter.targetPpcc, ACDCConverter.targetUdc, VsConverter.droop and "
                 "VsConverter.droopCompensation are not provided for "
                 "VsPpccControlKind.pPccAndUdcDroopWithCompensation."}}},
              ssh);
    pelmost::CimDataset ds;  // both kinds lacking: step 5 findings precede step 6 findings
    put(ds, "VsConverter", "v1", {{"VsConverter.qPccControl", "VsQpccControlKind.pulseWidthModulation"}});
    put(ds, "VsConverter", "v2", {{"VsConverter.pPccControl", "VsPpccControlKind.phasePcc"}});
    Violations vs = ssh(ds);
    EXPECT_THAT(rule_ids_of(vs), ElementsAre("sshu:VsConverter.pPccControl-targetValuephasePcc",
                                             "sshu:VsConverter.qPccControl-targetValuepulseWidthModulation"));
    EXPECT_EQ(vs[0].name, "C:301:SSH:VsPpccControlKind.phasePcc:targetValuephasePcc");
    EXPECT_EQ(vs[1].property, "VsConverter.qPccControl");
}

TEST(SshRules, OperatingModeAgainstMachineType) {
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

TEST(SshRules, SingleActivePowerSlack) {
    auto build = [](std::string_view second_pf, std::string_view second_class) {
        pelmost::CimDataset ds;
        put(ds, "GeneratingUnit", "G1", {{"GeneratingUnit.normalPF", "0.5"}});
        if (second_pf.empty())
            put(ds, second_class, "G2");
        else
            put(ds, second_class, "G2", {{"GeneratingUnit.normalPF", second_pf}});
        put(ds, "ControlAreaGeneratingUnit", "c1",
            {{"ControlAreaGeneratingUnit.ControlArea", "CA1"}, {"ControlAreaGeneratingUnit.GeneratingUnit", "G1"}});
        put(ds, "ControlAreaGeneratingUnit", "c2",
            {{"ControlAreaGeneratingUnit.ControlArea", "#CA1"}, {"ControlAreaGeneratingUnit.GeneratingUnit", "##G2"}});
        return ds;
    };
    constexpr std::string_view kRule = "sshn456:GeneratingUnit-singleActivePowerSlack";
    Violations vs = only(ssh(build("0.3", "GeneratingUnit")), kRule);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0], (Violation{"CA1", std::string(kRule), "ControlArea", "rdf:type",
                                "Multiple generating units (G1, G2) in ControlArea CA1 have non-zero normalPF.",
                                "sh:Violation", "C:456:SSH:NA:singleActivePowerSlack", ""}));
    EXPECT_THAT(only(ssh(build("0", "GeneratingUnit")), kRule), IsEmpty());
    EXPECT_THAT(only(ssh(build("", "GeneratingUnit")), kRule), IsEmpty());
    EXPECT_THAT(only(ssh(build("-1", "GeneratingUnit")), kRule), IsEmpty());
    EXPECT_THAT(only(ssh(build("0.3", "ThermalGeneratingUnit")), kRule), IsEmpty());
}

TEST(SshRules, InjectionLimits) {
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
    run_cases("EquivalentInjection", "sshn456:EquivalentInjection.q-limits",
              {{{{"Equipment.inService", "true"},
                 {"EquivalentInjection.q", "5"},
                 {"EquivalentInjection.minQ", "-1"},
                 {"EquivalentInjection.maxQ", "1"}},
                {"Negated reactive power (-5) is outside of the range [Min:-1, Max:1]."}}},
              ssh);
}

TEST(SshRules, CapabilityCurveLimits) {
    pelmost::CimDataset ds;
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
    put(ds, "SynchronousMachine", "sm",
        {{"Equipment.inService", "true"},
         {"SynchronousMachine.InitialReactiveCapabilityCurve", "curve"},
         {"RotatingMachine.q", "-70"}});
    put(ds, "SynchronousMachine", "other",
        {{"Equipment.inService", "true"},
         {"SynchronousMachine.InitialReactiveCapabilityCurve", "none"},
         {"RotatingMachine.q", "-700"}});
    Violations vs = ssh(ds);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0],
              (Violation{"sm", "sshn456:RotatingMachine-pAndQcapabilityCurveQ", "SynchronousMachine",
                         "RotatingMachine.q", "Negated reactive power (70) is outside of curve y-range [-50, 60].",
                         "sh:Violation", "C:456:SSH:RotatingMachine:pAndQcapabilityCurve", ""}));
}

TEST(SshRules, VoltageTargetPositive) {
    const std::string m =
        "RegulatingControl.targetValue shall be positive value in cases where the RegulatingControl.mode is set to "
        "voltage.";
    const std::string_view voltage = "RegulatingControlModeKind.voltage";
    run_cases("RegulatingControl", "sshn456:RegulatingControl.targetValue-value",
              {{{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "0"}}, {m}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "-1"}}, {m}},
               {{{"RegulatingControl.mode", voltage}}, {m}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "110"}}, {}},
               {{{"RegulatingControl.mode", voltage}, {"RegulatingControl.targetValue", "NaN"}}, {}}},
              ssh);
    run_cases("TapChangerControl", "sshn456:RegulatingControl.targetValue-value",
              {{{{"RegulatingControl.mode", voltage}}, {}}}, ssh);
}

TEST(SshNotSolvedRules, RunsTheSixNamedChecksAgain) {
    pelmost::CimDataset ds;
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
    EXPECT_THAT(rule_ids_of(ssh_ns(ds)), ElementsAre("sshn456:RegulatingControl.targetValue-value"));
    put(ds, "SynchronousMachine", "sm",
        {{"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.motor"},
         {"SynchronousMachine.type", "SynchronousMachineKind.generator"}});
    EXPECT_THAT(rule_ids_of(ssh_ns(ds)), ElementsAre("sshn456:SynchronousMachine.operatingMode-matchType",
                                                     "sshn456:RegulatingControl.targetValue-value"));
}

TEST(SshNotSolvedRules, ShuntCompensatorSections) {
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
    for (auto [sections, reported] : std::vector<std::pair<std::string, std::string>>{
             {"2", ""}, {"2.5", "2.5"}, {"4", "4"}, {"", ""}}) {  // unknown sections: nothing to test
        pelmost::CimDataset ds;
        for (std::string n : {"1", "2", "3"}) {
            put(ds, "NonlinearShuntCompensatorPoint", "p" + n,
                {{"NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "#sc"},
                 {"NonlinearShuntCompensatorPoint.sectionNumber", n}});
        }
        put(ds, "NonlinearShuntCompensatorPoint", "p_no_number",
            {{"NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "sc"}});
        if (sections.empty())
            put(ds, "NonlinearShuntCompensator", "sc");
        else
            put(ds, "NonlinearShuntCompensator", "sc", {{"ShuntCompensator.sections", sections}});
        Violations vs = only(ssh_ns(ds), "sshn301:ShuntCompensator.sections-valueNonLinear");
        if (reported.empty()) {
            EXPECT_THAT(vs, IsEmpty()) << sections;
        } else {
            ASSERT_EQ(vs.size(), 1u) << sections;
            EXPECT_EQ(vs[0].message, "The value (" + reported +
                                         ") does not equal one of the NonlinearShuntCompenstorPoint.sectionNumber.");
        }
    }
    // A compensator none of whose points the data holds: its section numbers are unknown.
    pelmost::CimDataset alone;
    put(alone, "NonlinearShuntCompensator", "sc", {{"ShuntCompensator.sections", "4"}});
    EXPECT_THAT(only(ssh_ns(alone), "sshn301:ShuntCompensator.sections-valueNonLinear"), IsEmpty());
}

TEST(SshNotSolvedRules, WholeSectionsAndStepsUnderDiscreteControls) {
    for (auto [discrete, enabled, control_class, expected] :
         std::vector<std::tuple<std::string, std::string, std::string, std::size_t>>{
             {"true", "true", "RegulatingControl", 1},
             {"true", "false", "RegulatingControl", 0},
             {"false", "true", "RegulatingControl", 0},
             {"true", "true", "TapChangerControl", 0}}) {
        pelmost::CimDataset ds;
        put(ds, control_class, "rc",
            {{"RegulatingControl.discrete", discrete}, {"RegulatingControl.enabled", enabled}});
        put(ds, "LinearShuntCompensator", "sc",
            {{"ShuntCompensator.sections", "1.5"},
             {"ShuntCompensator.maximumSections", "3"},
             {"RegulatingCondEq.RegulatingControl", "#rc"}});
        EXPECT_EQ(only(ssh_ns(ds), "sshn456:ShuntCompensator.sections-value").size(), expected)
            << discrete << enabled << control_class;
    }
    for (auto [discrete, enabled, step, expected] :
         std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>>{
             {"true", "true", "2.5", {"sshn301:TapChanger.step-valueType", "sshn456:TapChanger.step-value"}},
             {"true", "false", "2.5", {"sshn301:TapChanger.step-valueType"}},
             {"false", "true", "2.5", {}},
             {"true", "true", "2", {}},
             {"true", "true", "NaN", {"sshn301:TapChanger.step-valueType", "sshn456:TapChanger.step-value"}}}) {
        pelmost::CimDataset ds;
        put(ds, "TapChangerControl", "tcc",
            {{"RegulatingControl.discrete", discrete}, {"RegulatingControl.enabled", enabled}});
        put(ds, "PhaseTapChangerTabular", "tc", {{"TapChanger.step", step}, {"TapChanger.TapChangerControl", "tcc"}});
        Violations vs = ssh_ns(ds);
        std::vector<std::string> got;
        for (const Violation& v : vs) {
            if (v.rule_id.find("TapChanger.step") != std::string::npos) {
                got.push_back(v.rule_id);
                EXPECT_EQ(v.class_, "PhaseTapChangerTabular");
            }
        }
        EXPECT_EQ(got, expected) << discrete << enabled << step;
    }
}

TEST(SshNotSolvedRules, PowerFactorLimits) {
    const std::string m =
        "Both minAllowedTargetValue and maxAllowedTargetValue are not provided for RegulatingControl in mode "
        "powerFactor.";
    const std::string_view pf = "RegulatingControlModeKind.powerFactor";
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

TEST(SshNotSolvedRules, TargetAngleApplicability) {
    struct AngleCase {
        std::string mode;
        std::string equipment_class;
        std::string discrete;  // "" = no control at the terminal
        bool pcc_present;
        bool reported;
    };
    const std::vector<AngleCase> cases = {
        {"CsOperatingModeKind.rectifier", "PowerTransformer", "false", true, false},
        {"CsOperatingModeKind.rectifier", "PowerTransformer", "true", true, true},
        {"CsOperatingModeKind.rectifier", "PowerTransformer", "", true, true},
        {"CsOperatingModeKind.rectifier", "PowerTransformer", "false", false, true},
        {"CsOperatingModeKind.rectifier", "ACLineSegment", "false", true, true},
        {"CsOperatingModeKind.inverter", "PowerTransformer", "false", true, true},
    };
    for (const AngleCase& c : cases) {
        pelmost::CimDataset ds;
        put(ds, c.equipment_class, "eq");
        put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "eq"}});
        if (!c.discrete.empty()) {
            put(ds, "RegulatingControl", "rc",
                {{"RegulatingControl.Terminal", "#t"}, {"RegulatingControl.discrete", c.discrete}});
        }
        if (c.pcc_present) {
            put(ds, "CsConverter", "cs",
                {{"CsConverter.operatingMode", c.mode},
                 {"CsConverter.targetAlpha", "15"},
                 {"ACDCConverter.PccTerminal", "t"}});
        } else {
            put(ds, "CsConverter", "cs", {{"CsConverter.operatingMode", c.mode}, {"CsConverter.targetAlpha", "15"}});
        }
        Violations vs = only(ssh_ns(ds), "sshn301:CsConverter.targetAlpha-applicability");
        EXPECT_EQ(vs.size(), c.reported ? 1u : 0u) << c.mode << " " << c.equipment_class << " " << c.discrete;
    }
    pelmost::CimDataset ds;  // the tap changer control, met later, decides for a shared terminal
    put(ds, "PowerTransformer", "eq");
    put(ds, "Terminal", "t", {{"Terminal.ConductingEquipment", "eq"}});
    put(ds, "RegulatingControl", "rc", {{"RegulatingControl.Terminal", "t"}, {"RegulatingControl.discrete", "false"}});
    put(ds, "TapChangerControl", "tcc", {{"RegulatingControl.Terminal", "t"}, {"RegulatingControl.discrete", "true"}});
    put(ds, "CsConverter", "cs",
        {{"CsConverter.operatingMode", "CsOperatingModeKind.inverter"},
         {"CsConverter.targetAlpha", "15"},
         {"CsConverter.targetGamma", "20"},
         {"ACDCConverter.PccTerminal", "t"}});
    Violations vs = ssh_ns(ds);
    EXPECT_THAT(rule_ids_of(vs), ElementsAre("sshn301:CsConverter.targetAlpha-applicability",
                                             "sshn301:CsConverter.targetGamma-applicability"));
    EXPECT_EQ(vs[1].message,
              "CsConverter.targetGamma is provided for a rectifier or discrete tap changer control is used or "
              "RegulatingControl is not provided.");
    // Without the equipment file that describes the converter, where it connects is unknown; an
    // equipment file that describes it without a terminal says it has none.
    const Build angle = [](pelmost::CimDataset& ds) {
        put(ds, "CsConverter", "cs",
            {{"CsConverter.operatingMode", "CsOperatingModeKind.rectifier"}, {"CsConverter.targetAlpha", "15"}});
    };
    const Build converter = [](pelmost::CimDataset& ds) { put(ds, "CsConverter", "cs"); };
    EXPECT_THAT(ids_of(ssh_ns(call_of({{"SSH", angle}})), "sshn301:CsConverter.targetAlpha-applicability"), IsEmpty());
    EXPECT_THAT(
        ids_of(ssh_ns(call_of({{"EQ", converter}, {"SSH", angle}})), "sshn301:CsConverter.targetAlpha-applicability"),
        ElementsAre("cs"));
}

// One interchange area "ca" with two boundary nodes cn1 and cn2: its line ends l1 and l2 reach
// them, the neighbours' equivalents ei1 and ei2 sit there (ei9 elsewhere), and a tie flow names
// each line end, or each equivalent's own terminal.
struct InterchangeCase {
    std::string label = {};
    std::string net = {};
    std::string tolerance = {};              // ControlArea.pTolerance; empty: not given
    std::string flow_in = "true";            // TieFlow.positiveFlowIn of every tie flow; empty: not given
    bool on_injections = false;              // the tie flows name the equivalents' own terminals
    bool neighbour_area = false;             // the other side's area and its tie flows in the same data
    bool boundary_points = true;             // the boundary points at cn1 and cn2 in the data
    std::string p1 = "60", p2 = "40";        // EquivalentInjection.p; empty: not given
    std::vector<std::string> messages = {};  // the findings' "netInterchange= ..." endings
};

pelmost::CimDataset interchange_case(const InterchangeCase& c) {
    pelmost::CimDataset ds;
    Fields area = {{"ControlArea.type", "ControlAreaTypeKind.Interchange"}, {"ControlArea.netInterchange", c.net}};
    if (!c.tolerance.empty()) area.emplace_back("ControlArea.pTolerance", c.tolerance);
    put(ds, "ControlArea", "ca", area);
    if (c.boundary_points) {
        put(ds, "BoundaryPoint", "bp1", {{"BoundaryPoint.ConnectivityNode", "cn1"}});
        put(ds, "BoundaryPoint", "bp2", {{"BoundaryPoint.ConnectivityNode", "#cn2"}});
    }
    for (std::string i : {"1", "2"}) {
        put(ds, "ACLineSegment", "line" + i);
        const std::string& p = i == "1" ? c.p1 : c.p2;
        put(ds, "EquivalentInjection", "ei" + i, p.empty() ? Fields{} : Fields{{"EquivalentInjection.p", p}});
        put(ds, "Terminal", "l" + i,
            {{"Terminal.ConnectivityNode", "cn" + i}, {"Terminal.ConductingEquipment", "line" + i}});
        put(ds, "Terminal", "t" + i,
            {{"Terminal.ConnectivityNode", "cn" + i}, {"Terminal.ConductingEquipment", "ei" + i}});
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
    put(ds, "EquivalentInjection", "ei9", {{"EquivalentInjection.p", "7"}});
    put(ds, "Terminal", "t9", {{"Terminal.ConnectivityNode", "cn9"}, {"Terminal.ConductingEquipment", "ei9"}});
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
    constexpr std::string_view kRule = "sshn301:ControlArea-netInterchangeCalculation";
    for (const InterchangeCase& c : cases) {
        const Violations vs = only(ssh_ns(interchange_case(c)), kRule);
        std::vector<std::string> endings;
        for (const Violation& v : vs) {
            EXPECT_EQ(v.object_id, "ca") << c.label;
            const std::size_t at = v.message.find("netInterchange= ");
            endings.push_back(at == std::string::npos ? v.message : v.message.substr(at));
        }
        EXPECT_EQ(endings, c.messages) << c.label;
    }
    const Violations vs = only(ssh_ns(interchange_case({.net = "100"})), kRule);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0], (Violation{"ca", std::string(kRule), "ControlArea", "ControlArea.netInterchange",
                                "The sum of the EquivalentInjections which are connected to the BoundaryPoint-s "
                                "differs from the ControlArea.netInterchange. ControlArea.netInterchange= 100. Sum of "
                                "the EquivalentInjections= -100.",
                                "sh:Violation", "C:301:SSH:ControlArea:netInterchangeCalculation", ""}));
}

TEST(SshNotSolvedRules, EquivalentInjectionRegulation) {
    const std::string required =
        "EquivalentInjection.regulationStatus and regulationTarget are required when regulationCapability is true.";
    const std::string forbidden =
        "EquivalentInjection.regulationStatus and regulationTarget should not be exchanged when regulationCapability "
        "is false.";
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

TEST(SshNotSolvedRules, MachinePowerLimits) {
    for (auto [p, unit_class, expected] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"-50", "GeneratingUnit", ""},
             {"-150", "GeneratingUnit",
              "Negated active power (150) is outside of the range [Min:10, Max:100] of associated GeneratingUnit."},
             {"", "GeneratingUnit", ""},  // unknown power: nothing to test
             {"-150", "ThermalGeneratingUnit", ""}}) {
        pelmost::CimDataset ds;
        put(ds, unit_class, "gu", {{"GeneratingUnit.minOperatingP", "10"}, {"GeneratingUnit.maxOperatingP", "100"}});
        if (p.empty())
            put(ds, "SynchronousMachine", "sm", {{"RotatingMachine.GeneratingUnit", "#gu"}});
        else
            put(ds, "SynchronousMachine", "sm", {{"RotatingMachine.GeneratingUnit", "gu"}, {"RotatingMachine.p", p}});
        Violations vs = only(ssh_ns(ds), "sshn456:RotatingMachine.p-limits");
        EXPECT_EQ(messages_of(vs), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    }
    const std::string q_message =
        "Negated reactive power (-40) is outside of the range [Min:-30, Max:50] (no ReactiveCapabilityCurve).";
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
