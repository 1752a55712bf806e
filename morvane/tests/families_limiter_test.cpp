// Limiters, discontinuous excitation control, power-factor and var controllers, voltage adjusters
// and compensators: the `ref_` key, the lower-case "c" of the compensator role, and the keys with
// no underscore after a digit.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Runs limiters, excitation and var controllers, voltage adjusters and compensators through JSON
// rows, then block rows. The recurring concern is spelling: many rows supply a near-miss key next
// to or instead of the right one and expect it to be ignored. A misspelt key gives no error, so a
// wrong mapping would show up as a missing or different value. The rest check value types and the
// order in which faults are reported.
TEST(Families, LimitersAndControllers) {
    // Near-miss pairs carry different values so that the output reveals which key was read: `ref_`
    // = 1 wins over `ref` = 0.5, and "c" over "x" for the adjuster reference. Keys compare byte by
    // byte and not as numbers, so `p10` precedes `p2`, since 1 sorts before 2 at the second
    // character. The flag `m` belongs to OverexcLimX2; under OverexcLimX1 the same 1 is skipped as
    // unknown. `{1}` builds a one-element array, hence the sequence in the message.
    const JsonCase json_cases[] = {
        {"ref lives under ref_", "PFVArType2Common1", identified({{"ref_", 1}, {"ref", 0.5}, {"j", false}}), "",
         identified({{"ref_", 1.0}, {"j", false}}),
         Fields{{"PFVArType2Common1.ref", FieldValue::literal("1")},
                {"PFVArType2Common1.j", FieldValue::literal("false")}}},
        {"flag of PFVArType2Common1", "PFVArType2Common1", identified({{"j", "false"}}),
         "invalid type: string \"false\", expected a boolean"},
        {"p10 sorts before p2", "UnderexcLimIEEE2", identified({{"p2", "b"}, {"p10", "a"}}),
         "invalid type: string \"a\", expected f64"},
        {"limiter flag", "OverexcLimX2", identified({{"m", 1}}), "invalid type: integer `1`, expected a boolean"},
        {"flag of another limiter is ignored", "OverexcLimX1", identified({{"m", 1}, {"kmx", 3}}), "",
         identified({{"kmx", 3.0}}), Fields{{"OverexcLimX1.kmx", FieldValue::literal("3")}}},
        {"limiter base reference", "UnderexcLimX1", identified({{"excitation_system_dynamics", 5}}),
         "invalid type: integer `5`, expected a string"},
        {"own key before the missing id", "DiscExcContIEEEDEC3A", without(identified({{"vtmin", {1}}}), {"id"}),
         "invalid type: sequence, expected f64"},
        {"sibling key is ignored", "DiscExcContIEEEDEC2A", identified({{"esc", "x"}, {"VK", "y"}, {"vk", 2}}), "",
         identified({{"vk", 2.0}}), Fields{{"DiscExcContIEEEDEC2A.vk", FieldValue::literal("2")}}},
        {"adjuster reference key has no underscore after the digit", "VAdjIEEE",
         identified({{"pfv_ar_controller_type1_dynamics", "x"}, {"pfv_ar_controller_type1dynamics", "c"}}), "",
         identified({{"pfv_ar_controller_type1dynamics", "c"}}),
         Fields{{"VoltageAdjusterDynamics.PFVArControllerType1Dynamics", FieldValue::resource("c")}}},
        {"adjuster reference is a text", "VAdjIEEE", identified({{"pfv_ar_controller_type1dynamics", 7}}),
         "invalid type: integer `7`, expected a string"},
        {"remote input signal is no root", "RemoteInputSignal", "x",
         "invalid type: string \"x\", expected struct RemoteInputSignal"},
        {"remote signal type keeps any text", "RemoteInputSignal",
         identified({{"remote_signal_type", ""}, {"terminal", "t"}}), "",
         identified({{"remote_signal_type", ""}, {"terminal", "t"}}),
         Fields{{"RemoteInputSignal.remoteSignalType", FieldValue::resource("")},
                {"RemoteInputSignal.Terminal", FieldValue::resource("t")}}},
        {"compensator role spelled with a lower-case c", "GenICompensationForGenJ",
         identified({{"vcomp_ieee_type2", "v"}, {"rcij", 1}}), "",
         identified({{"vcomp_ieee_type2", "v"}, {"rcij", 1.0}}),
         Fields{{"GenICompensationForGenJ.VcompIEEEType2", FieldValue::resource("v")},
                {"GenICompensationForGenJ.rcij", FieldValue::literal("1")}}},
        {"user-defined controller in the parameter record", "ProprietaryParameterDynamics",
         json{{"id", "_p"}, {"pfv_ar_controller_type1user_defined", "u"}}, "",
         json{{"id", "_p"}, {"pfv_ar_controller_type1user_defined", "u"}},
         Fields{{"ProprietaryParameterDynamics.PFVArControllerType1UserDefined", FieldValue::resource("u")}}},
    };
    for (const auto& c : json_cases) run(c);

    // Block keys are matched exactly: `VCompIEEEType2` with a capital C is dropped, and `q0` with
    // a zero does not stand in for `qo`, so 3 is kept and not 2. The limiter row also expects
    // nothing from the `RemoteInputSignal` entry. Blanks around " 1.05 " are trimmed before
    // parsing. A flag that was not given stays absent and is not written as false, as the last row
    // shows for `enabled`.
    const BlockCase block_cases[] = {
        {"ref from a block",
         "PFVArType2Common1",
         {{"PFVArType2Common1.ref", FieldValue::literal(" 1.05 ")}},
         identified({{"ref_", 1.05}}, "_b"),
         {{"PFVArType2Common1.ref", FieldValue::literal("1.05")}}},
        {"compensator key with a capital C is not the role",
         "GenICompensationForGenJ",
         {{"GenICompensationForGenJ.VCompIEEEType2", FieldValue::resource("v")}},
         identified({}, "_b"),
         {}},
        {"limiter: qo with the letter o, sibling keys ignored",
         "UnderexcLimX2",
         {{"UnderexcLimIEEE1.kui", FieldValue::literal("1")},
          {"UnderexcLimX2.q0", FieldValue::literal("2")},
          {"UnderexcLimX2.qo", FieldValue::literal("3")},
          {"UnderexcitationLimiterDynamics.RemoteInputSignal", FieldValue::resource("r")}},
         identified({{"qo", 3.0}}, "_b"),
         {{"UnderexcLimX2.qo", FieldValue::literal("3")}}},
        {"compensator without enabled writes no flag",
         "VCompIEEEType1",
         {{"VCompIEEEType1.rc", FieldValue::literal("1.5")}},
         identified({{"rc", 1.5}}, "_b"),
         {{"VCompIEEEType1.rc", FieldValue::literal("1.5")}}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
