// The dynamics rule module.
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

Violations dy(const pelmost::CimDataset& ds) { return rules::dynamics::validate(ds); }

std::vector<std::string> rules_of_one(std::string_view class_name, const Fields& fields) {
    pelmost::CimDataset ds;
    put(ds, class_name, "obj", fields);
    return rule_ids_of(dy(ds));
}

TEST(DynamicsRules, TimeConstantReactanceModelTypes) {
    const std::string_view sub = "SynchronousMachineModelKind.subtransient";
    const std::string_view simp = "SynchronousMachineModelKind.subtransientSimplified";
    const std::string_view round = "RotorKind.roundRotor";
    const std::string_view salient = "RotorKind.salientPole";
    const Fields all_six = {{"SynchronousMachineTimeConstantReactance.modelType", sub},
                            {"SynchronousMachineTimeConstantReactance.rotorType", round},
                            {"SynchronousMachineDetailed.saturationFactorQAxis", "0.1"},
                            {"SynchronousMachineDetailed.saturationFactor120QAxis", "0.3"},
                            {"RotatingMachineDynamics.saturationFactor", "0.1"},
                            {"RotatingMachineDynamics.saturationFactor120", "0.3"},
                            {"SynchronousMachineTimeConstantReactance.xQuadTrans", "0.5"},
                            {"SynchronousMachineTimeConstantReactance.tpqo", "0.4"}};
    EXPECT_THAT(rules_of_one("SynchronousMachineTimeConstantReactance", all_six), IsEmpty());
    Fields no_tpqo(all_six.begin(), all_six.end() - 1);
    EXPECT_THAT(rules_of_one("SynchronousMachineTimeConstantReactance", no_tpqo),
                ElementsAre("dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor"));
    Fields nan_saturation = all_six;
    nan_saturation[4].second = "NaN";
    EXPECT_THAT(rules_of_one("SynchronousMachineTimeConstantReactance", nan_saturation), IsEmpty());
    Fields zero_x = all_six;
    zero_x[6].second = "0";
    EXPECT_THAT(rules_of_one("SynchronousMachineTimeConstantReactance", zero_x),
                ElementsAre("dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor"));

    for (auto [model, rotor, extra, expected] :
         std::vector<std::tuple<std::string_view, std::string_view, Fields, std::vector<std::string>>>{
             {simp, round, {{"RotatingMachineDynamics.statorResistance", "0"}}, {}},
             {simp,
              round,
              {{"RotatingMachineDynamics.statorResistance", "0.002"}},
              {"dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotorSimplified"}},
             {simp,
              round,
              {{"RotatingMachineDynamics.statorResistance", "NaN"}},
              {"dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotorSimplified"}},
             {sub,
              salient,
              {{"SynchronousMachineDetailed.saturationFactorQAxis", "0"},
               {"SynchronousMachineDetailed.saturationFactor120QAxis", "0"}},
              {}},
             {sub,
              salient,
              {{"SynchronousMachineDetailed.saturationFactor120QAxis", "0.3"}},
              {"dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientSalientPole"}},
             {simp, salient, {{"RotatingMachineDynamics.statorResistance", "0.002"}}, {}}}) {
        Fields fields = {{"SynchronousMachineTimeConstantReactance.modelType", model},
                         {"SynchronousMachineTimeConstantReactance.rotorType", rotor}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        EXPECT_EQ(rules_of_one("SynchronousMachineTimeConstantReactance", fields), expected) << model << " " << rotor;
    }
}

TEST(DynamicsRules, ExciterParameters) {
    struct Case {
        std::string_view class_name;
        Fields fields;
        std::vector<std::string> rules;
    };
    const std::vector<Case> cases = {
        {"ExcAC8B", {}, {"dyu:ExcAC8B.kpr-valueRange"}},
        {"ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "0"}}, {"dyu:ExcAC8B.kpr-valueRange"}},
        {"ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "-1"}}, {"dyu:ExcAC8B.kpr-valueRange"}},
        {"ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "0.5"}}, {}},
        {"ExcAC8B", {{"ExcAC8B.kir", "2"}}, {}},
        {"ExcAC8B", {{"ExcAC8B.kir", "NaN"}}, {}},
        {"ExcIEEEAC7B",
         {{"ExcIEEEAC7B.kia", "0"}, {"ExcIEEEAC7B.kpa", "0"}, {"ExcIEEEAC7B.kir", "0"}, {"ExcIEEEAC7B.kpr", "0"}},
         {"dyu:ExcIEEEAC7B.kpa-valueRange", "dyu:ExcIEEEAC7B.kpr-valueRange"}},
        {"ExcIEEEAC7B", {{"ExcIEEEAC7B.kia", "1"}}, {"dyu:ExcIEEEAC7B.kpr-valueRange"}},
        {"ExcBBC", {}, {"dyu:ExcBBC.k-valueRange"}},
        {"ExcBBC", {{"ExcBBC.k", "0"}}, {"dyu:ExcBBC.k-valueRange"}},
        {"ExcBBC", {{"ExcBBC.k", "-3"}}, {}},
        {"ExcBBC", {{"ExcBBC.k", "NaN"}}, {}},
        {"ExcIEEEDC4B", {}, {}},
        {"ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0.1"}}, {"dyu:ExcIEEEDC4B.td-valueRange"}},
        {"ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0.1"}, {"ExcIEEEDC4B.td", "0.05"}}, {}},
        {"ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0"}, {"ExcIEEEDC4B.td", "-1"}}, {}},
        {"ExcSEXS", {{"ExcSEXS.tc", "0.2"}, {"ExcSEXS.kc", "0"}}, {"dyu:ExcSEXS.kc-valueRange"}},
        {"ExcSEXS", {{"ExcSEXS.kc", "0"}}, {}},
        {"Pss2ST",
         {{"Pss2ST.inputSignal1Type", "InputSignalKind.generatorElectricalPower"},
          {"Pss2ST.inputSignal2Type", "InputSignalKind.generatorElectricalPower"}},
         {"dyu:Pss2ST-inputSignals"}},
        {"Pss2ST", {{"Pss2ST.inputSignal1Type", "InputSignalKind.generatorElectricalPower"}}, {}},
        {"PssWECC",
         {{"PssWECC.inputSignal1Type", "InputSignalKind.rotorSpeed"},
          {"PssWECC.inputSignal2Type", "InputSignalKind.generatorElectricalPower"}},
         {}},
    };
    for (const Case& c : cases) {
        // The exciters have no machine association here, so the association rules stay silent.
        EXPECT_EQ(rules_of_one(c.class_name, c.fields), c.rules) << c.class_name;
    }
    pelmost::CimDataset ds;  // class order, not listing order
    put(ds, "ExcBBC", "b1");
    put(ds, "ExcBBC", "b2");
    put(ds, "ExcAC8B", "a");
    EXPECT_THAT(ids_of(dy(ds), "dyu:ExcBBC.k-valueRange"), ElementsAre("b1", "b2"));
    EXPECT_EQ(dy(ds)[0].object_id, "a");
    EXPECT_EQ(dy(ds)[0], (Violation{"a", "dyu:ExcAC8B.kpr-valueRange", "ExcAC8B", "ExcAC8B.kpr",
                                    "The value negative or zero when ExcAC8B.kir = 0.", "sh:Violation",
                                    "C:302:DY:ExcAC8B.kpr:valueRange", ""}));
}

// GovHydro4 objects carry an association so that only the gate-curve rules speak.
std::vector<std::pair<std::string, std::string>> gov_hydro4(const Fields& fields) {
    pelmost::CimDataset ds;
    Fields all = fields;
    all.emplace_back("TurbineGovernorDynamics.SynchronousMachineDynamics", "smd");
    put(ds, "GovHydro4", "g", all);
    std::vector<std::pair<std::string, std::string>> out;
    for (const Violation& v : dy(ds)) out.emplace_back(v.property, v.message);
    return out;
}

TEST(DynamicsRules, GovHydro4GateCurves) {
    using P = std::pair<std::string, std::string>;
    const std::string simple = "The value is not 0 when GovHydro4.model is simple.";
    const std::string francis = "The value is not 0 when GovHydro4.model is francisPelton.";
    auto rising = [](const std::string& prev) {
        return "The value is not greater than GovHydro4." + prev + " when GovHydro4.model is francisPelton or kaplan.";
    };
    const std::string last =
        "The value is either not greater than GovHydro4.gv4 or it is not less than 1 when GovHydro4.model is "
        "francisPelton or kaplan.";
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.simple"}}), IsEmpty());
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.simple"},
                            {"GovHydro4.pgv5", "NaN"},
                            {"GovHydro4.gv2", "0.4"},
                            {"GovHydro4.bmax", "0"}}),
                ElementsAre(P{"GovHydro4.gv2", simple}, P{"GovHydro4.pgv5", simple}));
    const Fields rising_gates = {{"GovHydro4.gv0", "0"},   {"GovHydro4.gv1", "0.2"}, {"GovHydro4.gv2", "0.4"},
                                 {"GovHydro4.gv3", "0.6"}, {"GovHydro4.gv4", "0.8"}, {"GovHydro4.gv5", "0.9"}};
    Fields f = rising_gates;
    f.emplace_back("GovHydro4.model", "GovHydro4ModelKind.francisPelton");
    f.emplace_back("GovHydro4.bmax", "1.5");
    EXPECT_THAT(gov_hydro4(f), ElementsAre(P{"GovHydro4.bmax", francis}));
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
                            {"GovHydro4.bmax", "1.5"},
                            {"GovHydro4.gv0", "0"},
                            {"GovHydro4.gv1", "0.2"},
                            {"GovHydro4.gv2", "0.4"},
                            {"GovHydro4.gv3", "0.6"},
                            {"GovHydro4.gv4", "0.8"},
                            {"GovHydro4.gv5", "0.9"}}),
                IsEmpty());
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
                            {"GovHydro4.gv1", "0.2"},
                            {"GovHydro4.gv2", "0.2"},
                            {"GovHydro4.gv3", "0.6"},
                            {"GovHydro4.gv4", "0.8"},
                            {"GovHydro4.gv5", "1.0"}}),
                ElementsAre(P{"GovHydro4.gv2", rising("gv1")}, P{"GovHydro4.gv5", last}));
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
                            {"GovHydro4.gv1", "NaN"},
                            {"GovHydro4.gv2", "0.4"},
                            {"GovHydro4.gv3", "0.6"},
                            {"GovHydro4.gv4", "0.8"},
                            {"GovHydro4.gv5", "0.9"}}),
                IsEmpty());
    EXPECT_THAT(gov_hydro4({{"GovHydro4.model", "GovHydro4ModelKind.francisPelton"}}),
                ElementsAre(P{"GovHydro4.gv1", rising("gv0")}, P{"GovHydro4.gv2", rising("gv1")},
                            P{"GovHydro4.gv3", rising("gv2")}, P{"GovHydro4.gv4", rising("gv3")},
                            P{"GovHydro4.gv5", last}));
    EXPECT_THAT(gov_hydro4({{"GovHydro4.bmax", "5"}}), IsEmpty());
    pelmost::CimDataset ds;
    put(ds, "GovHydro4", "g",
        {{"GovHydro4.model", "GovHydro4ModelKind.simple"},
         {"GovHydro4.bgv3", "1"},
         {"TurbineGovernorDynamics.AsynchronousMachineDynamics", "amd"}});
    EXPECT_EQ(dy(ds)[0], (Violation{"g", "dyu:GovHydro4.bgv3-valueRange", "GovHydro4", "GovHydro4.bgv3", simple,
                                    "sh:Violation", "C:302:DY:GovHydro4.bgv3:valueRange", ""}));
}

TEST(DynamicsRules, StaticLoadsAndGovSteamFV3) {
    auto load = [](std::string_view type, Fields extra) {
        Fields fields = {{"LoadStatic.staticLoadModelType", type}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return rules_of_one("LoadStatic", fields);
    };
    EXPECT_THAT(load("StaticLoadModelKind.constantZ", {}), IsEmpty());
    EXPECT_THAT(load("StaticLoadModelKind.constantZ", {{"LoadStatic.kp1", "0"}}), IsEmpty());
    EXPECT_THAT(load("StaticLoadModelKind.constantZ", {{"LoadStatic.kpf", "0.5"}}),
                ElementsAre("dyu:LoadStatic.staticLoadModelType-constantZ"));
    EXPECT_THAT(load("StaticLoadModelKind.zIP1",
                     {{"LoadStatic.kp1", "1"}, {"LoadStatic.kp2", "0.5"}, {"LoadStatic.kq4", "0.1"}}),
                ElementsAre("dyu:LoadStatic.staticLoadModelType-zIP1"));
    EXPECT_THAT(load("StaticLoadModelKind.zIP1", {{"LoadStatic.kp1", "1"}, {"LoadStatic.kp2", "0.5"}}), IsEmpty());
    EXPECT_THAT(load("StaticLoadModelKind.zIP2", {{"LoadStatic.kp4", "0.3"}}), IsEmpty());
    EXPECT_THAT(load("StaticLoadModelKind.zIP2", {{"LoadStatic.ep2", "NaN"}}),
                ElementsAre("dyu:LoadStatic.staticLoadModelType-zIP2"));
    EXPECT_THAT(load("StaticLoadModelKind.exponential", {{"LoadStatic.ep1", "1.2"}, {"LoadStatic.eq1", "2"}}),
                IsEmpty());
    EXPECT_THAT(load("StaticLoadModelKind.exponential", {{"LoadStatic.kq4", "1"}}),
                ElementsAre("dyu:LoadStatic.staticLoadModelType-exponental"));
    EXPECT_THAT(rules_of_one("LoadStatic", {{"LoadStatic.kq4", "1"}, {"LoadStatic.ep1", "1"}}), IsEmpty());
    pelmost::CimDataset ds;
    put(ds, "LoadStatic", "ls",
        {{"LoadStatic.staticLoadModelType", "StaticLoadModelKind.exponential"}, {"LoadStatic.kp4", "1"}});
    EXPECT_EQ(dy(ds)[0],
              (Violation{"ls", "dyu:LoadStatic.staticLoadModelType-exponental", "LoadStatic",
                         "LoadStatic.staticLoadModelType",
                         "Unnecessary properties defined for exponential model type (kp4/kq4).", "sh:Violation",
                         "C:302:DY:StaticLoadModelKind.exponential:requiredAttributes", ""}));

    for (auto [t5, expected] : std::vector<std::pair<std::string, std::size_t>>{{"-0.1", 1}, {"0", 0}, {"NaN", 0}}) {
        pelmost::CimDataset g;
        put(g, "GovSteamFV3", "g",
            {{"GovSteamFV3.t5", t5}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "x"}});
        EXPECT_EQ(ids_of(dy(g), "dyu:GovSteamFV3.t5-valueRange").size(), expected) << t5;
    }
}

TEST(DynamicsRules, SaturationAndSimplifiedMachines) {
    EXPECT_THAT(
        rules_of_one("AsynchronousMachineUserDefined", {{"RotatingMachineDynamics.saturationFactor", "1.3"},
                                                        {"RotatingMachineDynamics.saturationFactor120", "1.2"}}),
        ElementsAre("dyu:RotatingMachineDynamics.saturationFactor120-valueRange"));
    EXPECT_THAT(
        rules_of_one("AsynchronousMachineUserDefined", {{"RotatingMachineDynamics.saturationFactor", "1.2"},
                                                        {"RotatingMachineDynamics.saturationFactor120", "1.2"}}),
        IsEmpty());
    EXPECT_THAT(rules_of_one("AsynchronousMachineUserDefined", {{"RotatingMachineDynamics.saturationFactor", "1.3"}}),
                IsEmpty());
    EXPECT_THAT(rules_of_one("SynchronousMachineSimplified", {{"RotatingMachineDynamics.saturationFactor", "1.3"},
                                                              {"RotatingMachineDynamics.saturationFactor120", "1.2"}}),
                ElementsAre("dyu:RotatingMachineDynamics.saturationFactor120-valueRange",
                            "dyu:SynchronousMachineSimplified-requiredAttributes"));
    EXPECT_THAT(rules_of_one("SynchronousMachineSimplified", {{"RotatingMachineDynamics.saturationFactor", "0"},
                                                              {"RotatingMachineDynamics.saturationFactor120", "0"}}),
                IsEmpty());
    pelmost::CimDataset ds;
    put(ds, "AsynchronousMachineUserDefined", "a",
        {{"RotatingMachineDynamics.saturationFactor", "1.3"}, {"RotatingMachineDynamics.saturationFactor120", "1.2"}});
    EXPECT_EQ(dy(ds)[0].class_, "AsynchronousMachineUserDefined");
}

TEST(DynamicsRules, MachineAssociations) {
    EXPECT_THAT(rules_of_one("GovHydro1", {}), ElementsAre("dyu:TurbineGovernorDynamics"));
    EXPECT_THAT(rules_of_one("GovHydro1", {{"TurbineGovernorDynamics.SynchronousMachineDynamics", "nowhere"}}),
                IsEmpty());
    EXPECT_THAT(rules_of_one("GovHydro1", {{"TurbineGovernorDynamics.AsynchronousMachineDynamics", "a"}}), IsEmpty());
    EXPECT_THAT(rules_of_one("TurbineGovernorUserDefined", {}), IsEmpty());
    EXPECT_THAT(rules_of_one("GovSteamCC", {}), IsEmpty());
    pelmost::CimDataset ds;
    put(ds, "MechanicalLoadUserDefined", "mu");
    put(ds, "GovSteamSGO", "sgo");
    put(ds, "MechLoad1", "ml");
    put(ds, "GovCT1", "ct1");
    Violations vs = dy(ds);
    EXPECT_THAT(ids_of(vs, "dyu:TurbineGovernorDynamics"), ElementsAre("ct1", "sgo"));
    EXPECT_THAT(ids_of(vs, "dyu:MechanicalLoadDynamics"), ElementsAre("ml", "mu"));
    EXPECT_EQ(vs.back(), (Violation{"mu", "dyu:MechanicalLoadDynamics", "MechanicalLoadUserDefined", "rdf:type",
                                    "Required association to either SynchronousMachineDynamics or to "
                                    "AsynchronousMachineDynamics is missing.",
                                    "sh:Violation", "C:302:DY:MechanicalLoadDynamics:associationsCondition", ""}));
}

TEST(DynamicsRules, ExciterOnSimplifiedMachine) {
    pelmost::CimDataset ds;
    put(ds, "SynchronousMachineSimplified", "simple");
    put(ds, "SynchronousMachineTimeConstantReactance", "detailed");
    put(ds, "ExcST1A", "st1a", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "#simple"}});
    put(ds, "ExcAC1A", "ac1a", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "##simple"}});
    put(ds, "ExcSK", "sk", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "detailed"}});
    put(ds, "ExcSCRX", "scrx", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", " simple"}});
    put(ds, "ExcitationSystemUserDefined", "ud", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "simple"}});
    constexpr std::string_view kRule =
        "dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-valueType";
    Violations vs = only(dy(ds), kRule);
    EXPECT_THAT(ids_of(vs, kRule), ElementsAre("ac1a", "st1a", "ud"));
    EXPECT_EQ(
        vs[1],
        (Violation{"st1a",
                   "dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-valueType",
                   "ExcST1A", "ExcitationSystemDynamics.SynchronousMachineDynamics",
                   "The association ExcitationSystemDynamics.SynchronousMachineDynamics points to an object "
                   "of type SynchronousMachineSimplified.",
                   "sh:Violation", "C:457:DY:ExcitationSystemDynamics.SynchronousMachineDynamics:reference", ""}));
}

TEST(DynamicsRules, GovernorBasePower) {
    struct Case {
        std::string mwbase;
        std::string power_factor, rated_s;  // "" = absent
        std::string message;                // "" = no finding
    };
    auto m = [](const std::string& a, const std::string& b) {
        return "The value " + a + " does not equal RotatingMachine.ratedPowerFactor * RotatingMachine.ratedS (" + b +
               ").";
    };
    const std::vector<Case> cases = {
        {"100", "0.8", "125", ""},
        {"100", "0.9", "100", m("100", "90")},
        {"100", "0.9", "111.1", m("100", "99.99")},
        {"50", "0.9", "", ""},  // a rating the data does not give: the product is unknown, nothing to test
        {"50", "", "100", ""},
        {"50", "0.5", "100", ""},
        {"0.001", "", "", ""},
        {"90.0005", "0.9", "100", ""},
        {"90.002", "0.9", "100", m("90.002", "90")},
        {"0", "0.9", "100", ""},
        {"NaN", "0.9", "100", ""},
        {"inf", "0.9", "100", m("inf", "90")},
        {"inf", "inf", "1", ""},
    };
    for (const Case& c : cases) {
        pelmost::CimDataset ds;
        Fields machine;
        if (!c.power_factor.empty()) machine.emplace_back("RotatingMachine.ratedPowerFactor", c.power_factor);
        if (!c.rated_s.empty()) machine.emplace_back("RotatingMachine.ratedS", c.rated_s);
        put(ds, "SynchronousMachine", "sm", machine);
        put(ds, "SynchronousMachineTimeConstantReactance", "smd",
            {{"SynchronousMachineDynamics.SynchronousMachine", "#sm"}});
        put(ds, "GovHydro1", "gov",
            {{"GovHydro1.mwbase", c.mwbase}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "##smd"}});
        Violations vs = rules::dynamics::check_turbine_governor_mbase(ds);
        if (c.message.empty()) {
            EXPECT_THAT(vs, IsEmpty()) << c.mwbase;
            continue;
        }
        ASSERT_EQ(vs.size(), 1u) << c.mwbase;
        EXPECT_EQ(vs[0], (Violation{"gov", "dyn457:TurbineGovernorDynamics-mbaseEquation", "GovHydro1", "mwbase",
                                    c.message, "sh:Violation", "C:457:DY:mwbase:equation", ""}));
    }
    pelmost::CimDataset ds;  // paths that end early, and a cross-compound governor
    put(ds, "AsynchronousMachine", "am", {{"RotatingMachine.ratedS", "10"}});
    put(ds, "SynchronousMachineSimplified", "to_async", {{"SynchronousMachineDynamics.SynchronousMachine", "am"}});
    put(ds, "SynchronousMachineSimplified", "no_machine");
    put(ds, "GovHydro1", "g1",
        {{"GovHydro1.mwbase", "100"}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "to_async"}});
    put(ds, "GovHydro2", "g2",
        {{"GovHydro2.mwbase", "100"}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "no_machine"}});
    put(ds, "GovHydro3", "g3",
        {{"GovHydro3.mwbase", "100"}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "am"}});
    put(ds, "GovSteamCC", "cc", {{"GovSteamCC.mwbase", "100"}});
    EXPECT_THAT(rules::dynamics::check_turbine_governor_mbase(ds), IsEmpty());
}

TEST(DynamicsRules, StepOrder) {
    pelmost::CimDataset ds;
    put(ds, "SynchronousMachineTimeConstantReactance", "m",
        {{"SynchronousMachineTimeConstantReactance.modelType", "SynchronousMachineModelKind.subtransient"},
         {"SynchronousMachineTimeConstantReactance.rotorType", "RotorKind.roundRotor"},
         {"RotatingMachineDynamics.saturationFactor", "1.3"},
         {"RotatingMachineDynamics.saturationFactor120", "1.2"}});
    put(ds, "ExcBBC", "bbc", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "simple"}});
    put(ds, "SynchronousMachineSimplified", "simple");
    put(ds, "GovCT2", "gov");
    EXPECT_THAT(
        rule_ids_of(dy(ds)),
        ElementsAre("dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-valueType",
                    "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor",
                    "dyu:ExcBBC.k-valueRange", "dyu:RotatingMachineDynamics.saturationFactor120-valueRange",
                    "dyu:TurbineGovernorDynamics"));
}

}  // namespace
}  // namespace dravelin::rules_test
