// Dynamics rules: machine model types and saturation, exciter parameters, stabilizer inputs,
// GovHydro4 gate curves, static loads, governor time constants, machine associations of
// governors and mechanical loads, the machine type behind an exciter and governor base power.
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/excitation_system_dynamics.hpp"
#include "morvane/classes/exc_ac8b.hpp"
#include "morvane/classes/exc_bbc.hpp"
#include "morvane/classes/exc_ieeeac7b.hpp"
#include "morvane/classes/exc_ieeeac8b.hpp"
#include "morvane/classes/exc_ieeedc4b.hpp"
#include "morvane/classes/exc_sexs.hpp"
#include "morvane/classes/gov_hydro4.hpp"
#include "morvane/classes/gov_steam_fv3.hpp"
#include "morvane/classes/load_static.hpp"
#include "morvane/classes/mechanical_load_dynamics.hpp"
#include "morvane/classes/pss2st.hpp"
#include "morvane/classes/pss_wecc.hpp"
#include "morvane/classes/rotating_machine_dynamics.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/synchronous_machine_simplified.hpp"
#include "morvane/classes/synchronous_machine_time_constant_reactance.hpp"
#include "morvane/classes/turbine_governor_dynamics.hpp"
#include "rules/value_tests.hpp"

namespace dravelin::rules::dynamics {

namespace {

using morvane::GovHydro4;
using morvane::LoadStatic;
using morvane::RotatingMachineDynamics;
using morvane::SynchronousMachineTimeConstantReactance;

// The objects listed under class_name that are exactly of that class, seen as their Base part:
// f(mrid, const Base&). Serves the rules that treat many classes of one family alike.
template <class Base, class F>
void for_each_listed_as(const CimDataset& ds, std::string_view class_name, F&& f) {
    // An unknown class name ends the call without an error, so a misspelled entry in one of the
    // class lists below would silently drop that class from its rule.
    const morvane::ClassInfo* info = morvane::find_class(class_name);
    // Base must be the listed class itself or one of its ancestors. This makes the static_cast
    // below valid, since it does no check of its own at run time.
    if (info == nullptr || !morvane::is_same_or_subclass(info->id, Base::kClassId)) return;
    for (const auto& [mrid, stored] : objects_of_class(ds, class_name)) {
        const CimEntry* entry = &stored;
        // Comparing class ids keeps exact instances only. An object of a derived class is passed
        // over here and is seen only when its own class name is in the caller's list.
        if (entry == nullptr || !entry->element || entry->element->class_id() != info->id) continue;
        // The callback takes three arguments: the mrid, the class info found above and the object
        // as its Base part. Passing the info on spares callers such as
        // check_turbine_governor_mbase a second lookup.
        f(mrid, *info, static_cast<const Base&>(*entry->element));
    }
}

// Step 1: the 57 exciter classes, in byte order of their names.
constexpr std::string_view kExciterClasses[] = {"ExcAC1A",     "ExcAC2A",     "ExcAC3A",
                                                "ExcAC4A",     "ExcAC5A",     "ExcAC6A",
                                                "ExcAC8B",     "ExcANS",      "ExcAVR1",
                                                "ExcAVR2",     "ExcAVR3",     "ExcAVR4",
                                                "ExcAVR5",     "ExcAVR7",     "ExcBBC",
                                                "ExcCZ",       "ExcDC1A",     "ExcDC2A",
                                                "ExcDC3A",     "ExcDC3A1",    "ExcELIN1",
                                                "ExcELIN2",    "ExcHU",       "ExcIEEEAC1A",
                                                "ExcIEEEAC2A", "ExcIEEEAC3A", "ExcIEEEAC4A",
                                                "ExcIEEEAC5A", "ExcIEEEAC6A", "ExcIEEEAC7B",
                                                "ExcIEEEAC8B", "ExcIEEEDC1A", "ExcIEEEDC2A",
                                                "ExcIEEEDC3A", "ExcIEEEDC4B", "ExcIEEEST1A",
                                                "ExcIEEEST2A", "ExcIEEEST3A", "ExcIEEEST4B",
                                                "ExcIEEEST5B", "ExcIEEEST6B", "ExcIEEEST7B",
                                                "ExcNI",       "ExcOEX3T",    "ExcPIC",
                                                "ExcREXS",     "ExcRQB",      "ExcSCRX",
                                                "ExcSEXS",     "ExcSK",       "ExcST1A",
                                                "ExcST2A",     "ExcST3A",     "ExcST4B",
                                                "ExcST6B",     "ExcST7B",     "ExcitationSystemUserDefined"};

// Step 11: the governor classes checked for a machine association, then the mechanical loads.
constexpr std::string_view kAssociatedGovernorClasses[] = {
    "GovCT1",         "GovCT2",          "GovGAST",       "GovGAST1",      "GovGAST2",    "GovGAST3",
    "GovGAST4",       "GovGASTWD",       "GovHydro1",     "GovHydro2",     "GovHydro3",   "GovHydro4",
    "GovHydroDD",     "GovHydroFrancis", "GovHydroIEEE0", "GovHydroIEEE2", "GovHydroPID", "GovHydroPID2",
    "GovHydroPelton", "GovHydroR",       "GovHydroWEH",   "GovHydroWPID",  "GovSteam0",   "GovSteam1",
    "GovSteam2",      "GovSteamBB",      "GovSteamEU",    "GovSteamFV2",   "GovSteamFV3", "GovSteamFV4",
    "GovSteamIEEE1",  "GovSteamSGO"};
// Kept apart from the governors because these objects are viewed through another base class,
// MechanicalLoadDynamics, and are reported under another rule id.
constexpr std::string_view kMechanicalLoadClasses[] = {"MechLoad1", "MechanicalLoadUserDefined"};

// Step 3: the governor classes with a base power of their own.
constexpr std::string_view kBasePowerGovernorClasses[] = {
    "GovCT1",       "GovCT2",      "GovGAST",       "GovGAST1",     "GovGAST2",      "GovGASTWD",     "GovHydro1",
    "GovHydro2",    "GovHydro3",   "GovHydro4",     "GovHydroDD",   "GovHydroIEEE0", "GovHydroIEEE2", "GovHydroPID",
    "GovHydroPID2", "GovHydroR",   "GovHydroWEH",   "GovHydroWPID", "GovSteam0",     "GovSteam1",     "GovSteamEU",
    "GovSteamFV2",  "GovSteamFV3", "GovSteamIEEE1", "GovSteamSGO"};

// Step 8: the concrete machine model classes.
constexpr std::string_view kMachineModelClasses[] = {"SynchronousMachineTimeConstantReactance",
                                                     "SynchronousMachineEquivalentCircuit",
                                                     "SynchronousMachineSimplified",
                                                     "SynchronousMachineUserDefined",
                                                     "AsynchronousMachineEquivalentCircuit",
                                                     "AsynchronousMachineTimeConstantReactance",
                                                     "AsynchronousMachineUserDefined"};

// Step 2.
Violations check_time_constant_reactance_model_type(const CimDataset& ds) {
    // The pair of model type and rotor type selects one of three branches. The first requires
    // values to be present, the other two require values to be left out, and a machine gets at
    // most one finding.
    Violations out;
    constexpr std::string_view kClass = "SynchronousMachineTimeConstantReactance";
    constexpr std::string_view kProperty = "SynchronousMachineTimeConstantReactance.modelType";
    for_each_exact<SynchronousMachineTimeConstantReactance>(ds, [&](std::string_view mrid,
                                                                    const SynchronousMachineTimeConstantReactance& m) {
        // Both kinds are needed to choose a branch, so a machine lacking either is passed over
        // rather than reported.
        if (!m.model_type || !m.rotor_type) return;
        const morvane::Text& model = *m.model_type;
        const morvane::Text& rotor = *m.rotor_type;
        // These comparisons are on the full text including the enumeration prefix. A pair with no
        // branch, such as subtransientSimplified with salientPole, gives no finding.
        if (model == "SynchronousMachineModelKind.subtransient" && rotor == "RotorKind.roundRotor") {
            bool missing = false;
            // The loop walks pointers to the optional fields, so one test serves all six. The flag
            // only accumulates: if both x_quad_trans and tpqo fail, the result is still a single
            // finding that does not name the fields.
            for (const auto* value : {&m.saturation_factor_q_axis, &m.saturation_factor120q_axis, &m.saturation_factor,
                                      &m.saturation_factor120, &m.x_quad_trans, &m.tpqo}) {
                missing = missing || absent_or_zero(*value);
            }
            if (!missing) return;
            out.push_back(make_violation(
                mrid,
                RuleTexts{
                    .rule_id = "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotor",
                    .class_ = kClass,
                    .property = kProperty,
                    .message =
                        "Missing attributes or default values not provided according to 61970-457 Annex A (subtransient/roundRotor).",
                    .severity = kViolation,
                    .name = "C:457:DY:RotatingMachineDynamics:modelType-SubtransientRoundRotor"}));
        } else if (model == "SynchronousMachineModelKind.subtransient" && rotor == "RotorKind.salientPole") {
            // The test runs the other way from the round rotor branch: here a q-axis saturation
            // factor that is provided causes the finding, and leaving both out passes.
            if (!provided(m.saturation_factor_q_axis) && !provided(m.saturation_factor120q_axis)) return;
            out.push_back(make_violation(
                mrid,
                RuleTexts{
                    .rule_id = "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientSalientPole",
                    .class_ = kClass,
                    .property = kProperty,
                    .message =
                        "Missing attributes or default values not provided according to 61970-457 Annex A (subtransient/salientPole).",
                    .severity = kViolation,
                    .name = "C:457:DY:RotatingMachineDynamics:modelType-SubtransientSalientPole"}));
        } else if (model == "SynchronousMachineModelKind.subtransientSimplified" && rotor == "RotorKind.roundRotor") {
            // Same direction as the salient pole branch, with stator_resistance added to the
            // values that must be left out. One provided value of the three is enough for a
            // finding.
            if (!provided(m.stator_resistance) && !provided(m.saturation_factor_q_axis) &&
                !provided(m.saturation_factor120q_axis)) {
                return;
            }
            out.push_back(make_violation(
                mrid,
                RuleTexts{
                    .rule_id =
                        "dy457:SynchronousMachineTimeConstantReactance-modelType-SubtransientRoundRotorSimplified",
                    .class_ = kClass,
                    .property = kProperty,
                    .message =
                        "Missing attributes or default values not provided according to 61970-457 Annex A (subtransientSimplified/roundRotor).",
                    .severity = kViolation,
                    .name = "C:457:DY:RotatingMachineDynamics:modelType-SubtransientRoundRotorSimplified"}));
        }
    });
    return out;
}

// Rows 1 to 4 of the exciter rules: T must be positive when the companion C is absent or 0.
bool positive_needed_without_companion(const std::optional<double>& tested, const std::optional<double>& companion) {
    // An absent companion counts as 0. Any other value, negative ones included, switches the rule
    // off: with kir = 5 a kpr of -1 passes, while with kir absent it is reported.
    bool applies = !companion || *companion == 0.0;
    // An absent tested value fails just as 0 or a negative one does, so leaving out both values of
    // a pair is reported.
    return applies && (!tested || *tested <= 0.0);
}

// Rows 6 and 7: T must be positive when the companion C is positive.
bool positive_needed_with_companion(const std::optional<double>& tested, const std::optional<double>& companion) {
    // Here an absent companion switches the rule off, the reverse of the function above. With kd =
    // 2 an absent td fails; with kd = 0 or no kd, td is not looked at.
    bool applies = companion && *companion > 0.0;
    return applies && (!tested || *tested <= 0.0);
}

// Step 4.
Violations check_exciter_parameters(const CimDataset& ds) {
    // Each class has its own pass over the dataset, so findings come out grouped by exciter class
    // in the order of the blocks below. The two helpers above hold the conditions; the blocks
    // differ in fields and texts.
    Violations out;
    for_each_exact<morvane::ExcAC8B>(ds, [&](std::string_view mrid, const morvane::ExcAC8B& e) {
        // The tested value goes first and the companion second. Both are optional<double>, so the
        // compiler would accept them swapped and the rule would then test kir instead of kpr.
        if (positive_needed_without_companion(e.kpr, e.kir)) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcAC8B.kpr-valueRange",
                                                         .class_ = "ExcAC8B",
                                                         .property = "ExcAC8B.kpr",
                                                         .message = "The value negative or zero when ExcAC8B.kir = 0.",
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:ExcAC8B.kpr:valueRange"}));
        }
    });
    for_each_exact<morvane::ExcIEEEAC8B>(ds, [&](std::string_view mrid, const morvane::ExcIEEEAC8B& e) {
        if (positive_needed_without_companion(e.kpr, e.kir)) {
            out.push_back(
                make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcIEEEAC8B.kpr-valueRange",
                                               .class_ = "ExcIEEEAC8B",
                                               .property = "ExcIEEEAC8B.kpr",
                                               .message = "The value negative or zero when ExcIEEEAC8B.kir = 0.",
                                               .severity = kViolation,
                                               .name = "C:302:DY:ExcIEEEAC8B.kpr:valueRange"}));
        }
    });
    for_each_exact<morvane::ExcIEEEAC7B>(ds, [&](std::string_view mrid, const morvane::ExcIEEEAC7B& e) {
        // The two pairs of this class are tested independently. An object with kpa, kia, kpr and
        // kir all absent gets two findings, one for kpa and one for kpr.
        if (positive_needed_without_companion(e.kpa, e.kia)) {
            out.push_back(
                make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcIEEEAC7B.kpa-valueRange",
                                               .class_ = "ExcIEEEAC7B",
                                               .property = "ExcIEEEAC7B.kpa",
                                               .message = "The value negative or zero when ExcIEEEAC7B.kia = 0.",
                                               .severity = kViolation,
                                               .name = "C:302:DY:ExcIEEEAC7B.kpa:valueRange"}));
        }
        if (positive_needed_without_companion(e.kpr, e.kir)) {
            out.push_back(
                make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcIEEEAC7B.kpr-valueRange",
                                               .class_ = "ExcIEEEAC7B",
                                               .property = "ExcIEEEAC7B.kpr",
                                               .message = "The value negative or zero when ExcIEEEAC7B.kir = 0.",
                                               .severity = kViolation,
                                               .name = "C:302:DY:ExcIEEEAC7B.kpr:valueRange"}));
        }
    });
    for_each_exact<morvane::ExcBBC>(ds, [&](std::string_view mrid, const morvane::ExcBBC& e) {
        // No companion can switch this test off, so a missing k is reported for each ExcBBC. It is
        // a test for zero, not for a positive value as in the blocks around it.
        if (absent_or_zero(e.k)) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcBBC.k-valueRange",
                                                         .class_ = "ExcBBC",
                                                         .property = "ExcBBC.k",
                                                         .message = "The value is 0.",
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:ExcBBC.k:valueRange"}));
        }
    });
    for_each_exact<morvane::ExcIEEEDC4B>(ds, [&](std::string_view mrid, const morvane::ExcIEEEDC4B& e) {
        // A positive kd makes td necessary. An object that leaves both out passes, unlike in the
        // pairs tested without a companion above.
        if (positive_needed_with_companion(e.td, e.kd)) {
            out.push_back(
                make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcIEEEDC4B.td-valueRange",
                                               .class_ = "ExcIEEEDC4B",
                                               .property = "ExcIEEEDC4B.td",
                                               .message = "The value negative or zero when ExcIEEEDC4B.kd > 0.",
                                               .severity = kViolation,
                                               .name = "C:302:DY:ExcIEEEDC4B.td:valueRange"}));
        }
    });
    for_each_exact<morvane::ExcSEXS>(ds, [&](std::string_view mrid, const morvane::ExcSEXS& e) {
        // kc is the tested value and tc only decides whether the rule applies: tc = 1 with kc = 0
        // is reported, tc = 0 with kc = 0 is not.
        if (positive_needed_with_companion(e.kc, e.tc)) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:ExcSEXS.kc-valueRange",
                                                         .class_ = "ExcSEXS",
                                                         .property = "ExcSEXS.kc",
                                                         .message = "The value negative or zero when ExcSEXS.tc > 0.",
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:ExcSEXS.kc:valueRange"}));
        }
    });
    return out;
}

// Step 5.
Violations check_stabilizer_input_signals(const CimDataset& ds) {
    // The two stabilizer classes go through the same comparison in separate passes, since each
    // finding carries its own class, property and rule id.
    Violations out;
    constexpr std::string_view kMessage = "Input signal #1 and input signal #2 are not different.";
    for_each_exact<morvane::Pss2ST>(ds, [&](std::string_view mrid, const morvane::Pss2ST& pss) {
        // Both signals must be present before they are compared. Without the first two conditions,
        // two absent signals would be dereferenced; with them, an object that gives one signal or
        // none passes.
        if (pss.input_signal1type && pss.input_signal2type && *pss.input_signal1type == *pss.input_signal2type) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:Pss2ST-inputSignals",
                                                         .class_ = "Pss2ST",
                                                         .property = "Pss2ST.inputSignal1Type",
                                                         .message = kMessage,
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:Pss2ST:inputSignals"}));
        }
    });
    for_each_exact<morvane::PssWECC>(ds, [&](std::string_view mrid, const morvane::PssWECC& pss) {
        // Equality is on the text of the signal kinds. The finding names inputSignal1Type as its
        // property, although the rule concerns the pair.
        if (pss.input_signal1type && pss.input_signal2type && *pss.input_signal1type == *pss.input_signal2type) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:PssWECC-inputSignals",
                                                         .class_ = "PssWECC",
                                                         .property = "PssWECC.inputSignal1Type",
                                                         .message = kMessage,
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:PssWECC:inputSignals"}));
        }
    });
    return out;
}

// Ties the last part of an attribute name to the field that holds its value, so that
// check_gov_hydro4 can loop over the fields and still name the one at fault. The pointer refers
// into the GovHydro4 being visited and owns nothing, so an entry must not outlive the callback
// that made it.
struct NamedValue {
    std::string_view attribute;
    const std::optional<double>* value;
};

// Builds the texts of one finding from the bare attribute name. For "gv5" the rule id becomes
// "dyu:GovHydro4.gv5-valueRange", the name "C:302:DY:GovHydro4.gv5:valueRange" and the property
// "GovHydro4.gv5".
void push_gov_hydro4(Violations& out, std::string_view mrid, std::string_view attribute, std::string_view message) {
    // The composed texts are held in named strings so that they are still alive when
    // make_violation reads them through RuleTexts.
    std::string rule_id = "dyu:GovHydro4." + std::string(attribute) + "-valueRange";
    std::string name = "C:302:DY:GovHydro4." + std::string(attribute) + ":valueRange";
    std::string property = format_message("GovHydro4.{}", attribute);
    out.push_back(make_violation(mrid, RuleTexts{.rule_id = rule_id,
                                                 .class_ = "GovHydro4",
                                                 .property = property,
                                                 .message = message,
                                                 .severity = kViolation,
                                                 .name = name}));
}

// Step 6.
Violations check_gov_hydro4(const CimDataset& ds) {
    // The model kind decides which values must be zero and whether the gate points must rise. Each
    // failing attribute gets a finding of its own, so one governor can produce many.
    Violations out;
    for_each_exact<GovHydro4>(ds, [&](std::string_view mrid, const GovHydro4& g) {
        // Without a model kind none of the conditions below can be chosen, so the object is left
        // alone.
        if (!g.model) return;
        const morvane::Text& model = *g.model;
        // These tables are rebuilt for each governor because they hold addresses of its fields.
        const NamedValue blades[] = {{"bmax", &g.bmax}, {"bgv0", &g.bgv0}, {"bgv1", &g.bgv1}, {"bgv2", &g.bgv2},
                                     {"bgv3", &g.bgv3}, {"bgv4", &g.bgv4}, {"bgv5", &g.bgv5}};
        // The order matters here: entry n must be gv followed by n, because the loop further down
        // compares each entry with the one before it and names both.
        const NamedValue gates[] = {{"gv0", &g.gv0}, {"gv1", &g.gv1}, {"gv2", &g.gv2},
                                    {"gv3", &g.gv3}, {"gv4", &g.gv4}, {"gv5", &g.gv5}};
        // Used in the simple case only; for the other two kinds the pgv values are not examined.
        const NamedValue powers[] = {{"pgv0", &g.pgv0}, {"pgv1", &g.pgv1}, {"pgv2", &g.pgv2},
                                     {"pgv3", &g.pgv3}, {"pgv4", &g.pgv4}, {"pgv5", &g.pgv5}};
        // An absent value counts as 0 and therefore passes wherever zero is demanded.
        auto non_zero = [](const NamedValue& v) { return v.value->value_or(0.0) != 0.0; };
        // For this kind all 19 values in the three tables must be 0 or absent. Each one that is
        // not is reported separately, blades first, then gates, then powers.
        if (model == "GovHydro4ModelKind.simple") {
            constexpr std::string_view kMessage = "The value is not 0 when GovHydro4.model is simple.";
            for (const NamedValue& v : blades) {
                if (non_zero(v)) push_gov_hydro4(out, mrid, v.attribute, kMessage);
            }
            for (const NamedValue& v : gates) {
                if (non_zero(v)) push_gov_hydro4(out, mrid, v.attribute, kMessage);
            }
            for (const NamedValue& v : powers) {
                if (non_zero(v)) push_gov_hydro4(out, mrid, v.attribute, kMessage);
            }
            // The early exit is essential: the rising test below would reject the zeros that this
            // kind has just been required to have.
            return;
        }
        // Francis and Pelton share one kind and Kaplan is the other; the message texts below name
        // both where a condition applies to both.
        bool francis = model == "GovHydro4ModelKind.francisPelton";
        // A model text that is none of the three known kinds ends here without a finding.
        if (!francis && model != "GovHydro4ModelKind.kaplan") return;
        // Only this kind demands zero blade values. A Kaplan governor skips the block and may
        // carry any of them.
        if (francis) {
            for (const NamedValue& v : blades) {
                if (non_zero(v)) {
                    push_gov_hydro4(out, mrid, v.attribute,
                                    "The value is not 0 when GovHydro4.model is francisPelton.");
                }
            }
        }
        // Checks that gv0 to gv4 rise strictly. With 0, 0.2, 0.2, 0.5 and 0.9 only n = 2 fails, so
        // gv2 is reported and the message names gv1. The loop stops at 4 because gv5 has an upper
        // limit as well and is tested after it.
        for (std::size_t n = 1; n <= 4; ++n) {
            // Absent points are read as 0 and are not skipped. If all six gate points are missing,
            // this loop gives four findings and the gv5 test a fifth.
            double prev = gates[n - 1].value->value_or(0.0);
            double cur = gates[n].value->value_or(0.0);
            // Equal neighbours fail too, as the rise must be strict. The finding goes to the later
            // point of the pair.
            if (prev >= cur) {
                // The formatted message is a temporary passed as a string_view. It lives until the
                // end of this full call expression, which is as long as push_gov_hydro4 needs it.
                push_gov_hydro4(out, mrid, gates[n].attribute,
                                format_message("The value is not greater than GovHydro4.{} when GovHydro4.model is "
                                               "francisPelton or kaplan.",
                                               gates[n - 1].attribute));
            }
        }
        double gv4 = g.gv4.value_or(0.0);
        double gv5 = g.gv5.value_or(0.0);
        // gv5 must lie strictly between gv4 and 1. With gv4 = 0.9, a gv5 of 0.95 passes while 1.0
        // or 0.9 fails. Breaking both conditions still gives one finding, which is why the message
        // covers both.
        if (gv5 >= 1.0 || gv4 >= gv5) {
            push_gov_hydro4(out, mrid, "gv5",
                            "The value is either not greater than GovHydro4.gv4 or it is not less than 1 when "
                            "GovHydro4.model is francisPelton or kaplan.");
        }
    });
    return out;
}

// Step 7: coefficients a static load model type does not use must stay 0.
Violations check_static_load_model_types(const CimDataset& ds) {
    // Each branch below lists the coefficients its type has no use for and sets the texts that go
    // with it; the finding itself is then built in one place.
    Violations out;
    for_each_exact<LoadStatic>(ds, [&](std::string_view mrid, const LoadStatic& load) {
        // A load without a model type has no list of unused coefficients to be tested against.
        if (!load.static_load_model_type) return;
        const morvane::Text& type = *load.static_load_model_type;
        // Takes pointers so that the optionals are not copied into the list, and stops at the
        // first one provided. The finding therefore cannot tell which coefficient caused it.
        auto any_defined = [](std::initializer_list<const std::optional<double>*> values) {
            for (const auto* v : values) {
                if (provided(*v)) return true;
            }
            return false;
        };
        // These views stay empty unless a branch fills them. That does no harm, since defined can
        // become true only in a branch that also sets all three.
        std::string_view rule_id, name, message;
        bool defined = false;
        // The longest list: all kp and kq coefficients, the two frequency ones kpf and kqf, and
        // the six exponents, 16 fields in all.
        if (type == "StaticLoadModelKind.constantZ") {
            defined =
                any_defined({&load.kp1, &load.kp2, &load.kp3, &load.kp4, &load.kpf, &load.kq1, &load.kq2, &load.kq3,
                             &load.kq4, &load.kqf, &load.ep1, &load.ep2, &load.ep3, &load.eq1, &load.eq2, &load.eq3});
            rule_id = "dyu:LoadStatic.staticLoadModelType-constantZ";
            name = "C:302:DY:StaticLoadModelKind.constantZ:requiredAttributes";
            message = "The load is represented as a constant impedance but other properties (attributes) are defined.";
        } else if (type == "StaticLoadModelKind.zIP1") {
            // The exponents are barred, and so are kp4 and kq4. kpf and kqf are not in this list,
            // so a zIP1 load may have them.
            defined =
                any_defined({&load.ep1, &load.ep2, &load.ep3, &load.eq1, &load.eq2, &load.eq3, &load.kp4, &load.kq4});
            rule_id = "dyu:LoadStatic.staticLoadModelType-zIP1";
            name = "C:302:DY:StaticLoadModelKind.zIP1:requiredAttributes";
            message = "Unnecessary properties defined for zIP1 model type.";
        } else if (type == "StaticLoadModelKind.zIP2") {
            // Differs from zIP1 only in leaving out kp4 and kq4: a load that provides kp4 is
            // reported as zIP1 but not as zIP2.
            defined = any_defined({&load.ep1, &load.ep2, &load.ep3, &load.eq1, &load.eq2, &load.eq3});
            rule_id = "dyu:LoadStatic.staticLoadModelType-zIP2";
            name = "C:302:DY:StaticLoadModelKind.zIP2:requiredAttributes";
            message = "Unnecessary properties defined for zIP2 model type.";
        } else if (type == "StaticLoadModelKind.exponential") {
            // The exponents are what this type works with, so only the fourth kp and kq
            // coefficients are barred.
            defined = any_defined({&load.kp4, &load.kq4});
            rule_id = "dyu:LoadStatic.staticLoadModelType-exponental";
            name = "C:302:DY:StaticLoadModelKind.exponential:requiredAttributes";
            message = "Unnecessary properties defined for exponential model type (kp4/kq4).";
        }
        // A type outside the four branches leaves defined false, so it passes. A load gets at most
        // one finding, however many unused coefficients it has.
        if (defined)
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = rule_id,
                                                         .class_ = "LoadStatic",
                                                         .property = "LoadStatic.staticLoadModelType",
                                                         .message = message,
                                                         .severity = kViolation,
                                                         .name = name}));
    });
    return out;
}

// Step 8.
Violations check_saturation_factors(const CimDataset& ds) {
    // The two factors are fields of the common base RotatingMachineDynamics, so one callback
    // serves all the model classes, and class_name puts the concrete class into the finding.
    Violations out;
    for (std::string_view class_name : kMachineModelClasses) {
        for_each_listed_as<RotatingMachineDynamics>(
            ds, class_name, [&](std::string_view mrid, const morvane::ClassInfo&, const RotatingMachineDynamics& m) {
                // Both factors are needed for the comparison; an absent one is not treated as 0
                // here, in contrast to the GovHydro4 gate points.
                if (!m.saturation_factor || !m.saturation_factor120) return;
                // Equal factors pass: 0.1 and 0.1 is accepted, 0.2 with a saturationFactor120 of
                // 0.1 is reported. Written as a negated comparison, it also lets a NaN through
                // without a finding.
                if (!(*m.saturation_factor > *m.saturation_factor120)) return;
                out.push_back(make_violation(
                    mrid, RuleTexts{.rule_id = "dyu:RotatingMachineDynamics.saturationFactor120-valueRange",
                                    .class_ = class_name,
                                    .property = "RotatingMachineDynamics.saturationFactor120",
                                    .message = "The value is less than RotatingMachineDynamics.saturationFactor.",
                                    .severity = kViolation,
                                    .name = "C:302:DY:RotatingMachineDynamics.saturationFactor120:valueRange"}));
            });
    }
    return out;
}

// Step 9.
Violations check_simplified_machine_saturation(const CimDataset& ds) {
    // This class is also in the list of check_saturation_factors, so a simplified machine whose
    // factors are in the wrong order can get a finding from each of the two checks.
    Violations out;
    for_each_exact<morvane::SynchronousMachineSimplified>(ds, [&](std::string_view mrid,
                                                                  const morvane::SynchronousMachineSimplified& m) {
        // One factor is enough for the finding, and two still give only one. The property is
        // rdf:type because the objection is to the class having such values at all, not to one
        // value.
        if (!provided(m.saturation_factor) && !provided(m.saturation_factor120)) return;
        out.push_back(make_violation(
            mrid, RuleTexts{.rule_id = "dyu:SynchronousMachineSimplified-requiredAttributes",
                            .class_ = "SynchronousMachineSimplified",
                            .property = "rdf:type",
                            .message = "Saturation related attributes are not needed for SynchronousMachineSimplified.",
                            .severity = kViolation,
                            .name = "C:302:DY:SynchronousMachineSimplified:requiredAttributes"}));
    });
    return out;
}

// Step 10.
Violations check_gov_steam_fv3(const CimDataset& ds) {
    Violations out;
    for_each_exact<morvane::GovSteamFV3>(ds, [&](std::string_view mrid, const morvane::GovSteamFV3& g) {
        // An absent t5 passes, and so does 0; only a value below zero is reported.
        if (g.t5 && *g.t5 < 0.0) {
            out.push_back(make_violation(mrid, RuleTexts{.rule_id = "dyu:GovSteamFV3.t5-valueRange",
                                                         .class_ = "GovSteamFV3",
                                                         .property = "GovSteamFV3.t5",
                                                         .message = "The value is negative.",
                                                         .severity = kViolation,
                                                         .name = "C:302:DY:GovSteamFV3.t5:valueRange"}));
        }
    });
    return out;
}

// The own base-power field of a governor class, found by its attribute key.
const morvane::FieldInfo* mwbase_field(const morvane::ClassInfo& info) {
    // Field keys carry the class name, so the key sought for GovCT1 is "GovCT1.mwbase". Only the
    // class's own fields are searched, so one inherited from a base class would not be found.
    std::string key = std::string(info.name) + ".mwbase";
    for (const morvane::FieldInfo& field : info.own_fields) {
        // The kind is checked as well as the key because the caller reads the field as
        // optional<double>. The pointer returned refers into the class info and is not the
        // caller's to free.
        if (field.key == key && field.kind == morvane::FieldKind::Float) return &field;
    }
    return nullptr;
}

}  // namespace

// Step 1: an exciter whose machine model is a SynchronousMachineSimplified.
Violations check_excitation_system_smd(const CimDataset& ds) {
    // This check and the two others below that are named in validate stand outside the unnamed
    // namespace, so they have external linkage and can be called from other source files.
    Violations out;
    for (std::string_view class_name : kExciterClasses) {
        for_each_listed_as<morvane::ExcitationSystemDynamics>(
            ds, class_name,
            [&](std::string_view mrid, const morvane::ClassInfo&, const morvane::ExcitationSystemDynamics& exc) {
                // An exciter without a machine reference is not reported by this rule.
                if (!exc.synchronous_machine_dynamics) return;
                const morvane::CimElement* target = ds.find_element(strip_ref(*exc.synchronous_machine_dynamics));
                // The target's class name must match exactly. A reference that leads to no element
                // gives no finding either.
                if (target == nullptr || target->type_name() != "SynchronousMachineSimplified") return;
                out.push_back(make_violation(
                    mrid,
                    RuleTexts{
                        .rule_id =
                            "dy457:ExcitationSystemDynamics.SynchronousMachineDynamicsSynchronousMachineSimplified-valueType",
                        .class_ = class_name,
                        .property = "ExcitationSystemDynamics.SynchronousMachineDynamics",
                        .message =
                            "The association ExcitationSystemDynamics.SynchronousMachineDynamics points to an object of type SynchronousMachineSimplified.",
                        .severity = kViolation,
                        .name = "C:457:DY:ExcitationSystemDynamics.SynchronousMachineDynamics:reference"}));
            });
    }
    return out;
}

// Step 3: a governor's base power equals the rated active power of the machine it drives,
// reached through its machine dynamics model.
Violations check_turbine_governor_mbase(const CimDataset& ds) {
    // Goes from the governor to its machine model, from there to the synchronous machine, and
    // compares the base power with the machine's ratings. If a link or value on this path is
    // missing, the governor is passed over, so a finding means both sides were known.
    Violations out;
    // An absolute limit, not a relative one: it allows the same difference for a small machine as
    // for a large one.
    constexpr double kTolerance = 0.001;
    for (std::string_view class_name : kBasePowerGovernorClasses) {
        for_each_listed_as<morvane::TurbineGovernorDynamics>(
            ds, class_name,
            [&](std::string_view mrid, const morvane::ClassInfo& info, const morvane::TurbineGovernorDynamics& gov) {
                // A listed class that has no such field of its own gives null here, and its
                // governors are skipped without a finding.
                const morvane::FieldInfo* field = mwbase_field(info);
                if (field == nullptr) return;
                // gov is seen only as its common base part, so the value is reached through the
                // field description instead of through a named member of the concrete class.
                const auto& mwbase = morvane::field_ref<std::optional<double>>(gov, *field);
                // A base power of 0 is handled like an absent one, so it is not compared with the
                // ratings.
                if (!mwbase || *mwbase == 0.0 || !gov.synchronous_machine_dynamics) return;
                const morvane::CimElement* model = ds.find_element(strip_ref(*gov.synchronous_machine_dynamics));
                if (model == nullptr) return;
                // The machine reference is read from the model's rendered form, whatever its class.
                morvane::RdfBlock block = model->to_block();
                // The result is a string_view, so the block it was read from is kept in a named
                // local. Passing model->to_block() straight in would destroy the block at the end
                // of this statement, before the reference is used.
                std::optional<std::string_view> machine_ref =
                    single_resource(block, "SynchronousMachineDynamics.SynchronousMachine");
                if (!machine_ref) return;
                const auto* machine =
                    downcast_exact<morvane::SynchronousMachine>(find_entry(ds, strip_ref(*machine_ref)));
                // The ratings come with the equipment; unknown, the product is too.
                if (machine == nullptr || !machine->rated_power_factor || !machine->rated_s) return;
                // With a rated power factor of 0.9 and a ratedS of 100, p is 90. A base power of
                // 90.0005 is then within the tolerance, while 90.01 is reported.
                double p = *machine->rated_power_factor * *machine->rated_s;
                double m = *mwbase;
                // The negated form means that a NaN on either side also returns here, since a
                // comparison with NaN is false.
                if (!(std::fabs(m - p) > kTolerance)) return;
                out.push_back(make_violation(
                    mrid,
                    RuleTexts{.rule_id = "dyn457:TurbineGovernorDynamics-mbaseEquation",
                              .class_ = class_name,
                              .property = "mwbase",
                              .severity = kViolation,
                              .name = "C:457:DY:mwbase:equation"},
                    format_message(
                        "The value {} does not equal RotatingMachine.ratedPowerFactor * RotatingMachine.ratedS ({}).",
                        m, p)));
            });
    }
    return out;
}

// Step 11: governors and mechanical loads are associated with a machine model.
Violations check_dynamics_associations(const CimDataset& ds) {
    // Governors and mechanical loads need separate loops because their two association fields
    // belong to different base classes. The message is shared, while the rule ids differ.
    Violations out;
    constexpr std::string_view kMessage =
        "Required association to either SynchronousMachineDynamics or to AsynchronousMachineDynamics is missing.";
    for (std::string_view class_name : kAssociatedGovernorClasses) {
        for_each_listed_as<morvane::TurbineGovernorDynamics>(
            ds, class_name,
            [&](std::string_view mrid, const morvane::ClassInfo&, const morvane::TurbineGovernorDynamics& gov) {
                // One association of either kind is enough, and having both is accepted too. Only
                // the presence of the reference counts; whether it leads to an existing object is
                // not looked up here.
                if (gov.synchronous_machine_dynamics || gov.asynchronous_machine_dynamics) return;
                out.push_back(
                    make_violation(mrid, RuleTexts{.rule_id = "dyu:TurbineGovernorDynamics",
                                                   .class_ = class_name,
                                                   .property = "rdf:type",
                                                   .message = kMessage,
                                                   .severity = kViolation,
                                                   .name = "C:302:DY:TurbineGovernorDynamics:associationsCondition"}));
            });
    }
    for (std::string_view class_name : kMechanicalLoadClasses) {
        for_each_listed_as<morvane::MechanicalLoadDynamics>(
            ds, class_name,
            [&](std::string_view mrid, const morvane::ClassInfo&, const morvane::MechanicalLoadDynamics& load) {
                // The same condition as for the governors, read from the load's own pair of
                // references.
                if (load.synchronous_machine_dynamics || load.asynchronous_machine_dynamics) return;
                out.push_back(
                    make_violation(mrid, RuleTexts{.rule_id = "dyu:MechanicalLoadDynamics",
                                                   .class_ = class_name,
                                                   .property = "rdf:type",
                                                   .message = kMessage,
                                                   .severity = kViolation,
                                                   .name = "C:302:DY:MechanicalLoadDynamics:associationsCondition"}));
            });
    }
    return out;
}

// Runs the eleven checks in the order of their step numbers, which fixes the order of the findings
// in the result. Each check gets only the read-only dataset and returns a list of its own, so none
// depends on an earlier one. A new check has no effect until it is appended here.
Violations validate(const CimDataset& ds) {
    Violations out;
    append_findings(out, check_excitation_system_smd(ds));
    append_findings(out, check_time_constant_reactance_model_type(ds));
    append_findings(out, check_turbine_governor_mbase(ds));
    append_findings(out, check_exciter_parameters(ds));
    append_findings(out, check_stabilizer_input_signals(ds));
    append_findings(out, check_gov_hydro4(ds));
    append_findings(out, check_static_load_model_types(ds));
    append_findings(out, check_saturation_factors(ds));
    append_findings(out, check_simplified_machine_saturation(ds));
    append_findings(out, check_gov_steam_fv3(ds));
    append_findings(out, check_dynamics_associations(ds));
    return out;
}

}  // namespace dravelin::rules::dynamics
