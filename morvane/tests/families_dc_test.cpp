// DC network: converters with their integer valve count, DC terminals below ACDCTerminal, the
// DC island's node list.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Feeds DC network types with inputs and compares what comes back with literal expectations, in
// two passes. The first table starts from JSON: a row ends either in an exact error text or in the
// JSON written back plus the CIM fields derived from it. The second starts from CIM fields, as a
// block holds them, and expects JSON and fields again. Both passes turn on how a value's kind,
// text, reference or list, decides whether it is accepted. The rows stand alone, so their order
// carries no meaning.
TEST(Families, DcNetwork) {
    // The fourth member is the expected error; left empty, it means success, and the JSON and
    // fields after it apply. Absent and null node lists fail with different messages, so the list
    // is required and not merely nullable. Number kinds count: 4.0 is refused for an integer
    // although it is whole, while the integer 320 is accepted for a float, comes back as 320.0 and
    // is written as the field text "320". The unknown key `region` is dropped without an error.
    const JsonCase json_cases[] = {
        {"island needs its node list", "DCTopologicalIsland", identified(), "missing field `dc_topological_nodes`"},
        {"island node list is not null", "DCTopologicalIsland", identified({{"dc_topological_nodes", nullptr}}),
         "invalid type: null, expected a sequence"},
        {"island node items are texts", "DCTopologicalIsland", identified({{"dc_topological_nodes", {"T1", 5}}}),
         "invalid type: integer `5`, expected a string"},
        {"island with nodes", "DCTopologicalIsland", identified({{"dc_topological_nodes", {"T1", "T2", "T1"}}}), "",
         identified({{"dc_topological_nodes", {"T1", "T2", "T1"}}}),
         Fields{{"DCTopologicalIsland.DCTopologicalNodes", FieldValue::resource_list(Items{"T1", "T2", "T1"})}}},
        {"valve count is an integer", "CsConverter", identified({{"number_of_valves", 4.0}}),
         "invalid type: floating point `4.0`, expected i64"},
        {"converter is no root", "ACDCConverter", json::array(),
         "invalid type: sequence, expected struct ACDCConverter"},
        {"converter terminal is no root", "ACDCConverterDCTerminal", json::array(),
         "invalid type: sequence, expected struct ACDCConverterDCTerminal"},
        {"capability curve is a reference", "VsConverter", identified({{"capability_curve", 7}}),
         "invalid type: integer `7`, expected a string"},
        {"converter terminal spans three levels", "ACDCConverterDCTerminal",
         identified({{"dc_conducting_equipment", "c"},
                     {"dc_node", "n"},
                     {"sequence_number", 2},
                     {"polarity", "DCPolarityKind.positive"},
                     {"region", "ignored"}}),
         "",
         identified({{"dc_conducting_equipment", "c"},
                     {"dc_node", "n"},
                     {"sequence_number", 2},
                     {"polarity", "DCPolarityKind.positive"}}),
         Fields{{"ACDCConverterDCTerminal.DCConductingEquipment", FieldValue::resource("c")},
                {"ACDCConverterDCTerminal.polarity", FieldValue::resource("DCPolarityKind.positive")},
                {"DCBaseTerminal.DCNode", FieldValue::resource("n")},
                {"ACDCTerminal.sequenceNumber", FieldValue::literal("2")}}},
        {"line segment rated voltage from its parent level", "DCLineSegment",
         identified({{"rated_udc", 320}, {"length", 10}}), "", identified({{"rated_udc", 320.0}, {"length", 10.0}}),
         Fields{{"DCConductingEquipment.ratedUdc", FieldValue::literal("320")},
                {"DCLineSegment.length", FieldValue::literal("10")}}},
        {"ground resistance is no string", "DCGround", identified({{"r", "0.5"}}),
         "invalid type: string \"0.5\", expected f64"},
    };
    for (const auto& c : json_cases) run(c);

    // The second argument "_b" is the id expected on a record read from a block. Unlike JSON
    // input, a block value of the wrong kind raises no error here. A literal under the node list
    // leaves an empty array, because that key is written even without nodes; two targets for a
    // single reference, or the text "True" for a flag, leave the key out altogether.
    const BlockCase block_cases[] = {
        {"island keeps repeated nodes in order",
         "DCTopologicalIsland",
         {{"DCTopologicalIsland.DCTopologicalNodes", FieldValue::resource_list(Items{"T1", "T2", "T1"})}},
         identified({{"dc_topological_nodes", {"T1", "T2", "T1"}}}, "_b"),
         {{"DCTopologicalIsland.DCTopologicalNodes", FieldValue::resource_list(Items{"T1", "T2", "T1"})}}},
        {"island nodes given as a literal stay empty",
         "DCTopologicalIsland",
         {{"DCTopologicalIsland.DCTopologicalNodes", FieldValue::literal("T1")}},
         identified({{"dc_topological_nodes", json::array()}}, "_b"),
         {}},
        {"a DC node given as two targets and a flag that is no boolean stay absent",
         "DCTerminal",
         {{"DCBaseTerminal.DCTopologicalNode", FieldValue::resource_list(Items{"a", "b"})},
          {"ACDCTerminal.connected", FieldValue::literal("True")}},
         identified({}, "_b"),
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
