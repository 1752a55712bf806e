// Turbine governors: the integer `z` of GovGAST2, the enumeration and flag of GovCT1, the
// cross-compound base, and own keys read before the governor base and the function block.
#include <cstdint>
#include <limits>

#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Runs turbine governor records through three tests: gas and first hydro types, further hydro
// types, and steam types. Most rows hold JSON with one or two faults, and the expected message
// tells which key is read first. Own keys go in byte order ahead of the governor base and the
// function block, and the missing id or name is noticed last. Successful rows compare the JSON
// written back and the CIM fields. A block table closes the first test.
TEST(Families, TurbineGovernorsGasAndFirstHydro) {
    // The lowest 64-bit value is taken from the limits because C++ has no negative literals:
    // 9223372036854775808 would have to fit before the minus sign is applied, and it is too large
    // for a signed 64-bit integer.
    constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
    // The `z` rows bracket the integer range. 9223372036854775808 is one above the maximum and
    // gives an invalid value, the minimum passes and is written digit for digit, and 3.0 is
    // refused for its type. For `aset` and `wfspd` both values are wrong, and `aset` is reported
    // because a sorts before w. The cross-compound base knows the low-pressure reference but not
    // `synchronous_machine_dynamics`, so the latter disappears from JSON and fields alike.
    const JsonCase json_cases[] = {
        {"first own key in byte order", "GovCT1", identified({{"wfspd", 1}, {"aset", true}}),
         "invalid type: boolean `true`, expected f64"},
        {"own key before the function block", "GovCT1", identified({{"enabled", "x"}, {"ta", true}}),
         "invalid type: boolean `true`, expected f64"},
        {"selector is an enumeration text", "GovCT1", identified({{"rselect", 5}}),
         "invalid type: integer `5`, expected a string"},
        {"enumeration and flag written back", "GovCT1",
         identified({{"rselect", "DroopSignalFeedbackKind.none"}, {"wfspd", false}}), "",
         identified({{"rselect", "DroopSignalFeedbackKind.none"}, {"wfspd", false}}),
         Fields{{"GovCT1.rselect", FieldValue::resource("DroopSignalFeedbackKind.none")},
                {"GovCT1.wfspd", FieldValue::literal("false")}}},
        {"only own keys: the missing id", "GovGAST", json{{"t1", 1}}, "missing field `id`"},
        {"integer z of GovGAST2", "GovGAST2", identified({{"z", 3.0}}),
         "invalid type: floating point `3.0`, expected i64"},
        {"z beyond the range", "GovGAST2", identified({{"z", 9223372036854775808ULL}}),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"z at the bottom of the range", "GovGAST2", identified({{"z", kInt64Min}, {"tmin", 3}}), "",
         identified({{"z", kInt64Min}, {"tmin", 3.0}}),
         Fields{{"GovGAST2.z", FieldValue::literal("-9223372036854775808")},
                {"GovGAST2.tmin", FieldValue::literal("3")}}},
        {"own integer before the governor base", "GovGAST2",
         identified({{"synchronous_machine_dynamics", 1}, {"z", "3"}}), "invalid type: string \"3\", expected i64"},
        {"eps sorts before t1", "GovGAST1", identified({{"t1", "x"}, {"eps", json::array()}}),
         "invalid type: sequence, expected f64"},
        {"governor base reference before the missing id", "TurbineGovernorDynamics",
         without(identified({{"synchronous_machine_dynamics", 5}}), {"id"}),
         "invalid type: integer `5`, expected a string"},
        {"cross-compound base holds no machine reference", "CrossCompoundTurbineGovernorDynamics",
         identified({{"synchronous_machine_dynamics", "m"}, {"low_pressure_synchronous_machine_dynamics", "lp"}}), "",
         identified({{"low_pressure_synchronous_machine_dynamics", "lp"}}),
         Fields{{"CrossCompoundTurbineGovernorDynamics.LowPressureSynchronousMachineDynamics",
                 FieldValue::resource("lp")}}},
        {"cross-compound is no root", "CrossCompoundTurbineGovernorDynamics", "x",
         "invalid type: string \"x\", expected struct CrossCompoundTurbineGovernorDynamics"},
    };
    for (const auto& c : json_cases) run(c);

    // When a single-valued key is given a list of literals, the last one counts: "1", "2" yields
    // 2. Exponent notation is understood, so "1e3" becomes 1000.0 and is written as "1000". In
    // GovCT1 the kinds are swapped, a resource for the flag and a literal for the enumeration, and
    // both are left out.
    const BlockCase block_cases[] = {
        {"integer z from a block",
         "GovGAST2",
         {{"GovGAST2.z", FieldValue::literal_list(Items{"1", "2"})}, {"GovGAST2.tmax", FieldValue::literal("1e3")}},
         identified({{"z", 2}, {"tmax", 1000.0}}, "_b"),
         {{"GovGAST2.z", FieldValue::literal("2")}, {"GovGAST2.tmax", FieldValue::literal("1000")}}},
        {"flag of GovCT1 as a resource stays absent",
         "GovCT1",
         {{"GovCT1.wfspd", FieldValue::resource("true")}, {"GovCT1.rselect", FieldValue::literal("x")}},
         identified({}, "_b"),
         {}},
    };
    for (const auto& c : block_cases) run(c);
}

// Covers hydro governors from JSON alone: root shape, key order, strict booleans and the rounding
// of large integers under a float key.
TEST(Families, TurbineGovernorsHydro) {
    // Two GovHydroPID rows place `input_signal` between its neighbours: `aturb` is reported ahead
    // of it, and it is reported ahead of `velop`. An empty object has no bad key to name, so the
    // missing id is the first fault found. The integer 9007199254740993 is 2^53 + 1, halfway
    // between two doubles; the tie goes to the even one, 9007199254740992, and the field text
    // shows that rounded value.
    const JsonCase json_cases[] = {
        {"governor is no root", "GovHydro4", json::array(), "invalid type: sequence, expected struct GovHydro4"},
        {"own array value before the missing id", "GovHydro4", without(identified({{"at", json::array()}}), {"id"}),
         "invalid type: sequence, expected f64"},
        {"aturb sorts before input_signal", "GovHydroPID", identified({{"input_signal", 1}, {"aturb", "x"}}),
         "invalid type: string \"x\", expected f64"},
        {"input_signal before velop", "GovHydroPID", identified({{"input_signal", 1}, {"velop", "x"}}),
         "invalid type: integer `1`, expected a boolean"},
        {"feedback flag of GovHydroPID2", "GovHydroPID2", identified({{"feedback_signal", "true"}}),
         "invalid type: string \"true\", expected a boolean"},
        {"empty object: the missing id", "GovHydroWEH", json::object(), "missing field `id`"},
        {"integers read as the nearest float", "GovHydroWEH", identified({{"db", 9007199254740993LL}}), "",
         identified({{"db", 9007199254740992.0}}), Fields{{"GovHydroWEH.db", FieldValue::literal("9007199254740992")}}},
    };
    for (const auto& c : json_cases) run(c);
}

// Covers steam governors plus GovHydroWPID and the user-defined governor, again from JSON alone,
// with mistyped values under float and flag keys.
TEST(Families, TurbineGovernorsSteam) {
    // In the rows with two bad texts the letters tell them apart: "a" sits under the key that
    // sorts first, so a message naming "b" would mean the order had changed. Reading checks types,
    // not plausibility, so a `pmin` of -1 is accepted. Flags take neither numbers nor the text
    // "true", and an object under a float key is called a map in the message.
    const JsonCase json_cases[] = {
        {"own float before the missing texts", "GovSteamCC", without(identified({{"t1hp", "0.1"}}), {"id", "name"}),
         "invalid type: string \"0.1\", expected f64"},
        {"dt sorts before vmax", "GovSteamFV2", identified({{"vmax", "b"}, {"dt", "a"}}),
         "invalid type: string \"a\", expected f64"},
        {"no range limits on reading", "GovSteamSGO", identified({{"pmin", -1}}), "", identified({{"pmin", -1.0}}),
         Fields{{"GovSteamSGO.pmin", FieldValue::literal("-1")}}},
        {"valve flag of GovSteam1", "GovSteam1", identified({{"valve", 0.5}}),
         "invalid type: floating point `0.5`, expected a boolean"},
        {"kd sorts before t1", "GovSteamBB", identified({{"t1", "b"}, {"kd", "a"}}),
         "invalid type: string \"a\", expected f64"},
        {"flag of GovSteamBB", "GovSteamBB", identified({{"peflag", false}}), "", identified({{"peflag", false}}),
         Fields{{"GovSteamBB.peflag", FieldValue::literal("false")}}},
        {"an object under a float key", "GovSteamFV4", identified({{"cpsmn", json::object()}}),
         "invalid type: map, expected f64"},
        {"d sorts before velmin", "GovHydroWPID", identified({{"velmin", "x"}, {"d", true}}),
         "invalid type: boolean `true`, expected f64"},
        {"user-defined governor flag", "TurbineGovernorUserDefined", identified({{"proprietary", "true"}}),
         "invalid type: string \"true\", expected a boolean"},
    };
    for (const auto& c : json_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
