// IEC wind models: the "WIndContQIEC" role of the type 3 or 4 turbine, the IEC suffix of the
// keys, the control-mode enumerations, and references of the wind parents.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

TEST(Families, WindTurbinesAndPlants) {
    const JsonCase json_cases[] = {
        {"the odd role spelling keeps its field name", "WindTurbineType3or4IEC",
         identified({{"w_ind_cont_qiec", "q"}, {"wind_cont_qiec", "x"}, {"wind_cont_curr_lim_iec", "c"}}), "",
         identified({{"w_ind_cont_qiec", "q"}, {"wind_cont_curr_lim_iec", "c"}}),
         Fields{{"WindTurbineType3or4IEC.WIndContQIEC", FieldValue::resource("q")},
                {"WindTurbineType3or4IEC.WindContCurrLimIEC", FieldValue::resource("c")}}},
        {"control modes are enumeration texts", "WindContQIEC",
         identified({{"wind_qcontrol_modes_type", "WindQcontrolModeKind.voltage"},
                     {"wind_uvrt_qcontrol_modes_type", ""},
                     {"udb_1", 1},
                     {"windQcontrolModesType", "x"}}),
         "",
         identified(
             {{"wind_qcontrol_modes_type", "WindQcontrolModeKind.voltage"}, {"wind_uvrt_qcontrol_modes_type", ""}}),
         Fields{{"WindContQIEC.windQcontrolModesType", FieldValue::resource("WindQcontrolModeKind.voltage")},
                {"WindContQIEC.windUVRTQcontrolModesType", FieldValue::resource("")}}},
        {"control-block records are no dynamics blocks", "WindContQLimIEC", identified({{"qmax", "1.5"}}),
         "invalid type: string \"1.5\", expected f64"},
        {"empty object: the missing id", "WindContPType4aIEC", json::object(), "missing field `id`"},
        {"flag of WindGenType3bIEC", "WindGenType3bIEC", identified({{"mwtcwp", 1}}),
         "invalid type: integer `1`, expected a boolean"},
        {"wind plant references from three levels", "WindPlantIEC",
         identified({{"wind_plant_freq_pcontrol_iec", " #f "}, {"remote_input_signal", "r"}, {"enabled", true}}), "",
         identified({{"wind_plant_freq_pcontrol_iec", " #f "}, {"remote_input_signal", "r"}, {"enabled", true}}),
         Fields{{"WindPlantIEC.WindPlantFreqPcontrolIEC", FieldValue::resource(" #f ")},
                {"WindPlantDynamics.RemoteInputSignal", FieldValue::resource("r")},
                {"DynamicsFunctionBlock.enabled", FieldValue::literal("true")}}},
        {"mechanics reference is a text", "WindTurbineType1or2IEC",
         identified({{"wind_mech_iec", json::array({"M1"})}}), "invalid type: sequence, expected a string"},
        {"type 4 generator key without an underscore before iec", "WindTurbineType4bIEC",
         identified({{"wind_gen_type4iec", "g"}, {"wind_gen_type4_iec", "x"}}), "",
         identified({{"wind_gen_type4iec", "g"}}),
         Fields{{"WindTurbineType4bIEC.WindGenType4IEC", FieldValue::resource("g")}}},
        {"turbine base reference before the missing id", "WindTurbineType3or4Dynamics",
         without(identified({{"remote_input_signal", 5}}), {"id"}), "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : json_cases) run(c);

    const BlockCase block_cases[] = {
        {"role keys of sibling generators are ignored",
         "WindGenTurbineType1aIEC",
         {{"WindGenTurbineType1bIEC.WindPitchContPowerIEC", FieldValue::resource("p")},
          {"WindGenTurbineType2IEC.WindContRotorRIEC", FieldValue::resource("r")},
          {"WindTurbineType1or2IEC.WindMechIEC", FieldValue::resource("m")}},
         identified({{"wind_mech_iec", "m"}}, "_b"),
         {{"WindTurbineType1or2IEC.WindMechIEC", FieldValue::resource("m")}}},
        {"control mode given as a literal stays absent",
         "WindContQIEC",
         {{"WindContQIEC.windQcontrolModesType", FieldValue::literal("WindQcontrolModeKind.voltage")},
          {"WindContQIEC.windUVRTQcontrolModesType", FieldValue::resource(" x ")}},
         identified({{"wind_uvrt_qcontrol_modes_type", " x "}}, "_b"),
         {{"WindContQIEC.windUVRTQcontrolModesType", FieldValue::resource(" x ")}}},
        {"a repeated plant reference stays absent",
         "WindTurbineType3IEC",
         {{"WindTurbineType3or4Dynamics.WindPlantDynamics", FieldValue::resource_list(Items{"a", "b"})}},
         identified({}, "_b"),
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
