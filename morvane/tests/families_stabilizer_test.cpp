// Power-system stabilizers: integer parameters, input-signal enumerations held as texts, and
// own keys read before the stabilizer base.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

TEST(Families, StabilizersFirstPart) {
    const JsonCase json_cases[] = {
        {"own keys before the base reference", "Pss1A", identified({{"excitation_system_dynamics", true}, {"a1", 2}}),
         "invalid type: boolean `true`, expected a string"},
        {"base reference after a bad own key", "Pss1A",
         identified({{"excitation_system_dynamics", true}, {"kd", "true"}}),
         "invalid type: string \"true\", expected a boolean"},
        {"root text missing", "PowerSystemStabilizerDynamics", without(identified(), {"m_rid"}),
         "missing field `m_rid`"},
        {"integer m of Pss2B", "Pss2B", identified({{"m", 2.5}}), "invalid type: floating point `2.5`, expected i64"},
        {"integer m as a string", "PssIEEE2B", identified({{"m", "5"}}), "invalid type: string \"5\", expected i64"},
        {"input signal without its type name is kept", "PssIEEE2B",
         identified({{"input_signal2type", "rotorSpeed"}, {"m", -3}}), "",
         identified({{"input_signal2type", "rotorSpeed"}, {"m", -3}}),
         Fields{{"PssIEEE2B.inputSignal2Type", FieldValue::resource("rotorSpeed")},
                {"PssIEEE2B.m", FieldValue::literal("-3")}}},
        {"input signal is a text", "Pss2ST", identified({{"input_signal1type", true}}),
         "invalid type: boolean `true`, expected a string"},
        {"ks2 sorts before t1", "PssIEEE3B", identified({{"t1", true}, {"ks2", "x"}}),
         "invalid type: string \"x\", expected f64"},
        {"flag of Pss5", "Pss5", identified({{"vadat", 1}}), "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : json_cases) run(c);

    const BlockCase block_cases[] = {
        {"integer text rules",
         "Pss2B",
         {{"Pss2B.m", FieldValue::literal("4.0")},
          {"Pss2B.n", FieldValue::literal(" +2 ")},
          {"Pss2B.a", FieldValue::literal("4.0")}},
         identified({{"a", 4.0}, {"n", 2}}, "_b"),
         {{"Pss2B.a", FieldValue::literal("4")}, {"Pss2B.n", FieldValue::literal("2")}}},
        {"input signal given as a literal stays absent",
         "Pss1A",
         {{"Pss1A.inputSignalType", FieldValue::literal("InputSignalKind.rotorSpeed")}},
         identified({}, "_b"),
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

TEST(Families, StabilizersSecondPart) {
    const JsonCase json_cases[] = {
        {"function block after the own keys", "PssIEEE4B", identified({{"enabled", "yes"}, {"vstmax", 1}}),
         "invalid type: string \"yes\", expected a boolean"},
        {"capitals are no key", "PssIEEE4B", identified({{"KH", "10"}, {"vstmax", 1}}), "",
         identified({{"vstmax", 1.0}}), Fields{{"PssIEEE4B.vstmax", FieldValue::literal("1")}}},
        {"missing id before missing short name", "PssPTIST3", without(identified({{"nav", 3}}), {"id", "short_name"}),
         "missing field `id`"},
        {"flag of PssPTIST3", "PssPTIST3", identified({{"isw", 1}}), "invalid type: integer `1`, expected a boolean"},
        {"stabilizer is no root", "PssWECC", 3, "invalid type: integer `3`, expected struct PssWECC"},
        {"two input signals of PssWECC", "PssWECC",
         identified({{"input_signal1type", "UnitSymbol.s"}, {"input_signal2type", "busFrequencyDeviation"}}), "",
         identified({{"input_signal1type", "UnitSymbol.s"}, {"input_signal2type", "busFrequencyDeviation"}}),
         Fields{{"PssWECC.inputSignal1Type", FieldValue::resource("UnitSymbol.s")},
                {"PssWECC.inputSignal2Type", FieldValue::resource("busFrequencyDeviation")}}},
        {"float of PssRQB", "PssRQB", identified({{"tomsl", true}}), "invalid type: boolean `true`, expected f64"},
    };
    for (const auto& c : json_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
