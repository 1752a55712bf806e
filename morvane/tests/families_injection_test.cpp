// Loads, sources, machines, shunts, generating units and plants: the level that reports first in
// their deep chains, the integer fields among the floats, and the one root record of the family.
#include "family_cases.hpp"

namespace morvane::family_cases {
namespace {

// Checks loads, machines, shunts, generating units and plants, whose records inherit through
// several levels. The JSON rows pair a bad own key with a fault at a parent level, and the own key
// is the one reported. They also separate integer fields from float fields and try the shunt point
// both as an array and as an object. The block rows then show how a reference, a number and an
// enumeration each deal with a value of the wrong kind or count.
TEST(Families, InjectionEquipment) {
    // A shunt point array has seven positions: in ["_p", "nsc", 1, null, null, null, 2] index 0 is
    // the id, 1 the compensator, 2 `b` and 6 the section number. Six entries are too few and eight
    // too many, even when the extra ones are null. As an object the point needs nothing but its
    // id, and `name` is unknown to it, so the 5 there is ignored. In the linear shunt
    // `maximum_sections` is an integer while `sections` is a float, so 2 comes back as 2.0.
    // `{"u1", "u2"}` builds a JSON array, which a single reference refuses.
    const JsonCase json_cases[] = {
        {"machine: own float before the regulating level", "SynchronousMachine",
         identified({{"control_enabled", "yes"}, {"p", "x"}}), "invalid type: string \"x\", expected f64"},
        {"machine kind lives under type_", "SynchronousMachine",
         identified({{"type_", "SynchronousMachineKind.generatorOrMotor"}, {"reference_priority", 2}}), "",
         identified({{"type_", "SynchronousMachineKind.generatorOrMotor"}, {"reference_priority", 2}}),
         Fields{{"SynchronousMachine.type", FieldValue::resource("SynchronousMachineKind.generatorOrMotor")},
                {"SynchronousMachine.referencePriority", FieldValue::literal("2")}}},
        {"reference priority is an integer", "SynchronousMachine", identified({{"reference_priority", 2.0}}),
         "invalid type: floating point `2.0`, expected i64"},
        {"hydro unit: own key before the generating-unit level", "HydroGeneratingUnit",
         identified({{"nominal_p", "b"}, {"drop_height", "a"}}), "invalid type: string \"a\", expected f64"},
        {"hydro pump: own reference before the equipment level", "HydroPump",
         identified({{"in_service", "x"}, {"rotating_machine", 1}}), "invalid type: integer `1`, expected a string"},
        {"conform load: own reference before the missing name", "ConformLoad",
         without(identified({{"load_group", 5}}), {"name"}), "invalid type: integer `5`, expected a string"},
        {"external injection: own float before the regulating level", "ExternalNetworkInjection",
         identified({{"control_enabled", "s"}, {"voltage_factor", "v"}}), "invalid type: string \"v\", expected f64"},
        {"external injection priority is an integer", "ExternalNetworkInjection",
         identified({{"reference_priority", 1.5}}), "invalid type: floating point `1.5`, expected i64"},
        {"shunt sections maximum is an integer", "LinearShuntCompensator", identified({{"maximum_sections", 3.0}}),
         "invalid type: floating point `3.0`, expected i64"},
        {"no underscore after a digit", "LinearShuntCompensator",
         identified({{"b0_per_section", 1}, {"b0per_section", 2}, {"sections", 2}}), "",
         identified({{"b0per_section", 2.0}, {"sections", 2.0}}),
         Fields{{"LinearShuntCompensator.b0PerSection", FieldValue::literal("2")},
                {"ShuntCompensator.sections", FieldValue::literal("2")}}},
        {"one unit per connection", "PowerElectronicsConnection",
         identified({{"power_electronics_unit", {"u1", "u2"}}}), "invalid type: sequence, expected a string"},
        {"battery reads its unit level", "BatteryUnit", identified({{"max_p", 3}, {"battery_state", nullptr}}), "",
         identified({{"max_p", 3.0}}), Fields{{"PowerElectronicsUnit.maxP", FieldValue::literal("3")}}},
        {"plant without a name text", "CAESPlant", without(identified(), {"short_name"}), "missing field `short_name`"},
        {"shunt point by position", "NonlinearShuntCompensatorPoint",
         json::array({"_p", "nsc", 1, nullptr, nullptr, nullptr, 2}), "",
         json{{"b", 1.0}, {"id", "_p"}, {"nonlinear_shunt_compensator", "nsc"}, {"section_number", 2}},
         Fields{{"NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", FieldValue::resource("nsc")},
                {"NonlinearShuntCompensatorPoint.b", FieldValue::literal("1")},
                {"NonlinearShuntCompensatorPoint.sectionNumber", FieldValue::literal("2")}}},
        {"shunt point array too short", "NonlinearShuntCompensatorPoint",
         json::array({"_p", nullptr, nullptr, nullptr, nullptr, nullptr}),
         "invalid length 6, expected struct NonlinearShuntCompensatorPoint with 7 elements"},
        {"shunt point array too long", "NonlinearShuntCompensatorPoint",
         json::array({"_p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
         "invalid length 8, expected fewer elements in array"},
        {"shunt point object needs only id", "NonlinearShuntCompensatorPoint", json{{"id", "_p"}, {"name", 5}}, "",
         json{{"id", "_p"}}, Fields{}},
        {"shunt point object without id", "NonlinearShuntCompensatorPoint", json{{"section_number", 1}},
         "missing field `id`"},
    };
    for (const auto& c : json_cases) run(c);

    // Several values under one key are treated differently by kind: a number takes the last
    // literal, so "1", "2" gives 2.0, while a single reference with two targets is left out
    // instead of picking one. The machine type needs a resource, so the same kind of text given as
    // a literal is dropped. `ThermalGeneratingUnit.FossilFuels` leaves no trace in the result, and
    // `GeneratingUnit.normalPF` is read through the parent level.
    const BlockCase block_cases[] = {
        {"machine kind given as a literal stays absent",
         "SynchronousMachine",
         {{"SynchronousMachine.type", FieldValue::literal("SynchronousMachineKind.generator")},
          {"RotatingMachine.p", FieldValue::literal_list(Items{"1", "2"})}},
         identified({{"p", 2.0}}, "_b"),
         {{"RotatingMachine.p", FieldValue::literal("2")}}},
        {"two units on one connection stay absent",
         "PowerElectronicsConnection",
         {{"PowerElectronicsConnection.PowerElectronicsUnit", FieldValue::resource_list(Items{"u1", "u2"})}},
         identified({}, "_b"),
         {}},
        {"generating unit power factor of the hypothesis profile",
         "ThermalGeneratingUnit",
         {{"GeneratingUnit.normalPF", FieldValue::literal("0.9")},
          {"ThermalGeneratingUnit.FossilFuels", FieldValue::resource("f")}},
         identified({{"normal_pf", 0.9}}, "_b"),
         {{"GeneratingUnit.normalPF", FieldValue::literal("0.9")}}},
    };
    for (const auto& c : block_cases) run(c);
}

}  // namespace
}  // namespace morvane::family_cases
