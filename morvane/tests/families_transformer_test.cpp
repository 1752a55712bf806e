// Transformers, tap changers, their tables and regulating controls: the table point is a root
// record with a positional form that its subclasses do not share.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

TEST(Families, TransformersTapChangersAndControls) {
    const JsonCase json_cases[] = {
        {"table point by position", "TapChangerTablePoint",
         json::array({"P1", nullptr, nullptr, nullptr, 1.02, 3, nullptr}), "",
         json{{"id", "P1"}, {"ratio", 1.02}, {"step", 3}},
         Fields{{"TapChangerTablePoint.ratio", FieldValue::literal("1.02")},
                {"TapChangerTablePoint.step", FieldValue::literal("3")}}},
        {"table point array too short", "TapChangerTablePoint", json::array({"P1", nullptr, nullptr, nullptr, 1.02, 3}),
         "invalid length 6, expected struct TapChangerTablePoint with 7 elements"},
        {"table point array too long", "TapChangerTablePoint",
         json::array({"P1", nullptr, nullptr, nullptr, 1.02, 3, nullptr, nullptr}),
         "invalid length 8, expected fewer elements in array"},
        {"only the root reads arrays", "RatioTapChangerTablePoint", json::array({"P1"}),
         "invalid type: sequence, expected struct RatioTapChangerTablePoint"},
        {"table point step is an integer", "TapChangerTablePoint", json{{"id", "P1"}, {"step", 2.5}},
         "invalid type: floating point `2.5`, expected i64"},
        {"table point without id", "TapChangerTablePoint", json{{"step", 3}}, "missing field `id`"},
        {"ratio point: own reference and the root's values", "RatioTapChangerTablePoint",
         json{{"id", "P1"}, {"ratio", 1}, {"ratio_tap_changer_table", "t"}, {"name", "ignored"}}, "",
         json{{"id", "P1"}, {"ratio", 1.0}, {"ratio_tap_changer_table", "t"}},
         Fields{{"TapChangerTablePoint.ratio", FieldValue::literal("1")},
                {"RatioTapChangerTablePoint.RatioTapChangerTable", FieldValue::resource("t")}}},
        {"ratio point without id", "PhaseTapChangerTablePoint", json{{"phase_tap_changer_table", "t"}},
         "missing field `id`"},
        {"winding clock is an integer", "PowerTransformerEnd", identified({{"phase_angle_clock", 11.5}}),
         "invalid type: floating point `11.5`, expected i64"},
        {"empty transformer reference is present", "PowerTransformerEnd",
         identified({{"power_transformer", ""}, {"rated_u", 400}, {"end_number", 1}}), "",
         identified({{"power_transformer", ""}, {"rated_u", 400.0}, {"end_number", 1}}),
         Fields{{"PowerTransformerEnd.PowerTransformer", FieldValue::resource("")},
                {"PowerTransformerEnd.ratedU", FieldValue::literal("400")},
                {"TransformerEnd.endNumber", FieldValue::literal("1")}}},
        {"phase tap changer: non-linear level reports its own key", "PhaseTapChangerAsymmetrical",
         identified({{"x_max", "s"}, {"winding_connection_angle", 30}}), "invalid type: string \"s\", expected f64"},
        {"ratio tap changer high step is an integer", "RatioTapChanger", identified({{"high_step", 3.5}}),
         "invalid type: floating point `3.5`, expected i64"},
        {"tap changer control writes the regulating-control keys", "TapChangerControl",
         identified({{"mode", "RegulatingControlModeKind.voltage"}, {"target_value", 5}}), "",
         identified({{"mode", "RegulatingControlModeKind.voltage"}, {"target_value", 5.0}}),
         Fields{{"RegulatingControl.mode", FieldValue::resource("RegulatingControlModeKind.voltage")},
                {"RegulatingControl.targetValue", FieldValue::literal("5")}}},
        {"transformer flag is a boolean", "PowerTransformer", identified({{"is_part_of_generator_unit", "true"}}),
         "invalid type: string \"true\", expected a boolean"},
    };
    for (const auto& c : json_cases) run(c);

    const BlockCase block_cases[] = {
        {"table point step trimmed and signed",
         "TapChangerTablePoint",
         {{"TapChangerTablePoint.step", FieldValue::literal(" -3 ")},
          {"IdentifiedObject.name", FieldValue::literal("not held")}},
         json{{"id", "_b"}, {"step", -3}},
         {{"TapChangerTablePoint.step", FieldValue::literal("-3")}}},
        {"table point step not an integer text",
         "PhaseTapChangerTablePoint",
         {{"TapChangerTablePoint.step", FieldValue::literal("3.0")},
          {"PhaseTapChangerTablePoint.angle", FieldValue::literal("7.5")}},
         json{{"angle", 7.5}, {"id", "_b"}},
         {{"PhaseTapChangerTablePoint.angle", FieldValue::literal("7.5")}}},
        {"a repeated transformer end stays absent",
         "PhaseTapChangerLinear",
         {{"PhaseTapChanger.TransformerEnd", FieldValue::resource_list(Items{"e1", "e2"})},
          {"PhaseTapChangerLinear.xMin", FieldValue::literal("1")}},
         identified({{"x_min", 1.0}}, "_b"),
         {{"PhaseTapChangerLinear.xMin", FieldValue::literal("1")}}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
