// Measurements, values, controls, limits and quality: the required texts of each level, the
// reference lists of limit sets, and the two roots read by position.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

TEST(Families, MeasurementsControlsLimitsAndQuality) {
    json quality = json::array({"_q"});
    for (int i = 0; i < 12; ++i) quality.push_back(nullptr);
    json quality_long = quality;
    quality_long.push_back(nullptr);
    const json control = identified({{"control_type", "ThreePhaseActivePower"}, {"time_stamp", ""}});

    const JsonCase json_cases[] = {
        {"measurement type before the missing id", "Analog", without(identified(), {"id", "measurement_type"}),
         "missing field `measurement_type`"},
        {"own boolean before the measurement level", "Analog", identified({{"positive_flow_in", 1}}),
         "invalid type: integer `1`, expected a boolean"},
        {"measurement type is not null", "Discrete", identified({{"measurement_type", nullptr}}),
         "invalid type: null, expected a string"},
        {"value time stamp before the missing id", "AnalogValue", without(identified(), {"id"}),
         "missing field `time_stamp`"},
        {"own reference before the missing time stamp", "AnalogValue", identified({{"analog", 5}}),
         "invalid type: integer `5`, expected a string"},
        {"control type before time stamp and id", "SetPoint", json::object(), "missing field `control_type`"},
        {"time stamp after control type", "Command", without(control, {"time_stamp"}), "missing field `time_stamp`"},
        {"own reference before the control level", "AccumulatorReset", identified({{"accumulator_value", 1}}),
         "invalid type: integer `1`, expected a string"},
        {"command value is an integer", "Command", with(control, {{"value", 5.5}}),
         "invalid type: floating point `5.5`, expected i64"},
        {"set point value is a float", "SetPoint", with(control, {{"value", 5}}), "", with(control, {{"value", 5.0}}),
         Fields{{"Control.controlType", FieldValue::literal("ThreePhaseActivePower")},
                {"SetPoint.value", FieldValue::literal("5")}}},
        {"limit set needs its measurement list", "AnalogLimitSet", without(identified(), {"id"}),
         "missing field `measurements`"},
        {"limit set list is not null", "AccumulatorLimitSet", identified({{"measurements", nullptr}}),
         "invalid type: null, expected a sequence"},
        {"limit set with measurements", "AccumulatorLimitSet", identified({{"measurements", {"m1", "m2"}}}), "",
         identified({{"measurements", {"m1", "m2"}}}),
         Fields{{"AccumulatorLimitSet.Measurements", FieldValue::resource_list(Items{"m1", "m2"})}}},
        {"accumulator limit is an integer", "AccumulatorLimit", identified({{"value", 5.5}}),
         "invalid type: floating point `5.5`, expected i64"},
        {"quality by position", "Quality61850", quality, "", json{{"id", "_q"}}, Fields{}},
        {"quality array too short", "Quality61850", json::array({"_q"}),
         "invalid length 1, expected struct Quality61850 with 13 elements"},
        {"quality array too long", "Quality61850", quality_long, "invalid length 14, expected fewer elements in array"},
        {"quality flags are booleans", "Quality61850", json{{"id", "_q"}, {"test", "yes"}},
         "invalid type: string \"yes\", expected a boolean"},
        {"value quality is no root", "MeasurementValueQuality", quality,
         "invalid type: sequence, expected struct MeasurementValueQuality"},
        {"value quality without id", "MeasurementValueQuality", json{{"measurement_value", "v"}}, "missing field `id`"},
        {"value quality keys", "MeasurementValueQuality",
         json{{"id", "_q"}, {"measurement_value", "v"}, {"validity", "Validity.GOOD"}, {"suspect", false}}, "",
         json{{"id", "_q"}, {"measurement_value", "v"}, {"suspect", false}, {"validity", "Validity.GOOD"}},
         Fields{{"MeasurementValueQuality.MeasurementValue", FieldValue::resource("v")},
                {"Quality61850.suspect", FieldValue::literal("false")},
                {"Quality61850.validity", FieldValue::resource("Validity.GOOD")}}},
        {"limit kind array too long", "LimitKind", json::array({"a", "b"}),
         "invalid length 2, expected fewer elements in array"},
        {"limit kind item type before length", "LimitKind", json::array({1, "b"}),
         "invalid type: integer `1`, expected a string"},
        {"alias value is an integer", "ValueToAlias", identified({{"value", 5.0}}),
         "invalid type: floating point `5.0`, expected i64"},
        {"limit type kind is a reference", "OperationalLimitType", identified({{"kind", "LimitKind.patl"}}), "",
         identified({{"kind", "LimitKind.patl"}}),
         Fields{{"OperationalLimitType.kind", FieldValue::resource("LimitKind.patl")}}},
        {"current limit value is a float", "CurrentLimit", identified({{"normal_value", "1"}}),
         "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : json_cases) run(c);

    const BlockCase block_cases[] = {
        {"validity given as a literal stays absent",
         "Quality61850",
         {{"Quality61850.validity", FieldValue::literal("Validity.INVALID")},
          {"Quality61850.suspect", FieldValue::literal_list(Items{"false", "true"})}},
         json{{"id", "_b"}, {"suspect", true}},
         {{"Quality61850.suspect", FieldValue::literal("true")}}},
        {"one measurement gives a list of one",
         "AnalogLimitSet",
         {{"AnalogLimitSet.Measurements", FieldValue::resource("m")}},
         identified({{"measurements", {"m"}}}, "_b"),
         {{"AnalogLimitSet.Measurements", FieldValue::resource_list(Items{"m"})}}},
        {"measurement type taken from a literal only",
         "Analog",
         {{"Measurement.measurementType", FieldValue::resource("Voltage")}},
         identified({{"measurement_type", ""}}, "_b"),
         {}},
        {"alias value signed",
         "ValueToAlias",
         {{"ValueToAlias.value", FieldValue::literal("-0")}},
         identified({{"value", 0}}, "_b"),
         {{"ValueToAlias.value", FieldValue::literal("0")}}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
