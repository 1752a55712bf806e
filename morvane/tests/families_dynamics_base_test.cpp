// Machine, load, HVDC and other dynamics bases: the proprietary-parameter root record with its
// 26 positions, and the order in which the levels of a dynamics chain report.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Checks dynamics records through JSON rows and then block rows, after building by hand the
// positional arrays that the proprietary-parameter record accepts in place of an object. Many JSON
// rows carry two faults at once, and the expected message shows which level of the chain is read
// first. The block rows show which inherited keys a type picks up and which it passes over.
TEST(Families, MachineLoadAndHvdcDynamics) {
    json parameter = json::array({"_p"});
    // One id plus 25 nulls gives the 26 positions, indexes 0 to 25. A field added to the record
    // changes this count, the indexes below and the lengths in the expected messages together.
    for (int i = 0; i < 25; ++i) parameter.push_back(nullptr);
    parameter[4] = "exc";  // excitation_system_user_defined
    parameter[25] = 7;     // parameter_number
    json parameter_short = parameter;
    // Drops index 25, the slot holding 7, so 25 entries remain and the error reports length 25.
    // The copy keeps `parameter` itself intact for the row that must succeed.
    parameter_short.erase(parameter_short.size() - 1);
    json parameter_long = parameter;
    // One null past the end makes 27 entries. Even an empty extra slot is refused, and with a
    // different message from the short array.
    parameter_long.push_back(nullptr);

    // In the two-fault rows the reported fault is the one met first: for CSCUserDefined,
    // `proprietary` = 7 is named although `enabled` is wrong too, and a wrong `enabled` on
    // HVDCDynamics comes before the missing `name`. The value 9223372036854775808 is one above the
    // largest signed 64-bit integer, so it has the right type but an invalid value, whereas 3.0
    // already fails on type. A key outside the type's own set is dropped, as `enabled` is for
    // LoadAggregate and `epfd` for LoadStatic; null positions are likewise left out of the written
    // JSON.
    const JsonCase json_cases[] = {
        {"proprietary parameter by position", "ProprietaryParameterDynamics", parameter, "",
         json{{"excitation_system_user_defined", "exc"}, {"id", "_p"}, {"parameter_number", 7}},
         Fields{{"ProprietaryParameterDynamics.ExcitationSystemUserDefined", FieldValue::resource("exc")},
                {"ProprietaryParameterDynamics.parameterNumber", FieldValue::literal("7")}}},
        {"proprietary parameter array too short", "ProprietaryParameterDynamics", parameter_short,
         "invalid length 25, expected struct ProprietaryParameterDynamics with 26 elements"},
        {"proprietary parameter array too long", "ProprietaryParameterDynamics", parameter_long,
         "invalid length 27, expected fewer elements in array"},
        {"proprietary parameter needs its id", "ProprietaryParameterDynamics", json{{"_type", "x"}},
         "missing field `id`"},
        {"parameter number is an integer", "ProprietaryParameterDynamics",
         json{{"id", "_p"}, {"parameter_number", 3.0}}, "invalid type: floating point `3.0`, expected i64"},
        {"parameter number beyond the range", "ProprietaryParameterDynamics",
         json{{"id", "_p"}, {"parameter_number", 9223372036854775808ULL}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"user-defined level before the function block", "CSCUserDefined",
         identified({{"enabled", "x"}, {"proprietary", 7}}), "invalid type: integer `7`, expected a boolean"},
        {"function block before the identified object", "HVDCDynamics", without(identified({{"enabled", 1}}), {"name"}),
         "invalid type: integer `1`, expected a boolean"},
        {"rotating machine damping is a float", "SynchronousMachineSimplified", identified({{"damping", true}}),
         "invalid type: boolean `true`, expected f64"},
        {"machine level before the rotating level", "SynchronousMachineTimeConstantReactance",
         identified({{"damping", "d"}, {"synchronous_machine", 5}}), "invalid type: integer `5`, expected a string"},
        {"saturation key after the digit rule", "SynchronousMachineEquivalentCircuit",
         identified({{"saturation_factor120q_axis", 1}, {"saturation_factor_120q_axis", 2}, {"efd_base_ratio", 1.5}}),
         "", identified({{"saturation_factor120q_axis", 1.0}, {"efd_base_ratio", 1.5}}),
         Fields{{"SynchronousMachineDetailed.saturationFactor120QAxis", FieldValue::literal("1")},
                {"SynchronousMachineDetailed.efdBaseRatio", FieldValue::literal("1.5")}}},
        {"load dynamics holds nothing of its own", "LoadAggregate", identified({{"enabled", true}}), "", identified(),
         Fields{}},
        {"static load part is no dynamics block", "LoadStatic", identified({{"kp1", 1}, {"epfd", 2}}), "",
         identified({{"kp1", 1.0}}), Fields{{"LoadStatic.kp1", FieldValue::literal("1")}}},
        {"mechanical load: own key before the missing id", "MechLoad1", without(identified({{"d", true}}), {"id"}),
         "invalid type: boolean `true`, expected f64"},
        {"user-defined converter is no root", "SVCUserDefined", json::array(),
         "invalid type: sequence, expected struct SVCUserDefined"},
    };
    for (const auto& c : json_cases) run(c);

    // Keys are matched by the CIM class that declares them, so the simplified machine collects
    // values under three different class prefixes. The proprietary record takes no
    // `IdentifiedObject.name`, and "TRUE" in capitals does not count as a boolean, which leaves
    // the id alone.
    const BlockCase block_cases[] = {
        {"load dynamics ignores the consumer role",
         "LoadDynamics",
         {{"LoadDynamics.EnergyConsumer", FieldValue::resource("ec")}},
         identified({}, "_b"),
         {}},
        {"simplified machine reads the machine keys",
         "SynchronousMachineSimplified",
         {{"SynchronousMachineDynamics.SynchronousMachine", FieldValue::resource("sm")},
          {"RotatingMachineDynamics.inertia", FieldValue::literal("3.5")},
          {"DynamicsFunctionBlock.enabled", FieldValue::literal("true")}},
         identified({{"synchronous_machine", "sm"}, {"inertia", 3.5}, {"enabled", true}}, "_b"),
         {{"SynchronousMachineDynamics.SynchronousMachine", FieldValue::resource("sm")},
          {"RotatingMachineDynamics.inertia", FieldValue::literal("3.5")},
          {"DynamicsFunctionBlock.enabled", FieldValue::literal("true")}}},
        {"proprietary parameter holds no IdentifiedObject texts",
         "ProprietaryParameterDynamics",
         {{"IdentifiedObject.name", FieldValue::literal("n")},
          {"ProprietaryParameterDynamics.booleanParameterValue", FieldValue::literal("TRUE")}},
         json{{"id", "_b"}},
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
