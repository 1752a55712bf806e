// Load responses, shunt compensators, winding angles, rated voltages, voltage-limit types, DC
// converter units, node phases, equivalents, generating units and operational limit kinds.

#include <cmath>

#include <gtest/gtest.h>

#include "rules/equipment_rules.hpp"
#include "tests/rule_cases.hpp"
#include "tests/rules/rule_test_support.hpp"

namespace dravelin::rules::equipment {
namespace {

using namespace morvane;
using namespace rule_test;
using rule_cases::Finding;
using rule_cases::RuleCase;
using rule_cases::whole;

// An operational limit of class L with its type and set.
template <class L>
void limit(CimDataset& ds, const std::string& id, const std::string& type, const std::string& set) {
    // The references go in as the caller wrote them, hashes included, so a row can name one set as
    // "s1" and as "#s1" and check that the rule takes both for the same set.
    add<L>(ds, id, [&](auto& l) {
        l.operational_limit_type = type;
        l.operational_limit_set = set;
    });
}

// Six PATL types, of which the row that uses this fixture expects findings for finite and
// inf_twice. The other four are the near misses: they show that the rule counts limits per set,
// keeps the limit classes apart and passes over types that no counted limit uses. A limit added
// here can turn a near miss into a finding, so check the counts per type, set and class first.
void limit_kinds_fixture(CimDataset& ds) {
    add<OperationalLimitType>(ds, "inf", [](auto& t) {
        t.kind = "LimitKind.patl";
        t.is_infinite_duration = true;
    });
    // Both of its limits, c3 and c4, are current limits in set s1, which makes two PATL limits in
    // one set. The infinite flag is set, so the repeat alone causes the finding, and its message
    // shows "true".
    add<OperationalLimitType>(ds, "inf_twice", [](auto& t) {
        t.kind = "LimitKind.patl";
        t.is_infinite_duration = true;
    });
    // No infinite flag is set, so the single limit a1 is enough for a finding. The expected
    // message shows "false", which means an absent flag is read as false.
    add<OperationalLimitType>(ds, "finite", [](auto& t) { t.kind = "LimitKind.patl"; });
    // This type lacks the infinite flag just as finite does, but no limit refers to it and no
    // finding is expected.
    add<OperationalLimitType>(ds, "unused", [](auto& t) { t.kind = "LimitKind.patl"; });
    // Two voltage limits share this type in set s1 and the flag is absent, yet nothing is
    // expected: voltage limits do not count towards this rule.
    add<OperationalLimitType>(ds, "voltage_only", [](auto& t) { t.kind = "LimitKind.patl"; });
    add<OperationalLimitType>(ds, "mixed", [](auto& t) {
        t.kind = "LimitKind.patl";
        t.is_infinite_duration = true;
    });
    limit<CurrentLimit>(ds, "c1", "inf", "s1");
    // The second limit of inf is in another set than the first, so each set holds one and the type
    // passes.
    limit<CurrentLimit>(ds, "c2", "inf", "s2");
    limit<CurrentLimit>(ds, "c3", "inf_twice", "s1");
    // The same type and set as c3, written with a hash. If the rule compared the raw text, c3 and
    // c4 would look like one limit each and inf_twice would pass.
    limit<CurrentLimit>(ds, "c4", "#inf_twice", "#s1");
    limit<ActivePowerLimit>(ds, "a1", "finite", "s1");
    limit<VoltageLimit>(ds, "v1", "voltage_only", "s1");
    limit<VoltageLimit>(ds, "v2", "voltage_only", "s1");
    // The type mixed has two limits in s1, but c5 is a current limit and p1 an apparent power
    // limit. The count is kept per limit class, one and one, so no finding is expected.
    limit<CurrentLimit>(ds, "c5", "mixed", "s1");
    limit<ApparentPowerLimit>(ds, "p1", "mixed", "s1");
}

// The flag comes in as text, "true" or "false", because the message shows it as a word. The view
// is turned into a string before joining, since a string literal and a string_view cannot be added
// with the plus operator.
std::string patl_message(std::string_view infinite) {
    return "Either there is more than one PATL defined for a given OperationalLimitSet or "
           "OperationalLimitType.isInfiniteDuration is not set to true for PATL type. The "
           "OperationalLimitType.isInfiniteDuration is: " +
           std::string(infinite) + ".";
}

// One text serves both causes, a non-zero duration and a shared set, so the duration shown tells
// them apart: "10" points to the duration, while "0" means the finding comes from the repeat. The
// caller gives the number already formatted, which is how "NaN" can be expected as well.
std::string tc_message(std::string_view shown) {
    return "Either OperationalLimitType.acceptableDuration is present and different than 0 or there is more than one "
           "limit with TC type. The OperationalLimitType.acceptableDuration is: " +
           std::string(shown) + ".";
}

// One fixture per row, the checks run on it and every finding each gives.
const std::vector<RuleCase>& shunt_limit_cases() {
    // Built on the first call and kept until the program ends, so the reference returned below
    // stays valid for the test that walks it. Rows are independent as long as each fixture fills
    // the data set it is given and keeps no state of its own.
    static const std::vector<RuleCase> cases = {
        {.name = "ExponentAndCoefficientModels",
         .fixture =
             [](CimDataset& ds) {
                 // Sets all four exponents, two of them to 0. As exp_ok must pass, a 0 counts as a
                 // value that is present and not as a missing one.
                 auto exponents = [](LoadResponseCharacteristic& c) {
                     c.p_frequency_exponent = 0;
                     c.p_voltage_exponent = 1;
                     c.q_frequency_exponent = 0;
                     c.q_voltage_exponent = 2;
                 };
                 // The Q coefficients add up to 0 + 0 + 1 = 1 in each use, and P gives 0.2 + 0.3 +
                 // p_power. The argument alone therefore decides whether the sum rule fires: 0.5
                 // gives exactly the wanted 1.
                 auto coefficients = [](LoadResponseCharacteristic& c, double p_power) {
                     c.p_constant_current = 0.2;
                     c.p_constant_impedance = 0.3;
                     c.p_constant_power = p_power;
                     c.q_constant_current = 0;
                     c.q_constant_impedance = 0;
                     c.q_constant_power = 1;
                 };
                 add<LoadResponseCharacteristic>(ds, "exp_ok", [&](auto& c) {
                     c.exponent_model = true;
                     exponents(c);
                 });
                 // All exponents are there, but a single coefficient beside them is enough for the
                 // finding: the exponent model must not carry values of the other model.
                 add<LoadResponseCharacteristic>(ds, "exp_mixed", [&](auto& c) {
                     c.exponent_model = true;
                     exponents(c);
                     c.p_constant_power = 1;
                 });
                 add<LoadResponseCharacteristic>(ds, "coef_ok", [&](auto& c) {
                     c.exponent_model = false;
                     coefficients(c, 0.5);
                 });
                 // P adds up to 0.2 + 0.3 + 0.6 = 1.1 while Q stays at 1. The message prints both
                 // sums, also the one that is right.
                 add<LoadResponseCharacteristic>(ds, "coef_sum", [&](auto& c) {
                     c.exponent_model = false;
                     coefficients(c, 0.6);
                 });
                 // The P sum is 1.0000005, off by 5e-7, and passes. Its neighbour coef_far is off
                 // by 2e-6 and is reported, so the tolerance of the rule has to lie between these
                 // two distances.
                 add<LoadResponseCharacteristic>(ds, "coef_close", [&](auto& c) {
                     c.exponent_model = false;
                     coefficients(c, 0.5000005);
                 });
                 add<LoadResponseCharacteristic>(ds, "coef_far", [&](auto& c) {
                     c.exponent_model = false;
                     coefficients(c, 0.500002);
                 });
                 add<LoadResponseCharacteristic>(ds, "coef_five", [&](auto& c) {
                     c.exponent_model = false;
                     coefficients(c, 0.5);
                     // Five of the six coefficients are left. The P sum is still 1, and the
                     // expected finding is the one for an incomplete set, not the one for a wrong
                     // sum.
                     c.q_constant_power.reset();
                 });
                 // Without a value for the model flag neither branch applies, so even a
                 // coefficient of 7 is not judged. An absent flag must not be read as false here.
                 add<LoadResponseCharacteristic>(ds, "no_model", [&](auto& c) { c.p_constant_power = 7; });
             },
         .runs = {{check_load_response_characteristic_exponent_model,
                   {{.object_id = "exp_mixed", .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:exponent"},
                    whole({.object_id = "coef_sum",
                           .rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
                           .class_ = "LoadResponseCharacteristic",
                           .property = "LoadResponseCharacteristic.exponentModel",
                           .message = "The sum of coefficients does not equal 1 (P sum: 1.1, Q sum: 1).",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficientSum",
                           .description = ""}),
                    {.object_id = "coef_far"},
                    {.object_id = "coef_five",
                     .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficient"}}}}},
        {.name = "MaximumSectionsAgainstPoints",
         .fixture =
             [](CimDataset& ds) {
                 add<NonlinearShuntCompensator>(ds, "three_three", [](auto& s) { s.maximum_sections = 3; });
                 add<NonlinearShuntCompensator>(ds, "three_two", [](auto& s) { s.maximum_sections = 3; });
                 // No maximum is given, and it is read as 0: one point against 0 is a mismatch,
                 // and the message shows (1) and (0).
                 add<NonlinearShuntCompensator>(ds, "absent_one");
                 // Two sections are declared and no point refers to this compensator, yet no
                 // finding is expected. The comparison is made for compensators that have at least
                 // one point.
                 add<NonlinearShuntCompensator>(ds, "no_points", [](auto& s) { s.maximum_sections = 2; });
                 add<LinearShuntCompensator>(ds, "linear");
                 // The counter lives outside the lambda and is captured by reference, so the eight
                 // points get the distinct ids p0 to p7.
                 int n = 0;
                 auto point = [&](const std::string& shunt) {
                     add<NonlinearShuntCompensatorPoint>(ds, "p" + std::to_string(n++),
                                                         [&](auto& p) { p.nonlinear_shunt_compensator = shunt; });
                 };
                 // Three spellings of one reference, with no hash, one and two. All three must be
                 // counted for the compensator, since a count of 1 or 2 against its maximum of 3
                 // would be reported.
                 point("three_three");
                 point("#three_three");
                 point("##three_three");
                 point("three_two");
                 point("three_two");
                 point("absent_one");
                 // These last two points lead to no nonlinear compensator: one names a linear
                 // compensator, the other an id that is not in the data. Neither may give a
                 // finding.
                 point("linear");
                 point("missing");
             },
         .runs = {{.check = check_shunt_compensator_maximum_sections,
                   .findings = {{.object_id = "absent_one",
                                 .class_ = "NonlinearShuntCompensator",
                                 .message = "The number of NonlinearShuntCompenstorPoint instances (1) does not equal "
                                            "to maximumSections (0)."},
                                {.object_id = "three_two",
                                 .class_ = "NonlinearShuntCompensator",
                                 .message = "The number of NonlinearShuntCompenstorPoint instances (2) does not equal "
                                            "to maximumSections (3)."}},
                   .by_object = true}}},
        {.name = "NomUWithinTenPercent",
         .fixture =
             [](CimDataset& ds) {
                 // With a nominal voltage of 110 the ten percent band runs from 99 to 121, and the
                 // values below sit on and just outside both edges.
                 add<BaseVoltage>(ds, "bv110", [](auto& b) { b.nominal_voltage = 110; });
                 // The rule has to follow a chain from the shunt to its container, the voltage
                 // level, its base voltage and the nominal value. This object and the two levels
                 // after vl break the chain at different links.
                 add<BaseVoltage>(ds, "bv_none");
                 add<VoltageLevel>(ds, "vl", [](auto& v) { v.base_voltage = "#bv110"; });
                 add<VoltageLevel>(ds, "vl_no_bv");
                 add<VoltageLevel>(ds, "vl_no_nominal", [](auto& v) { v.base_voltage = "bv_none"; });
                 add<Bay>(ds, "bay");
                 // The class is deduced from a typed null pointer, because a lambda's template
                 // argument cannot be written in plain call syntax. The pointer has no name and is
                 // not read.
                 auto shunt = [&]<class T>(T*, const std::string& id, double nom_u, const std::string& container) {
                     add<T>(ds, id, [&](auto& s) {
                         s.nom_u = nom_u;
                         s.equipment_container = container;
                     });
                 };
                 // Added first but listed last among the expected findings, after the linear ones.
                 // Its finding names the general class ShuntCompensator, the same as for the
                 // linear kind.
                 shunt(static_cast<NonlinearShuntCompensator*>(nullptr), "nl_low", 50, "vl");
                 // The edges belong to the band: 99 and 121 pass, while 98 and 121.5 are reported.
                 // 98 also comes in through "#vl", so its finding depends on the hash being
                 // dropped.
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "n100", 100, "vl");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "n99", 99, "vl");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "n98", 98, "#vl");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "n121", 121, "vl");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "n121_5", 121.5, "vl");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "bay", 1, "bay");
                 // A nomU of 1 is far outside a band around 110, but here the chain ends before a
                 // nominal voltage is reached, so there is nothing to compare with and no finding
                 // is made.
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "no_bv", 1, "vl_no_bv");
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "no_nominal", 1, "vl_no_nominal");
                 // Once the hashes are dropped no id is left to look up, which must end like a
                 // missing container and not in an error.
                 shunt(static_cast<LinearShuntCompensator*>(nullptr), "hashes_only", 1, "###");
             },
         .runs = {{check_shunt_compensator_nom_u,
                   {whole({.object_id = "n98",
                           .rule_id = "equ:ShuntCompensator.nomU-nominalVoltageDifference",
                           .class_ = "ShuntCompensator",
                           .property = "ShuntCompensator.nomU",
                           .message = "The value nomU (98) differs with more than 10% of the nominal voltage (110).",
                           .severity = "sh:Warning",
                           .name = "C:301:EQ:ShuntCompensator.nomU:nominalVoltageDifference",
                           .description = ""}),
                    {.object_id = "n121_5"},
                    {.object_id = "nl_low", .class_ = "ShuntCompensator"}}}}},
        {.name = "NomUWithinTenPercent: 0.9 x 13 is slightly above 11.7",
         .fixture =
             [](CimDataset& ds) {
                 // In doubles 0.9 * 13 comes out as 11.700000000000001, while 11.7 is stored
                 // slightly below its decimal value. A nomU right on the decimal edge is therefore
                 // reported, and the single empty entry in the expected list stands for that one
                 // finding. Adding a tolerance to the rule, or computing the bound in another way,
                 // can change this result.
                 add<BaseVoltage>(ds, "bv", [](auto& b) { b.nominal_voltage = 13; });
                 add<VoltageLevel>(ds, "vl", [](auto& v) { v.base_voltage = "bv"; });
                 add<LinearShuntCompensator>(ds, "s", [](auto& s) {
                     s.nom_u = 11.7;
                     s.equipment_container = "vl";
                 });
             },
         .runs = {{check_shunt_compensator_nom_u, {{}}}}},
        {.name = "PatlTypeOnVoltageLimit",
         .fixture =
             [](CimDataset& ds) {
                 add<OperationalLimitType>(ds, "patl", [](auto& t) { t.kind = "LimitKind.patl"; });
                 add<OperationalLimitType>(ds, "tatl", [](auto& t) { t.kind = "LimitKind.tatl"; });
                 // A type without a kind and, further down, a limit whose type does not exist: in
                 // both cases the kind is unknown, and unknown is not taken for PATL.
                 add<OperationalLimitType>(ds, "nokind");
                 add<VoltageLimit>(ds, "v_patl", [](auto& l) { l.operational_limit_type = "#patl"; });
                 add<VoltageLimit>(ds, "v_tatl", [](auto& l) { l.operational_limit_type = "tatl"; });
                 add<VoltageLimit>(ds, "v_nokind", [](auto& l) { l.operational_limit_type = "nokind"; });
                 add<VoltageLimit>(ds, "v_dangling", [](auto& l) { l.operational_limit_type = "x"; });
                 // A second voltage limit on the same type shows that the rule reports per limit
                 // and not once per type.
                 add<VoltageLimit>(ds, "v_patl2", [](auto& l) { l.operational_limit_type = "patl"; });
                 // A PATL type on a current limit is allowed. It shares the type with two
                 // offending limits, which shows that the fault lies in the pairing and not in the
                 // type.
                 add<CurrentLimit>(ds, "c_patl", [](auto& l) { l.operational_limit_type = "patl"; });
             },
         .runs = {{check_limit_kind_patl_allowed_type,
                   {whole({.object_id = "v_patl",
                           .rule_id = "equ:LimitKind.patl-allowedType",
                           .class_ = "VoltageLimit",
                           .property = "OperationalLimit.OperationalLimitType",
                           .message = "PATL type is provided for VoltageLimit.",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:LimitKind.patl:allowedType",
                           .description = ""}),
                    whole({.object_id = "v_patl2",
                           .rule_id = "equ:LimitKind.patl-allowedType",
                           .class_ = "VoltageLimit",
                           .property = "OperationalLimit.OperationalLimitType",
                           .message = "PATL type is provided for VoltageLimit.",
                           .severity = "sh:Violation",
                           .name = "C:301:EQ:LimitKind.patl:allowedType",
                           .description = ""})}}}},
        {.name = "TapChangerControlInsideDcConverterUnit",
         .fixture =
             [](CimDataset& ds) {
                 // The rule goes from the tap changer to its transformer end, on to the
                 // transformer and then to that transformer's container. A finding needs a
                 // DCConverterUnit at the end of this path and a control on the tap changer.
                 add<DCConverterUnit>(ds, "dcu");
                 add<Substation>(ds, "sub");
                 add<PowerTransformer>(ds, "pt_dc", [](auto& t) { t.equipment_container = "#dcu"; });
                 add<PowerTransformer>(ds, "pt_sub", [](auto& t) { t.equipment_container = "sub"; });
                 add<PowerTransformerEnd>(ds, "e_dc", [](auto& e) { e.power_transformer = "pt_dc"; });
                 add<PowerTransformerEnd>(ds, "e_sub", [](auto& e) { e.power_transformer = "pt_sub"; });
                 // The reference to a control is what counts. This fixture has no line that adds
                 // an object "tcc", and the finding is expected all the same.
                 tap_changer<PhaseTapChangerTabular>(ds, "tab", "e_dc", [](auto& t) { t.tap_changer_control = "tcc"; });
                 // On the same end as tab but without a control, so being inside the converter
                 // unit is not enough by itself.
                 add<PhaseTapChangerTabular>(ds, "tab_no_control", [](auto& t) { t.transformer_end = "e_dc"; });
                 tap_changer<PhaseTapChangerTabular>(ds, "tab_sub", "e_sub",
                                                     [](auto& t) { t.tap_changer_control = "tcc"; });
                 tap_changer<RatioTapChanger>(ds, "ratio", "e_dc", [](auto& t) { t.tap_changer_control = "tcc"; });
                 // The end it names does not exist, so the path stops at its first step and no
                 // container is found.
                 tap_changer<RatioTapChanger>(ds, "ratio_missing", "nowhere",
                                              [](auto& t) { t.tap_changer_control = "tcc"; });
             },
         .runs = {{check_dc_converter_unit_tap_changer_control,
                   {{.object_id = "ratio",
                     .message = "TapChangerControl is associated to a transformer contained in DCConverterUnit."},
                    {.object_id = "tab"}}}}},
        {.name = "AggregateAndAsymmetryAndCurves: equivalents",
         .fixture =
             [](CimDataset& ds) {
                 add<EquivalentShunt>(ds, "shunt_true", [](auto& e) { e.aggregate = true; });
                 // An explicit false is not a use of the attribute: the expected findings are
                 // those with the value true.
                 add<EquivalentShunt>(ds, "shunt_false", [](auto& e) { e.aggregate = false; });
                 add<EquivalentInjection>(ds, "inj_true", [](auto& e) { e.aggregate = true; });
                 // The same two numbers go into r and r21 and into x and x21, so one set of
                 // branches checks both rules and both must report the same ids. The aggregate
                 // flag is set just when asked for; otherwise it stays absent, which is not the
                 // same as false.
                 auto branch = [&](const std::string& id, std::optional<double> r, std::optional<double> r21,
                                   bool aggregate = false) {
                     add<EquivalentBranch>(ds, id, [&](auto& b) {
                         b.r = r;
                         b.r21 = r21;
                         b.x = r;
                         b.x21 = r21;
                         if (aggregate) b.aggregate = true;
                     });
                 };
                 branch("same", 0.5, 0.5, true);
                 branch("diff", 0.5, 0.7);
                 // 0.5 against 0.0 differs, yet no finding is expected: a reverse value of 0 is
                 // not treated as asymmetric data.
                 branch("zero21", 0.5, 0.0);
                 // With r absent, a reverse value of 0.7 has nothing equal to it and is reported.
                 // The opposite case on the next line passes, because without r21 there is no
                 // reverse value to judge.
                 branch("r_absent", std::nullopt, 0.7);
                 branch("r21_absent", 0.5, std::nullopt);
                 // NaN compares unequal to every number, so it matches neither 0.5 nor 0 and is
                 // reported. A rule that tested for a difference above some threshold would miss
                 // it.
                 branch("r21_nan", 0.5, std::nan(""));
             },
         .runs = {{check_equipment_aggregate_not_used,
                   {{.object_id = "same"},
                    {.object_id = "shunt_true", .class_ = "EquivalentShunt"},
                    {.object_id = "inj_true"}}},
                  {check_equivalent_branch_r21_usage,
                   {{.object_id = "diff", .severity = "sh:Info"}, {.object_id = "r_absent"}, {.object_id = "r21_nan"}}},
                  {check_equivalent_branch_x21_usage,
                   {{.object_id = "diff"}, {.object_id = "r_absent"}, {.object_id = "r21_nan"}}}}},
        {.name = "AggregateAndAsymmetryAndCurves: injections with a curve",
         .fixture =
             [](CimDataset& ds) {
                 add<EquivalentInjection>(ds, "false", [](auto& e) {
                     // The curve does not exist in the data, but the reference alone makes the
                     // injection one with a curve, so the finding is still expected.
                     e.reactive_capability_curve = "missing";
                     e.regulation_capability = false;
                 });
                 // No regulation capability is given, and that is reported just like an explicit
                 // false. With a curve, the value true is what passes.
                 add<EquivalentInjection>(ds, "absent", [](auto& e) { e.reactive_capability_curve = "c"; });
                 add<EquivalentInjection>(ds, "true", [](auto& e) {
                     e.reactive_capability_curve = "c";
                     e.regulation_capability = true;
                 });
                 add<EquivalentInjection>(ds, "no_curve", [](auto& e) { e.regulation_capability = false; });
             },
         .runs = {{check_equivalent_injection_regulation_capability,
                   {{.object_id = "false"}, {.object_id = "absent"}}}}},
        {.name = "NominalPAgainstMachineRatings",
         .fixture =
             [](CimDataset& ds) {
                 // The rating is optional and handed over unchanged, so a row can also give a
                 // machine a rating that makes no sense, as m5 does with -3.
                 auto machine = [&]<class M>(M*, const std::string& id, const std::string& unit,
                                             std::optional<double> rated_s) {
                     add<M>(ds, id, [&](auto& m) {
                         m.generating_unit = unit;
                         m.rated_s = rated_s;
                     });
                 };
                 // Its machines are rated 80 and 120. The nominal power of 100 is above the first
                 // and within the second, and the unit passes, so exceeding one of several
                 // machines is not enough for a finding.
                 add<ThermalGeneratingUnit>(ds, "ok", [](auto& u) { u.nominal_p = 100; });
                 add<ThermalGeneratingUnit>(ds, "too_big", [](auto& u) { u.nominal_p = 130; });
                 // Zero is reported for its own sake, although the machine is rated 200. The
                 // finding carries the unit's own class, which is why the expected classes differ
                 // between rows.
                 add<GeneratingUnit>(ds, "zero", [](auto& u) { u.nominal_p = 0; });
                 // Its machine has a rating of -3, which the message shows as 0: a negative rating
                 // does not lower the limit below zero. 10 is greater than 0, hence the finding.
                 add<HydroGeneratingUnit>(ds, "no_rating", [](auto& u) { u.nominal_p = 10; });
                 // No machine names this unit, so even -10 is not reported. The rule judges units
                 // that a machine refers to, and no_p below is passed over because it has no value
                 // to judge.
                 add<WindGeneratingUnit>(ds, "unnamed", [](auto& u) { u.nominal_p = -10; });
                 add<GeneratingUnit>(ds, "no_p");
                 machine(static_cast<SynchronousMachine*>(nullptr), "m1", "ok", 80);
                 machine(static_cast<SynchronousMachine*>(nullptr), "m2", "#ok", 120);
                 machine(static_cast<SynchronousMachine*>(nullptr), "m3", "too_big", 120);
                 machine(static_cast<AsynchronousMachine*>(nullptr), "m4", "zero", 200);
                 machine(static_cast<SynchronousMachine*>(nullptr), "m5", "no_rating", -3);
                 machine(static_cast<SynchronousMachine*>(nullptr), "m6", "no_p", 1);
             },
         .runs =
             {{check_generating_unit_nominal_p_value_range,
               {{.object_id = "zero",
                 .class_ = "GeneratingUnit",
                 .message = "The value (0) is either negative, zero or greater than RotatingMachine.ratedS (200)."},
                {.object_id = "too_big",
                 .class_ = "ThermalGeneratingUnit",
                 .message = "The value (130) is either negative, zero or greater than RotatingMachine.ratedS (120)."},
                {.object_id = "no_rating",
                 .message = "The value (10) is either negative, zero or greater than RotatingMachine.ratedS (0)."}}}}},
        {.name = "ControlAreaUnitInstances",
         .fixture =
             [](CimDataset& ds) {
                 int n = 0;
                 // No generating unit is added in this fixture. The findings come from the
                 // references in the links, and they carry the general class GeneratingUnit.
                 auto link = [&](const std::string& area, const std::string& unit) {
                     add<ControlAreaGeneratingUnit>(ds, "l" + std::to_string(n++), [&](auto& l) {
                         l.control_area = area;
                         l.generating_unit = unit;
                     });
                 };
                 link("a1", "twice");
                 // The area and the unit both repeat the line before with hashes in front, so the
                 // pair is a repeat once the hashes are dropped.
                 link("#a1", "##twice");
                 // Three links of one pair give a single finding: a unit is reported once, however
                 // often it is repeated.
                 link("a1", "thrice");
                 link("a1", "thrice");
                 link("a1", "thrice");
                 // The two links to a1 are separated by one to a2. The repeat must be found even
                 // when the links are not next to each other in the data.
                 link("a1", "two_areas");
                 link("a2", "two_areas");
                 link("a1", "two_areas");
             },
         .runs = {{.check = check_control_area_generating_unit_instance,
                   .findings = {{.object_id = "thrice",
                                 .class_ = "GeneratingUnit",
                                 .message = "The GeneratingUnit is assigned to more than once in a ControlArea."},
                                {.object_id = "twice",
                                 .class_ = "GeneratingUnit",
                                 .message = "The GeneratingUnit is assigned to more than once in a ControlArea."},
                                {.object_id = "two_areas",
                                 .class_ = "GeneratingUnit",
                                 .message = "The GeneratingUnit is assigned to more than once in a ControlArea."}},
                   .by_object = true}}},
        {.name = "CsConverterUnitWithoutTransformer",
         .fixture =
             [](CimDataset& ds) {
                 // Two converters name this unit and one finding is expected, so the result is per
                 // unit and not per converter.
                 add<DCConverterUnit>(ds, "bare");
                 add<DCConverterUnit>(ds, "with_pt");
                 add<Substation>(ds, "sub");
                 // The double hash must be dropped for the transformer to count as being in
                 // with_pt. If it were not, c3 would bring a finding for that unit.
                 add<PowerTransformer>(ds, "pt", [](auto& t) { t.equipment_container = "##with_pt"; });
                 add<CsConverter>(ds, "c1", [](auto& c) { c.equipment_container = "bare"; });
                 add<CsConverter>(ds, "c2", [](auto& c) { c.equipment_container = "#bare"; });
                 add<CsConverter>(ds, "c3", [](auto& c) { c.equipment_container = "with_pt"; });
                 // A converter in a substation and one in a container that does not exist are both
                 // passed over, since neither is in a DCConverterUnit.
                 add<CsConverter>(ds, "c4", [](auto& c) { c.equipment_container = "sub"; });
                 add<CsConverter>(ds, "c5", [](auto& c) { c.equipment_container = "missing"; });
             },
         .runs = {{check_dc_converter_unit_csc_power_transformer,
                   {whole(
                       {.object_id = "bare",
                        .rule_id = "equ:DCConverterUnit-cscPowerTransformer",
                        .class_ = "DCConverterUnit",
                        .property = "Equipment.EquipmentContainer",
                        .message = "A DCConverterUnit that contains CsConverter does not contain a PowerTransformer.",
                        .severity = "sh:Violation",
                        .name = "C:301:EQ:DCConverterUnit:cscPowerTransformer",
                        .description = ""})}}}},
        {.name = "PatlTypesPerLimitSet",
         .fixture = limit_kinds_fixture,
         .runs = {{.check = check_limit_kind_patl_number_of_limit_type,
                   .findings = {{.object_id = "finite", .message = patl_message("false")},
                                {.object_id = "inf_twice", .message = patl_message("true")}},
                   .by_object = true}}},
        {.name = "PatlTypesPerLimitSet: one limit listed twice counts twice",
         .fixture =
             [](CimDataset& ds) {
                 // The type has the infinite flag and its one limit is alone in its set, so with
                 // the limit listed once there would be nothing to report. The finding comes from
                 // the second listing: the rule counts entries in the list and does not remove
                 // duplicate ids.
                 add<OperationalLimitType>(ds, "t", [](auto& t) {
                     t.kind = "LimitKind.patl";
                     t.is_infinite_duration = true;
                 });
                 limit<CurrentLimit>(ds, "c", "t", "s");
                 list_again(ds, "CurrentLimit", "c");
             },
         .runs = {{check_limit_kind_patl_number_of_limit_type, {{.object_id = "t"}}}}},
        {.name = "TcTypesDurationAndSharing",
         .fixture =
             [](CimDataset& ds) {
                 // Two limits use this type, but in different sets, and a duration of 0 is
                 // allowed, so it passes on both counts.
                 add<OperationalLimitType>(ds, "zero", [](auto& t) {
                     t.kind = "LimitKind.tc";
                     t.acceptable_duration = 0;
                 });
                 // No limit refers to this type and it is reported anyway. For TC types the
                 // duration is judged on its own, unlike for PATL types, where an unused type is
                 // passed over.
                 add<OperationalLimitType>(ds, "ten", [](auto& t) {
                     t.kind = "LimitKind.tc";
                     t.acceptable_duration = 10;
                 });
                 add<OperationalLimitType>(ds, "absent", [](auto& t) { t.kind = "LimitKind.tc"; });
                 // The duration is absent and shown as 0 in the message, so the finding comes from
                 // the two limits in s1. The type absent, with no limits, shows that a missing
                 // duration alone is fine.
                 add<OperationalLimitType>(ds, "shared", [](auto& t) { t.kind = "LimitKind.tc"; });
                 // NaN is not equal to 0 and therefore counts as a different duration. A check for
                 // values above 0 would let it pass.
                 add<OperationalLimitType>(ds, "nan", [](auto& t) {
                     t.kind = "LimitKind.tc";
                     t.acceptable_duration = std::nan("");
                 });
                 // The same duration as ten, but of another kind, so this rule leaves it alone.
                 add<OperationalLimitType>(ds, "other", [](auto& t) {
                     t.kind = "LimitKind.tatl";
                     t.acceptable_duration = 10;
                 });
                 limit<CurrentLimit>(ds, "c1", "zero", "s1");
                 limit<CurrentLimit>(ds, "c2", "zero", "s2");
                 limit<CurrentLimit>(ds, "c3", "shared", "s1");
                 // A voltage limit and a current limit are counted together here, and the hash
                 // does not make a second set. This differs from the PATL rule, which counts per
                 // class and leaves voltage limits out.
                 limit<VoltageLimit>(ds, "v1", "shared", "#s1");
             },
         .runs = {{.check = check_limit_kind_tc_duration,
                   .findings = {{.object_id = "nan", .message = tc_message("NaN")},
                                {.object_id = "shared", .message = tc_message("0")},
                                {.object_id = "ten", .message = tc_message("10")}},
                   .by_object = true}}},
        {.name = "TcTypesDurationAndSharing: a limit of an unknown type",
         .fixture = [](CimDataset& ds) { limit<CurrentLimit>(ds, "c", "t", "s"); },
         .runs = {{check_limit_kind_tc_duration, {}}, {check_limit_kind_patl_number_of_limit_type, {}}}},
    };
    return cases;
}

// All rows run in this one test, so a new row in the table is picked up without a test of its own.
TEST(EquipmentShuntLimitRules, EachCaseGivesItsFindings) { rule_cases::expect_cases(shunt_limit_cases()); }

TEST(EquipmentUnitRules, RepeatedUnitsOfNoLinkAreNone) { EXPECT_TRUE(repeated_unit_findings({}).empty()); }

// The readers answer for the class named in the template argument. An entry of the other shunt
// class gives no value, even though both classes have these two fields, so a caller can try the
// classes in turn without reading the wrong one.
TEST(EquipmentShuntRules, ShuntReadersAreExact) {
    CimDataset ds;
    add<LinearShuntCompensator>(ds, "lin", [](auto& s) {
        s.nom_u = 10;
        s.equipment_container = "##vl";
    });
    add<NonlinearShuntCompensator>(ds, "nl");
    // The result is dereferenced without a check, so both ids must have been added before this
    // point.
    const CimEntry& lin = *entry_of(ds, "lin");
    const CimEntry& nl = *entry_of(ds, "nl");
    EXPECT_EQ(shunt_nom_u<LinearShuntCompensator>(lin), 10.0);
    EXPECT_EQ(shunt_nom_u<NonlinearShuntCompensator>(lin), std::nullopt);
    // The reference comes back without its two hashes, ready to be used as an id.
    EXPECT_EQ(shunt_container<LinearShuntCompensator>(lin), "vl");
    EXPECT_EQ(shunt_container<NonlinearShuntCompensator>(lin), std::nullopt);
    // Here the class matches but the field was not set. The answer is the same as for a wrong
    // class, so a caller cannot tell the two apart.
    EXPECT_EQ(shunt_nom_u<NonlinearShuntCompensator>(nl), std::nullopt);
    EXPECT_EQ(shunt_container<NonlinearShuntCompensator>(nl), std::nullopt);
}

TEST(EquipmentWindingRules, ConnectionAngle) {
    // Multiples of 30 with both ends of the range, -150 and 150, included.
    const std::vector<double> pass = {30, -150, 150, -30, 60, -90, 120};
    // Different ways to fail: zero in both signs, which compare equal; 15 and 30.5 between the
    // steps; 180 and -180 on a step but out of range; and NaN, for which ordered comparisons are
    // false. 1e30 and -1e300 do not fit into a 64-bit integer, so a rule that converted the angle
    // to an integer before checking the range would have undefined behaviour.
    const std::vector<double> fail = {0, -0.0, 15, 30.5, 180, -180, 1e30, std::nan(""), 160, -1e300};
    CimDataset ds;
    int n = 0;
    for (double a : pass)
        add<PhaseTapChangerAsymmetrical>(ds, "p" + std::to_string(n++),
                                         [&](auto& t) { t.winding_connection_angle = a; });
    // Counting starts again so that the number in an id is the position in the fail list, which
    // the comparison of ids below relies on.
    n = 0;
    for (double a : fail)
        add<PhaseTapChangerAsymmetrical>(ds, "f" + std::to_string(n++),
                                         [&](auto& t) { t.winding_connection_angle = a; });
    // An absent angle is not an error for this rule, so this object must not add to the number of
    // findings.
    add<PhaseTapChangerAsymmetrical>(ds, "absent");
    const Violations found = check_phase_tap_changer_asymmetrical_winding_connection_angle(ds);
    // This has to stop the test on a mismatch, because the loop below indexes found up to the size
    // of fail. It also catches a passing angle that was reported by mistake.
    ASSERT_EQ(found.size(), fail.size());
    // The findings are expected in the order in which the objects were added.
    for (std::size_t i = 0; i < fail.size(); ++i) EXPECT_EQ(found[i].object_id, "f" + std::to_string(i));
    EXPECT_EQ(found[0].message,
              "The value is not a multiple of 30 degrees in the range of -150 to 150 degrees (excluding 0).");
}

TEST(EquipmentWindingRules, RatedVoltageOfEnds) {
    struct Case {
        // One pair per winding, the end number first and then the rated voltage. The position in
        // the list gives the end its id, e0 or e1, which the expected messages repeat.
        std::vector<std::pair<std::optional<std::int64_t>, std::optional<double>>> ends;
        Ids messages;
    };
    const std::string c_msg = "The high voltage side (endNumber=1) does not have the highest ratedU.";
    // Two checks are mixed here. A rated voltage that is absent, zero or negative is reported per
    // end, and an absent one is shown as 0 but not compared: end 1 without a value gives one
    // message, end 1 with 0 against 110 gives two. NaN brings neither. The comparison also runs on
    // negative values: -3 is below -2 and is reported, -0.5 is above -2 and is not. Without an end
    // numbered 1 there is no comparison, and with two of them the 100 is enough for one message.
    const std::vector<Case> cases = {
        {{{1, 400}, {2, 110}}, {}},
        {{{1, 110}, {2, 400}}, {c_msg}},
        {{{1, 0}, {2, 110}}, {"The PowerTransformerEnd e0 has a non-positive ratedU (0).", c_msg}},
        {{{1, std::nullopt}, {2, 110}}, {"The PowerTransformerEnd e0 has a non-positive ratedU (0)."}},
        {{{1, std::nan("")}, {2, 110}}, {}},
        {{{2, 220}, {3, 110}}, {}},
        {{{1, 400}, {2, 110}, {1, 100}}, {c_msg}},
        {{{1, -3}, {2, -2}},
         {"The PowerTransformerEnd e0 has a non-positive ratedU (-3).",
          "The PowerTransformerEnd e1 has a non-positive ratedU (-2).", c_msg}},
        {{{1, -0.5}, {2, -2}},
         {"The PowerTransformerEnd e0 has a non-positive ratedU (-0.5).",
          "The PowerTransformerEnd e1 has a non-positive ratedU (-2)."}},
    };
    for (const Case& c : cases) {
        // A fresh data set for each case, so the end ids start again at e0 and nothing is left
        // over from the case before.
        CimDataset ds;
        for (std::size_t i = 0; i < c.ends.size(); ++i)
            end(ds, "e" + std::to_string(i), "##pt", c.ends[i].first, c.ends[i].second);
        const Violations found = check_power_transformer_end_rated_u_value_range(ds);
        EXPECT_EQ(messages(found), c.messages);
        for (const Violation& v : found) {
            // Messages about a single end are also filed under the transformer, with the
            // reference's hashes removed. The end itself appears just in the text.
            EXPECT_EQ(v.object_id, "pt");
            EXPECT_EQ(v.class_, "PowerTransformer");
        }
    }
}

TEST(EquipmentTerminalRules, PhasesConsistencyAtNode) {
    struct Case {
        // One entry per terminal at the node, in the order of adding; an empty optional is a
        // terminal without phases.
        std::vector<std::optional<std::string>> phases;
        Ids messages;
    };
    // The first terminal is the one the others are held against. ABC and N conflict, N and ABCN do
    // not. A missing code passes beside ABC but conflicts with N, shown as an empty code, and when
    // the first terminal has none, nothing is reported. One finding is given per node, for the
    // first conflict: with ABC, ABC, N it names t0 and t2, and with N, ABC, A, ABC, B it names t0
    // and t1 and leaves out the rest.
    const std::vector<Case> cases = {
        {{"PhaseCode.ABC", "PhaseCode.N"},
         {"The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.ABC, Terminal "
          "t1 code: PhaseCode.N."}},
        {{"PhaseCode.N", "PhaseCode.ABCN"}, {}},
        {{"PhaseCode.ABC", std::nullopt}, {}},
        {{"PhaseCode.N", std::nullopt},
         {"The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.N, Terminal t1 "
          "code: ."}},
        {{std::nullopt, "PhaseCode.N"}, {}},
        {{"PhaseCode.ABC", "PhaseCode.ABC", "PhaseCode.N"},
         {"The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.ABC, Terminal "
          "t2 code: PhaseCode.N."}},
        {{"PhaseCode.N", "PhaseCode.ABC", "PhaseCode.A", "PhaseCode.ABC", "PhaseCode.B"},
         {"The phase codes for the connected terminals are not consistent. Terminal t0 code: PhaseCode.N, Terminal t1 "
          "code: PhaseCode.ABC."}},
        {{"PhaseCode.N"}, {}},
    };
    for (const Case& c : cases) {
        CimDataset ds;
        for (std::size_t i = 0; i < c.phases.size(); ++i) {
            add<Terminal>(ds, "t" + std::to_string(i), [&](Terminal& t) {
                // Even and odd terminals spell the node differently. If the two spellings were
                // taken for two nodes, the pair in the first case would be split and its conflict
                // would go unnoticed.
                t.connectivity_node = i % 2 ? "#cn" : "cn";
                t.phases = c.phases[i];
            });
        }
        const Violations found = check_terminal_phases_consistency_connectivity_node(ds);
        EXPECT_EQ(messages(found), c.messages);
        for (const Violation& v : found) EXPECT_EQ(v.object_id, "cn");
    }
}

}  // namespace
}  // namespace dravelin::rules::equipment
