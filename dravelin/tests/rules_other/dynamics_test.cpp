// The dynamics rule module.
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

// Tables of cases pin down the dynamics rules: a case fills a small dataset, runs a check on it
// and lists the findings that must come back. The helper here adapts the module's whole validation
// to the form a case needs, so an unexpected finding from an unrelated rule counts too unless the
// run names one rule. Test bodies build their cases, often through a local lambda, and hand them
// to rule_cases::expect_cases at the end. The base power test is the exception and calls a single
// check directly. Expected findings are listed in the order the rules emit them, which often
// differs from the order in which objects are put.
Violations dy(const pelmost::CimDataset& ds) { return rules::dynamics::validate(ds); }

// One object "obj" of a class, and the rule ids of all the module's findings, in order.
RuleCase one(std::string_view class_name, const Fields& fields, const std::vector<std::string>& rule_ids) {
    // The fixture runs later, when the cases are executed, so it captures by value. For class_name
    // that copies only the view and not the characters, so callers must pass text that lives long
    // enough, such as a literal. The rule ids are turned into findings at once, and an empty list
    // means that the module must report nothing.
    return {.name = name_of_fields(std::string(class_name) + ":", fields),
            .fixture = [class_name, fields](pelmost::CimDataset& ds) { put(ds, class_name, "obj", fields); },
            .runs = {{.check = dy, .findings = rule_cases::findings_of(rule_ids)}}};
}

// The model kind and the rotor kind together select the rule. Subtransient with a round rotor
// needs six further values that are present and not zero, the simplified model with a round rotor
// needs a stator resistance of zero, and subtransient with a salient pole needs zero q-axis
// saturation factors. The simplified salient-pole case has resistance 0.002 and no finding, which
// shows that the resistance test depends on the rotor as well as on the model.
TEST(DynamicsRules, TimeConstantReactanceModelTypes) {
    const std::string_view sub = "SynchronousMachineModelKind.subtransient";
    const std::string_view simp = "SynchronousMachineModelKind.subtransientSimplified";
    const std::string_view round = "RotorKind.roundRotor";
    const std::string_view salient = "RotorKind.salientPole";
    const std::string round_rule = "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor";
    const std::string simplified_rule =
        "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotorSimplified";
    const std::string salient_rule = "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientSalientPole";
    // The order of these entries matters, because the variants below change them by position:
    // index 4 is saturationFactor, index 6 is xQuadTrans and the last is tpqo. The two kinds come
    // first and are not among the six. The factors at 120 are larger than their partners (0.3
    // against 0.1), so the separate rule that compares saturationFactor120 with saturationFactor
    // stays silent.
    const Fields all_six = {{"SynchronousMachineTimeConstantReactance.modelType", sub},
                            {"SynchronousMachineTimeConstantReactance.rotorType", round},
                            {"SynchronousMachineDetailed.saturationFactorQAxis", "0.1"},
                            {"SynchronousMachineDetailed.saturationFactor120QAxis", "0.3"},
                            {"RotatingMachineDynamics.saturationFactor", "0.1"},
                            {"RotatingMachineDynamics.saturationFactor120", "0.3"},
                            {"SynchronousMachineTimeConstantReactance.xQuadTrans", "0.5"},
                            {"SynchronousMachineTimeConstantReactance.tpqo", "0.4"}};
    // Dropping the last entry leaves tpqo absent while everything else still satisfies the rule,
    // so the single finding can come only from the missing value.
    const Fields no_tpqo(all_six.begin(), all_six.end() - 1);
    Fields nan_saturation = all_six;
    // NaN is present and does not compare equal to zero, so it satisfies a rule that asks for a
    // non-zero value. The same reasoning gives the opposite result for statorResistance below,
    // where the value has to be zero and NaN is therefore reported.
    nan_saturation[4].second = "NaN";
    Fields zero_x = all_six;
    // A reactance of zero is treated like an absent one: the same single rule id is expected as
    // for the missing tpqo.
    zero_x[6].second = "0";
    // The model and rotor kinds, then what else the object carries.
    const auto kinds = [](std::string_view model, std::string_view rotor, const Fields& extra) {
        Fields fields = {{"SynchronousMachineTimeConstantReactance.modelType", model},
                         {"SynchronousMachineTimeConstantReactance.rotorType", rotor}};
        // The extras follow the two kinds, so a case states only what distinguishes it. With an
        // extra statorResistance of 0.002, the object carries three properties in total.
        fields.insert(fields.end(), extra.begin(), extra.end());
        return fields;
    };
    constexpr std::string_view kClass = "SynchronousMachineTimeConstantReactance";
    const RuleCase cases[] = {
        one(kClass, all_six, {}),
        one(kClass, no_tpqo, {round_rule}),
        one(kClass, nan_saturation, {}),
        one(kClass, zero_x, {round_rule}),
        one(kClass, kinds(simp, round, {{"RotatingMachineDynamics.statorResistance", "0"}}), {}),
        one(kClass, kinds(simp, round, {{"RotatingMachineDynamics.statorResistance", "0.002"}}), {simplified_rule}),
        one(kClass, kinds(simp, round, {{"RotatingMachineDynamics.statorResistance", "NaN"}}), {simplified_rule}),
        one(kClass,
            kinds(sub, salient,
                  {{"SynchronousMachineDetailed.saturationFactorQAxis", "0"},
                   {"SynchronousMachineDetailed.saturationFactor120QAxis", "0"}}),
            {}),
        one(kClass, kinds(sub, salient, {{"SynchronousMachineDetailed.saturationFactor120QAxis", "0.3"}}),
            {salient_rule}),
        one(kClass, kinds(simp, salient, {{"RotatingMachineDynamics.statorResistance", "0.002"}}), {}),
    };
    rule_cases::expect_cases(cases);
}

// The cases show how absent, zero and NaN differ. An absent ExcAC8B.kir acts as zero and so
// requires a positive kpr, whereas NaN does not equal zero and lifts the requirement. In
// ExcIEEEAC7B the pairs kia/kpa and kir/kpr are judged separately: kia = 1 removes the kpa finding
// and leaves the one for kpr. ExcBBC.k must merely differ from zero, so -3 passes. For
// ExcIEEEDC4B, td matters only once kd is non-zero: kd = 0 with td = -1 is accepted.
TEST(DynamicsRules, ExciterParameters) {
    // The exciters have no machine association here, so the association rules stay silent.
    const RuleCase cases[] = {
        one("ExcAC8B", {}, {"dyu:ExcAC8B.kpr-valueRange"}),
        one("ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "0"}}, {"dyu:ExcAC8B.kpr-valueRange"}),
        one("ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "-1"}}, {"dyu:ExcAC8B.kpr-valueRange"}),
        one("ExcAC8B", {{"ExcAC8B.kir", "0"}, {"ExcAC8B.kpr", "0.5"}}, {}),
        one("ExcAC8B", {{"ExcAC8B.kir", "2"}}, {}),
        one("ExcAC8B", {{"ExcAC8B.kir", "NaN"}}, {}),
        one("ExcIEEEAC7B",
            {{"ExcIEEEAC7B.kia", "0"}, {"ExcIEEEAC7B.kpa", "0"}, {"ExcIEEEAC7B.kir", "0"}, {"ExcIEEEAC7B.kpr", "0"}},
            {"dyu:ExcIEEEAC7B.kpa-valueRange", "dyu:ExcIEEEAC7B.kpr-valueRange"}),
        one("ExcIEEEAC7B", {{"ExcIEEEAC7B.kia", "1"}}, {"dyu:ExcIEEEAC7B.kpr-valueRange"}),
        one("ExcBBC", {}, {"dyu:ExcBBC.k-valueRange"}),
        one("ExcBBC", {{"ExcBBC.k", "0"}}, {"dyu:ExcBBC.k-valueRange"}),
        one("ExcBBC", {{"ExcBBC.k", "-3"}}, {}),
        one("ExcBBC", {{"ExcBBC.k", "NaN"}}, {}),
        one("ExcIEEEDC4B", {}, {}),
        one("ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0.1"}}, {"dyu:ExcIEEEDC4B.td-valueRange"}),
        one("ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0.1"}, {"ExcIEEEDC4B.td", "0.05"}}, {}),
        one("ExcIEEEDC4B", {{"ExcIEEEDC4B.kd", "0"}, {"ExcIEEEDC4B.td", "-1"}}, {}),
        one("ExcSEXS", {{"ExcSEXS.tc", "0.2"}, {"ExcSEXS.kc", "0"}}, {"dyu:ExcSEXS.kc-valueRange"}),
        one("ExcSEXS", {{"ExcSEXS.kc", "0"}}, {}),
        one("Pss2ST",
            {{"Pss2ST.inputSignal1Type", "InputSignalKind.generatorElectricalPower"},
             {"Pss2ST.inputSignal2Type", "InputSignalKind.generatorElectricalPower"}},
            {"dyu:Pss2ST-inputSignals"}),
        one("Pss2ST", {{"Pss2ST.inputSignal1Type", "InputSignalKind.generatorElectricalPower"}}, {}),
        one("PssWECC",
            {{"PssWECC.inputSignal1Type", "InputSignalKind.rotorSpeed"},
             {"PssWECC.inputSignal2Type", "InputSignalKind.generatorElectricalPower"}},
            {}),
        {.name = "class order, not listing order",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The two ExcBBC objects go in before the ExcAC8B one, yet the finding for "a" is
                 // expected first, so findings are grouped by class and not by insertion. Only
                 // that finding is spelled out in full, while the other two give just the object
                 // and the rule.
                 put(ds, "ExcBBC", "b1");
                 put(ds, "ExcBBC", "b2");
                 put(ds, "ExcAC8B", "a");
             },
         .runs = {{.check = dy,
                   .findings = {rule_cases::whole({"a", "dyu:ExcAC8B.kpr-valueRange", "ExcAC8B", "ExcAC8B.kpr",
                                                   "The value negative or zero when ExcAC8B.kir = 0.", "sh:Violation",
                                                   "C:302:DY:ExcAC8B.kpr:valueRange", ""}),
                                {.object_id = "b1", .rule_id = "dyu:ExcBBC.k-valueRange"},
                                {.object_id = "b2", .rule_id = "dyu:ExcBBC.k-valueRange"}}}}},
    };
    rule_cases::expect_cases(cases);
}

// For the simple model the curve values must be zero. For francisPelton and kaplan the gates must
// rise strictly from gv0 to gv5 and gv5 must stay below 1. A non-zero bmax is an error for
// francisPelton but not for kaplan. Without a model no rule applies, so bmax = 5 alone gives
// nothing.
TEST(DynamicsRules, GovHydro4GateCurves) {
    const std::string simple = "The value is not 0 when GovHydro4.model is simple.";
    const std::string francis = "The value is not 0 when GovHydro4.model is francisPelton.";
    // Builds the message for gv1 to gv4, each compared with its predecessor. For example,
    // rising("gv1") is the text expected on gv2 when both are 0.2, because equal values do not
    // count as rising.
    const auto rising = [](const std::string& prev) {
        return "The value is not greater than GovHydro4." + prev + " when GovHydro4.model is francisPelton or kaplan.";
    };
    // The last gate has two limits but one message, so the text does not tell which limit was
    // broken. With gv4 = 0.8 and gv5 = 1.0 the lower limit holds and the upper one fails.
    const std::string last =
        "The value is either not greater than GovHydro4.gv4 or it is not less than 1 when GovHydro4.model is "
        "francisPelton or kaplan.";
    // One GovHydro4 "g" with an association, so that only the gate-curve rules speak: the
    // property and the message of every finding, in order.
    const auto gov = [](const Fields& fields, const std::vector<std::pair<std::string, std::string>>& expected) {
        // The association is added to a copy, and the case name is made from the caller's fields,
        // so it shows only what the case varies. No object "smd" is put into the dataset, because
        // the presence of the reference is enough to silence the association rule.
        Fields all = fields;
        all.emplace_back("TurbineGovernorDynamics.SynchronousMachineDynamics", "smd");
        std::vector<Finding> findings;
        // Object, rule id and class are left unset here because each case has one governor, and
        // the property together with its message already tells the gate-curve findings apart.
        for (const auto& [property, message] : expected) findings.push_back({.property = property, .message = message});
        return RuleCase{.name = name_of_fields("GovHydro4:", fields),
                        .fixture = [all](pelmost::CimDataset& ds) { put(ds, "GovHydro4", "g", all); },
                        .runs = {{.check = dy, .findings = std::move(findings)}}};
    };
    // The second case lists pgv5 before gv2 but expects gv2 first, so the order of findings comes
    // from the rule and not from the object's fields. NaN is reported there as not being zero, yet
    // in the rising check gv1 = NaN causes no finding on gv1 or gv2, since neither comparison with
    // NaN is held against the curve. Absent gates count as zero: a bare francisPelton model fails
    // at all of gv1 to gv5, as 0 is not greater than 0.
    const RuleCase cases[] = {
        gov({{"GovHydro4.model", "GovHydro4ModelKind.simple"}}, {}),
        gov({{"GovHydro4.model", "GovHydro4ModelKind.simple"},
             {"GovHydro4.pgv5", "NaN"},
             {"GovHydro4.gv2", "0.4"},
             {"GovHydro4.bmax", "0"}},
            {{"GovHydro4.gv2", simple}, {"GovHydro4.pgv5", simple}}),
        gov({{"GovHydro4.gv0", "0"},
             {"GovHydro4.gv1", "0.2"},
             {"GovHydro4.gv2", "0.4"},
             {"GovHydro4.gv3", "0.6"},
             {"GovHydro4.gv4", "0.8"},
             {"GovHydro4.gv5", "0.9"},
             {"GovHydro4.model", "GovHydro4ModelKind.francisPelton"},
             {"GovHydro4.bmax", "1.5"}},
            {{"GovHydro4.bmax", francis}}),
        gov({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
             {"GovHydro4.bmax", "1.5"},
             {"GovHydro4.gv0", "0"},
             {"GovHydro4.gv1", "0.2"},
             {"GovHydro4.gv2", "0.4"},
             {"GovHydro4.gv3", "0.6"},
             {"GovHydro4.gv4", "0.8"},
             {"GovHydro4.gv5", "0.9"}},
            {}),
        gov({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
             {"GovHydro4.gv1", "0.2"},
             {"GovHydro4.gv2", "0.2"},
             {"GovHydro4.gv3", "0.6"},
             {"GovHydro4.gv4", "0.8"},
             {"GovHydro4.gv5", "1.0"}},
            {{"GovHydro4.gv2", rising("gv1")}, {"GovHydro4.gv5", last}}),
        gov({{"GovHydro4.model", "GovHydro4ModelKind.kaplan"},
             {"GovHydro4.gv1", "NaN"},
             {"GovHydro4.gv2", "0.4"},
             {"GovHydro4.gv3", "0.6"},
             {"GovHydro4.gv4", "0.8"},
             {"GovHydro4.gv5", "0.9"}},
            {}),
        gov({{"GovHydro4.model", "GovHydro4ModelKind.francisPelton"}}, {{"GovHydro4.gv1", rising("gv0")},
                                                                        {"GovHydro4.gv2", rising("gv1")},
                                                                        {"GovHydro4.gv3", rising("gv2")},
                                                                        {"GovHydro4.gv4", rising("gv3")},
                                                                        {"GovHydro4.gv5", last}}),
        gov({{"GovHydro4.bmax", "5"}}, {}),
        {.name = "the texts of a gate-curve finding, on a governor of an asynchronous machine",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The reference to an asynchronous machine satisfies the association rule just as
                 // the synchronous one does, so the only finding left is bgv3 = 1 under the simple
                 // model.
                 put(ds, "GovHydro4", "g",
                     {{"GovHydro4.model", "GovHydro4ModelKind.simple"},
                      {"GovHydro4.bgv3", "1"},
                      {"TurbineGovernorDynamics.AsynchronousMachineDynamics", "amd"}});
             },
         .runs = {{.check = dy,
                   .findings = {rule_cases::whole({"g", "dyu:GovHydro4.bgv3-valueRange", "GovHydro4", "GovHydro4.bgv3",
                                                   simple, "sh:Violation", "C:302:DY:GovHydro4.bgv3:valueRange",
                                                   ""})}}}},
    };
    rule_cases::expect_cases(cases);
}

// A static load may not carry non-zero values that its model type does not use. A property that is
// present but zero is accepted, as kp1 = 0 with constantZ shows, while NaN counts as non-zero, as
// ep2 with zIP2 shows. A load without a model type is not judged at all.
TEST(DynamicsRules, StaticLoadsAndGovSteamFV3) {
    const auto load = [](std::string_view type, const Fields& extra, const std::vector<std::string>& rule_ids) {
        // The model type is written in front of the extras, so each case lists only the
        // coefficients under test. The finding is about the combination and is reported on
        // staticLoadModelType, not on the offending coefficient.
        Fields fields = {{"LoadStatic.staticLoadModelType", type}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return one("LoadStatic", fields, rule_ids);
    };
    // The run names its rule, so what GovSteamFV3 may give for its other absent parameters does
    // not enter the count. Only a value below zero is reported: -0.1 gives one finding, while 0
    // and NaN give none because neither is less than zero.
    const auto fv3 = [](std::string_view t5, bool reported) {
        return RuleCase{
            .name = "GovSteamFV3.t5 = " + std::string(t5),
            .fixture =
                [t5](pelmost::CimDataset& ds) {
                    put(ds, "GovSteamFV3", "g",
                        {{"GovSteamFV3.t5", t5}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "x"}});
                },
            .runs = {{.check = dy,
                      .findings = rule_cases::findings_counted(reported ? 1 : 0),
                      .rule_id = "dyu:GovSteamFV3.t5-valueRange"}}};
    };
    const RuleCase cases[] = {
        load("StaticLoadModelKind.constantZ", {}, {}),
        load("StaticLoadModelKind.constantZ", {{"LoadStatic.kp1", "0"}}, {}),
        load("StaticLoadModelKind.constantZ", {{"LoadStatic.kpf", "0.5"}},
             {"dyu:LoadStatic.staticLoadModelType-constantZ"}),
        load("StaticLoadModelKind.zIP1",
             {{"LoadStatic.kp1", "1"}, {"LoadStatic.kp2", "0.5"}, {"LoadStatic.kq4", "0.1"}},
             {"dyu:LoadStatic.staticLoadModelType-zIP1"}),
        load("StaticLoadModelKind.zIP1", {{"LoadStatic.kp1", "1"}, {"LoadStatic.kp2", "0.5"}}, {}),
        load("StaticLoadModelKind.zIP2", {{"LoadStatic.kp4", "0.3"}}, {}),
        load("StaticLoadModelKind.zIP2", {{"LoadStatic.ep2", "NaN"}}, {"dyu:LoadStatic.staticLoadModelType-zIP2"}),
        load("StaticLoadModelKind.exponential", {{"LoadStatic.ep1", "1.2"}, {"LoadStatic.eq1", "2"}}, {}),
        load("StaticLoadModelKind.exponential", {{"LoadStatic.kq4", "1"}},
             {"dyu:LoadStatic.staticLoadModelType-exponental"}),
        one("LoadStatic", {{"LoadStatic.kq4", "1"}, {"LoadStatic.ep1", "1"}}, {}),
        {.name = "the texts of a static-load finding",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // kp4 = 1 alone is enough to trigger the rule. The message names the pair kp4/kq4
                 // whichever of the two is set.
                 put(ds, "LoadStatic", "ls",
                     {{"LoadStatic.staticLoadModelType", "StaticLoadModelKind.exponential"}, {"LoadStatic.kp4", "1"}});
             },
         .runs = {{.check = dy,
                   .findings = {rule_cases::whole(
                       {"ls", "dyu:LoadStatic.staticLoadModelType-exponental", "LoadStatic",
                        "LoadStatic.staticLoadModelType",
                        "Unnecessary properties defined for exponential model type (kp4/kq4).", "sh:Violation",
                        "C:302:DY:StaticLoadModelKind.exponential:requiredAttributes", ""})}}}},
        fv3("-0.1", true),
        fv3("0", false),
        fv3("NaN", false),
    };
    rule_cases::expect_cases(cases);
}

// The factor at 120 must not be smaller than saturationFactor: 1.3 against 1.2 is reported, equal
// values of 1.2 pass, and an absent partner leaves nothing to compare. A simplified synchronous
// machine must also have both factors at zero, so the pair 1.3 and 1.2 breaks two rules there, and
// the comparison rule reports first.
TEST(DynamicsRules, SaturationAndSimplifiedMachines) {
    RuleCase first = one(
        "AsynchronousMachineUserDefined",
        {{"RotatingMachineDynamics.saturationFactor", "1.3"}, {"RotatingMachineDynamics.saturationFactor120", "1.2"}},
        {"dyu:RotatingMachineDynamics.saturationFactor120-valueRange"});
    // The helper fills in only rule ids, so the class is added afterwards. It checks that the
    // finding names the object's concrete class, although the property belongs to
    // RotatingMachineDynamics. The indexing is valid because the helper creates one run, and one
    // rule id gives one finding.
    first.runs[0].findings[0].class_ = "AsynchronousMachineUserDefined";
    const RuleCase cases[] = {
        first,
        one("AsynchronousMachineUserDefined",
            {{"RotatingMachineDynamics.saturationFactor", "1.2"},
             {"RotatingMachineDynamics.saturationFactor120", "1.2"}},
            {}),
        one("AsynchronousMachineUserDefined", {{"RotatingMachineDynamics.saturationFactor", "1.3"}}, {}),
        one("SynchronousMachineSimplified",
            {{"RotatingMachineDynamics.saturationFactor", "1.3"},
             {"RotatingMachineDynamics.saturationFactor120", "1.2"}},
            {"dyu:RotatingMachineDynamics.saturationFactor120-valueRange",
             "dyu:SynchronousMachineSimplified-requiredAttributes"}),
        one("SynchronousMachineSimplified",
            {{"RotatingMachineDynamics.saturationFactor", "0"}, {"RotatingMachineDynamics.saturationFactor120", "0"}},
            {}),
    };
    rule_cases::expect_cases(cases);
}

// A reference to either kind of machine satisfies the rule, and its target need not exist:
// "nowhere" is accepted although no such object is in the dataset. TurbineGovernorUserDefined and
// GovSteamCC are expected to give no finding even without a reference.
TEST(DynamicsRules, MachineAssociations) {
    const RuleCase cases[] = {
        one("GovHydro1", {}, {"dyu:TurbineGovernorDynamics"}),
        one("GovHydro1", {{"TurbineGovernorDynamics.SynchronousMachineDynamics", "nowhere"}}, {}),
        one("GovHydro1", {{"TurbineGovernorDynamics.AsynchronousMachineDynamics", "a"}}, {}),
        one("TurbineGovernorUserDefined", {}, {}),
        one("GovSteamCC", {}, {}),
        {.name = "governors and mechanical loads without a machine",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // The objects are put in an order unlike the expected one, to show that insertion
                 // does not decide it. Governors are reported before mechanical loads, GovCT1
                 // before GovSteamSGO, and MechLoad1 before MechanicalLoadUserDefined.
                 put(ds, "MechanicalLoadUserDefined", "mu");
                 put(ds, "GovSteamSGO", "sgo");
                 put(ds, "MechLoad1", "ml");
                 put(ds, "GovCT1", "ct1");
             },
         .runs = {{.check = dy,
                   .findings = {{.object_id = "ct1", .rule_id = "dyu:TurbineGovernorDynamics"},
                                {.object_id = "sgo", .rule_id = "dyu:TurbineGovernorDynamics"},
                                {.object_id = "ml", .rule_id = "dyu:MechanicalLoadDynamics"},
                                rule_cases::whole(
                                    {"mu", "dyu:MechanicalLoadDynamics", "MechanicalLoadUserDefined", "rdf:type",
                                     "Required association to either SynchronousMachineDynamics or "
                                     "to AsynchronousMachineDynamics is missing.",
                                     "sh:Violation", "C:302:DY:MechanicalLoadDynamics:associationsCondition", ""})}}}},
    };
    rule_cases::expect_cases(cases);
}

// The rule follows the exciter's reference and looks at the class of the object it finds. Naming
// the rule in the run keeps findings about missing exciter parameters out of the comparison, so
// the three listed findings are the complete result for this rule.
TEST(DynamicsRules, ExciterOnSimplifiedMachine) {
    constexpr std::string_view kRule =
        "dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-valueType";
    const RuleCase cases[] = {
        {.name = "exciters whose machine reference names a simplified machine, as referred to",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 put(ds, "SynchronousMachineSimplified", "simple");
                 put(ds, "SynchronousMachineTimeConstantReactance", "detailed");
                 // Leading hash signs are ignored when the target is looked up, so "#simple",
                 // "##simple" and plain "simple" all reach the same machine.
                 put(ds, "ExcST1A", "st1a", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "#simple"}});
                 put(ds, "ExcAC1A", "ac1a", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "##simple"}});
                 // This reference resolves to a machine of another class, so it shows that having
                 // a machine is not itself the error.
                 put(ds, "ExcSK", "sk", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "detailed"}});
                 // The leading space is part of the reference and is not trimmed. It therefore
                 // matches no object, and no finding is expected.
                 put(ds, "ExcSCRX", "scrx", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", " simple"}});
                 put(ds, "ExcitationSystemUserDefined", "ud",
                     {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "simple"}});
             },
         .runs = {{.check = dy,
                   .findings = {{.object_id = "ac1a"},
                                rule_cases::whole(
                                    {"st1a", std::string(kRule), "ExcST1A",
                                     "ExcitationSystemDynamics.SynchronousMachineDynamics",
                                     "The association ExcitationSystemDynamics.SynchronousMachineDynamics "
                                     "points to an object of type SynchronousMachineSimplified.",
                                     "sh:Violation",
                                     "C:457:DY:ExcitationSystemDynamics.SynchronousMachineDynamics:"
                                     "reference",
                                     ""}),
                                {.object_id = "ud"}},
                   .rule_id = kRule}}},
    };
    rule_cases::expect_cases(cases);
}

TEST(DynamicsRules, GovernorBasePower) {
    // The numbers are kept as text so that a row can express absent, NaN and infinite values and
    // repeat in its message exactly what the dataset contained.
    struct Base {
        std::string mwbase;
        std::string power_factor, rated_s;  // "" = absent
        std::string message;                // "" = no finding
    };
    // The first argument is the governor's own value and the second is the product as the rule
    // prints it, for example "99.99" for 0.9 * 111.1.
    auto m = [](const std::string& a, const std::string& b) {
        return "The value " + a + " does not equal RotatingMachine.ratedPowerFactor * RotatingMachine.ratedS (" + b +
               ").";
    };
    // The comparison allows a small difference: against 0.9 * 100 = 90, the value 90.0005 passes
    // and 90.002 is reported. A base of 0 or NaN is not tested even though the product is known.
    // An infinite base is reported against 90, but it agrees with an infinite product.
    const std::vector<Base> bases = {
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
    // This one check is called instead of the whole module, so the sparse machines and governors
    // built below cannot add findings from other rules.
    const rule_cases::Check check = rules::dynamics::check_turbine_governor_mbase;
    std::vector<RuleCase> cases;
    for (const Base& b : bases) {
        std::vector<Finding> findings;
        if (!b.message.empty()) {
            // The property is expected as plain "mwbase", without the class prefix that the
            // dataset field GovHydro1.mwbase carries.
            findings.push_back(
                rule_cases::whole({"gov", "dyn457:TurbineGovernorDynamics-mbaseEquation", "GovHydro1", "mwbase",
                                   b.message, "sh:Violation", "C:457:DY:mwbase:equation", ""}));
        }
        cases.push_back({.name = "mwbase " + b.mwbase + ", power factor " + b.power_factor + ", ratedS " + b.rated_s,
                         .fixture =
                             [b](pelmost::CimDataset& ds) {
                                 Fields machine;
                                 // A rating marked as absent is left off the machine altogether.
                                 // Writing an empty string instead would test a present but
                                 // unreadable value, which is a different case.
                                 if (!b.power_factor.empty())
                                     machine.emplace_back("RotatingMachine.ratedPowerFactor", b.power_factor);
                                 if (!b.rated_s.empty()) machine.emplace_back("RotatingMachine.ratedS", b.rated_s);
                                 put(ds, "SynchronousMachine", "sm", machine);
                                 // The check has to take two steps to reach the ratings: from the
                                 // governor to "smd", and from there to the machine "sm". The
                                 // references carry one and two hash signs, so both steps also
                                 // depend on these being ignored.
                                 put(ds, "SynchronousMachineTimeConstantReactance", "smd",
                                     {{"SynchronousMachineDynamics.SynchronousMachine", "#sm"}});
                                 put(ds, "GovHydro1", "gov",
                                     {{"GovHydro1.mwbase", b.mwbase},
                                      {"TurbineGovernorDynamics.SynchronousMachineDynamics", "##smd"}});
                             },
                         .runs = {{.check = check, .findings = std::move(findings)}}});
    }
    cases.push_back(
        {.name = "paths that end early, and a cross-compound governor",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // Each governor here has a base of 100 but no complete path to a synchronous
                 // machine, so no product can be formed. The path of g1 ends at an asynchronous
                 // machine, that of g2 at a dynamics object without a machine reference, and g3
                 // points straight at a machine where a dynamics object is expected.
                 put(ds, "AsynchronousMachine", "am", {{"RotatingMachine.ratedS", "10"}});
                 put(ds, "SynchronousMachineSimplified", "to_async",
                     {{"SynchronousMachineDynamics.SynchronousMachine", "am"}});
                 put(ds, "SynchronousMachineSimplified", "no_machine");
                 put(ds, "GovHydro1", "g1",
                     {{"GovHydro1.mwbase", "100"}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "to_async"}});
                 put(ds, "GovHydro2", "g2",
                     {{"GovHydro2.mwbase", "100"},
                      {"TurbineGovernorDynamics.SynchronousMachineDynamics", "no_machine"}});
                 put(ds, "GovHydro3", "g3",
                     {{"GovHydro3.mwbase", "100"}, {"TurbineGovernorDynamics.SynchronousMachineDynamics", "am"}});
                 // This governor has a base power but no SynchronousMachineDynamics reference to
                 // follow, so the check must pass over it silently.
                 put(ds, "GovSteamCC", "cc", {{"GovSteamCC.mwbase", "100"}});
             },
         .runs = {{.check = check, .findings = {}}}});
    rule_cases::expect_cases(cases);
}

// The five findings come from different rule groups, and their order is fixed here. A change in
// the sequence of steps inside the module fails this test even if every rule still gives the right
// result.
TEST(DynamicsRules, StepOrder) {
    const RuleCase cases[] = {
        {.name = "one finding of each step, in the order of the steps",
         .fixture =
             [](pelmost::CimDataset& ds) {
                 // This machine gives two findings in separate steps. It lacks four of the six
                 // values needed by a subtransient round rotor, which is the second finding, and
                 // its factor at 120 is below saturationFactor (1.2 against 1.3), which is the
                 // fourth.
                 put(ds, "SynchronousMachineTimeConstantReactance", "m",
                     {{"SynchronousMachineTimeConstantReactance.modelType", "SynchronousMachineModelKind.subtransient"},
                      {"SynchronousMachineTimeConstantReactance.rotorType", "RotorKind.roundRotor"},
                      {"RotatingMachineDynamics.saturationFactor", "1.3"},
                      {"RotatingMachineDynamics.saturationFactor120", "1.2"}});
                 // The exciter also serves two steps: its reference to a simplified machine gives
                 // the first finding, and its absent k gives the third. The target is put only
                 // afterwards, which does no harm because the rules run once the fixture has
                 // finished.
                 put(ds, "ExcBBC", "bbc", {{"ExcitationSystemDynamics.SynchronousMachineDynamics", "simple"}});
                 put(ds, "SynchronousMachineSimplified", "simple");
                 // A governor with no machine reference gives the last finding. The simplified
                 // machine put before it has no saturation factors, so it adds none of its own.
                 put(ds, "GovCT2", "gov");
             },
         .runs = {{.check = dy,
                   .findings = {{.rule_id = "dy457:ExcitationSystemDynamics."
                                            "SynchronousMachineDynamicsSynchronousMachineSimplified-valueType"},
                                {.rule_id = "dy457:SynchronousMachineTimeConstantReactance-modelType-"
                                            "SubtransientRoundRotor"},
                                {.rule_id = "dyu:ExcBBC.k-valueRange"},
                                {.rule_id = "dyu:RotatingMachineDynamics.saturationFactor120-valueRange"},
                                {.rule_id = "dyu:TurbineGovernorDynamics"}}}}},
    };
    rule_cases::expect_cases(cases);
}

}  // namespace
}  // namespace dravelin::rules_test
