// Excitation systems: the `switch_` key of ExcBBC, integer parameters among the floats, flags,
// enumerations held as texts, and own keys read before the exciter base and the function block.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Exercises excitation systems in four tests, each pushing JSON rows through `run` and three of
// them following with block rows. Two themes recur: how a JSON key relates to its CIM name, and
// which of two faults is reported. An exciter's own keys are read first, then the base reference
// and the function block flags, and a missing id or name shows up after those. Block input is more
// lenient, since values that do not fit are left out instead of failing.
TEST(Families, ExcitationSystemsAcAnsAvr) {
    // Two-fault rows fix the reading order: for ExcAC8B the bad `ta` is reported although the base
    // reference is 5, and a bad base reference in turn comes before the missing id. In ExcANS
    // `blint` is an integer among floats, so 1 passes and 2.0 does not. A key that belongs to
    // another exciter is skipped, as `tf1` is for ExcAVR1.
    const JsonCase json_cases[] = {
        {"empty machine reference is present", "ExcAC1A", identified({{"synchronous_machine_dynamics", ""}}), "",
         identified({{"synchronous_machine_dynamics", ""}}),
         Fields{{"ExcitationSystemDynamics.SynchronousMachineDynamics", FieldValue::resource("")}}},
        {"base reference fails before the missing id", "ExcAC1A",
         without(identified({{"synchronous_machine_dynamics", 5}}), {"id"}),
         "invalid type: integer `5`, expected a string"},
        {"own flag before the missing id", "ExcAC8B", without(identified({{"pidlim", "yes"}}), {"id"}),
         "invalid type: string \"yes\", expected a boolean"},
        {"own float before the base reference", "ExcAC8B",
         identified({{"synchronous_machine_dynamics", 5}, {"ta", "x"}}), "invalid type: string \"x\", expected f64"},
        {"integer parameter of ExcANS", "ExcANS", identified({{"blint", 2.0}}),
         "invalid type: floating point `2.0`, expected i64"},
        {"integer and float parameters of ExcANS", "ExcANS", identified({{"blint", 1}, {"tb", 0.04}}), "",
         identified({{"blint", 1}, {"tb", 0.04}}),
         Fields{{"ExcANS.blint", FieldValue::literal("1")}, {"ExcANS.tb", FieldValue::literal("0.04")}}},
        {"key of another exciter is ignored", "ExcAVR1", identified({{"tf1", 1}, {"ka", 400}}), "",
         identified({{"ka", 400.0}}), Fields{{"ExcAVR1.ka", FieldValue::literal("400")}}},
        {"exciter flag is a boolean", "ExcAVR4", identified({{"imul", 1}}),
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : json_cases) run(c);

    // Fields are written from the parsed number and not copied from the input: "400.0" becomes
    // 400.0 and then the text "400". The word "no" is no boolean and is left out, and the ExcAC2A
    // entry is passed over because its class prefix is not in this chain.
    const BlockCase block_cases[] = {
        {"own entries beside the chain's",
         "ExcAC1A",
         {{"ExcAC1A.ka", FieldValue::literal("400.0")},
          {"ExcAC1A.hvlvgates", FieldValue::literal("no")},
          {"IdentifiedObject.name", FieldValue::literal("AVR")},
          {"ExcAC2A.kb", FieldValue::literal("1")}},
         with(identified({{"ka", 400.0}}, "_b"), {{"name", "AVR"}}),
         {{"ExcAC1A.ka", FieldValue::literal("400")}, {"IdentifiedObject.name", FieldValue::literal("AVR")}}},
    };
    for (const auto& c : block_cases) run(c);
}

// Covers keys whose JSON spelling is easy to get wrong, first from JSON and then from a block. The
// two directions use different names for the same value, so a change to one mapping has to keep
// the other in step.
TEST(Families, ExcitationSystemsBbcToIeeeAc6a) {
    // `switch` is a reserved word in C++, and the JSON key carries a trailing underscore while the
    // CIM field stays `ExcBBC.switch`. Giving the two keys opposite values shows which one is
    // read: false wins, from `switch_`. In the last row the text under `kc` raises no type error
    // because the key is unknown to ExcIEEEAC5A, and a null under `kf` counts as absent.
    const JsonCase json_cases[] = {
        {"switch of ExcBBC lives under switch_", "ExcBBC", identified({{"switch_", false}, {"switch", true}}), "",
         identified({{"switch_", false}}), Fields{{"ExcBBC.switch", FieldValue::literal("false")}}},
        {"switch_ is a boolean", "ExcBBC", identified({{"switch_", 1}}),
         "invalid type: integer `1`, expected a boolean"},
        {"own float before the missing id", "ExcBBC", without(identified({{"xe", true}}), {"id"}),
         "invalid type: boolean `true`, expected f64"},
        {"exciter is no root", "ExcBBC", json::array(), "invalid type: sequence, expected struct ExcBBC"},
        {"no underscore inside vfemax", "ExcIEEEAC2A", identified({{"vfe_max", 1}, {"vfemax", 5}}), "",
         identified({{"vfemax", 5.0}}), Fields{{"ExcIEEEAC2A.vfemax", FieldValue::literal("5")}}},
        {"key of a sibling exciter is ignored", "ExcIEEEAC5A", identified({{"kc", "x"}, {"kf", nullptr}}), "",
         identified(), Fields{}},
    };
    for (const auto& c : json_cases) run(c);

    // Blanks around a flag are trimmed, so " true " is read as true. The other two spellings hold
    // false, so picking up either one would change the result.
    const BlockCase block_cases[] = {
        {"switch from the block",
         "ExcBBC",
         {{"ExcBBC.switch", FieldValue::literal(" true ")},
          {"ExcBBC.Switch", FieldValue::literal("false")},
          {"ExcBBC.switch_", FieldValue::literal("false")}},
         identified({{"switch_", true}}, "_b"),
         {{"ExcBBC.switch", FieldValue::literal("true")}}},
    };
    for (const auto& c : block_cases) run(c);
}

// Checks JSON input for the later IEEE exciters and ExcNI: which bad key is reported, and how
// enumeration texts and CIM-style names are treated.
TEST(Families, ExcitationSystemsIeeeAc7bToNi) {
    // Keys are read in byte order, whatever order the row lists them in: `kc` comes before
    // `vrmin`, so "a" is reported and not "b". An enumeration is checked for being a text, not for
    // being a known member, hence "NotAnInput.x" survives and becomes a resource field. The CIM
    // spelling `busFedSelector` is ignored as an unknown key, so its bad value does no harm.
    const JsonCase json_cases[] = {
        {"first own key in byte order", "ExcIEEEST5B", identified({{"vrmin", "b"}, {"kc", "a"}}),
         "invalid type: string \"a\", expected f64"},
        {"own key before the missing id", "ExcIEEEST5B", without(identified({{"tc1", "x"}}), {"id"}),
         "invalid type: string \"x\", expected f64"},
        {"limiter input is an enumeration text", "ExcIEEEST6B", identified({{"oelin", 1}}),
         "invalid type: integer `1`, expected a string"},
        {"any enumeration text is kept", "ExcIEEEST6B", identified({{"oelin", "NotAnInput.x"}, {"kg", 3}}), "",
         identified({{"oelin", "NotAnInput.x"}, {"kg", 3.0}}),
         Fields{{"ExcIEEEST6B.oelin", FieldValue::resource("NotAnInput.x")},
                {"ExcIEEEST6B.kg", FieldValue::literal("3")}}},
        {"own float before the function block", "ExcIEEEST7B", identified({{"enabled", "x"}, {"kia", "y"}}),
         "invalid type: string \"y\", expected f64"},
        {"CIM name is no key", "ExcNI", identified({{"busFedSelector", "x"}, {"bus_fed_selector", true}}), "",
         identified({{"bus_fed_selector", true}}), Fields{{"ExcNI.busFedSelector", FieldValue::literal("true")}}},
    };
    for (const auto& c : json_cases) run(c);
}

// Combines the static exciters with the user-defined one and ends with flags taken from blocks,
// where both inputs are dropped without an error.
TEST(Families, ExcitationSystemsStAndOthers) {
    // For ExcST1A `ka` is valid, so reading moves on to `enabled`, whose 5 is reported before the
    // missing `short_name`. Keys are case-sensitive: `Proprietary` is unknown and vanishes from
    // the output.
    const JsonCase json_cases[] = {
        {"own float before inherited keys", "ExcST3A", without(identified({{"kc", "0.1"}}), {"name"}),
         "invalid type: string \"0.1\", expected f64"},
        {"function block flag after the own keys", "ExcST1A",
         without(identified({{"enabled", 5}, {"ka", 200}}), {"short_name"}),
         "invalid type: integer `5`, expected a boolean"},
        {"user-defined flag", "ExcitationSystemUserDefined", identified({{"proprietary", 1}}),
         "invalid type: integer `1`, expected a boolean"},
        {"letter case matters", "ExcitationSystemUserDefined", identified({{"Proprietary", true}}), "", identified(),
         Fields{}},
        {"exciter flag of ExcST4B", "ExcST4B", identified({{"lvgate", 1}}),
         "invalid type: integer `1`, expected a boolean"},
        {"exciter is no root", "ExcSK", nullptr, "invalid type: null, expected struct ExcSK"},
    };
    for (const auto& c : json_cases) run(c);

    // A flag has to be a literal in the accepted spelling. "TRUE" fails on spelling and the
    // resource "true" fails on kind, and both leave just the id and texts of `identified`.
    const BlockCase block_cases[] = {
        {"switch flag of ExcSCRX written in capitals is no boolean",
         "ExcSCRX",
         {{"ExcSCRX.cswitch", FieldValue::literal("TRUE")}},
         identified({}, "_b"),
         {}},
        {"flag given as a resource stays absent",
         "ExcST2A",
         {{"ExcST2A.uelin", FieldValue::resource("true")}},
         identified({}, "_b"),
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
