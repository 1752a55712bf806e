// The equipment rule module: load responses, shunt compensators, equivalents, generating units
// (capacity, hydro machine types) and DC converter units.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/asynchronous_machine.hpp"
#include "morvane/classes/control_area_generating_unit.hpp"
#include "morvane/classes/cs_converter.hpp"
#include "morvane/classes/equivalent_branch.hpp"
#include "morvane/classes/equivalent_injection.hpp"
#include "morvane/classes/equivalent_shunt.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/hydro_generating_unit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/load_response_characteristic.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator_point.hpp"
#include "morvane/classes/nuclear_generating_unit.hpp"
#include "morvane/classes/power_transformer.hpp"
#include "morvane/classes/reactive_capability_curve.hpp"
#include "morvane/classes/rotating_machine.hpp"
#include "morvane/classes/solar_generating_unit.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/thermal_generating_unit.hpp"
#include "morvane/classes/voltage_level.hpp"
#include "morvane/classes/wind_generating_unit.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::AsynchronousMachine;
using morvane::CimElement;
using morvane::ControlAreaGeneratingUnit;
using morvane::CsConverter;
using morvane::EquivalentBranch;
using morvane::EquivalentInjection;
using morvane::EquivalentShunt;
using morvane::GeneratingUnit;
using morvane::HydroGeneratingUnit;
using morvane::LinearShuntCompensator;
using morvane::LoadResponseCharacteristic;
using morvane::NonlinearShuntCompensator;
using morvane::NonlinearShuntCompensatorPoint;
using morvane::NuclearGeneratingUnit;
using morvane::PowerTransformer;
using morvane::ReactiveCapabilityCurve;
using morvane::RotatingMachine;
using morvane::SolarGeneratingUnit;
using morvane::SynchronousMachine;
using morvane::ThermalGeneratingUnit;
using morvane::VoltageLevel;
using morvane::WindGeneratingUnit;

// --- Load responses and shunt compensators ------------------------------------------------------

Violations check_load_response_characteristic_exponent_model(const CimDataset& ds) {
    // The three texts share one rule id and differ in name and message. exponentModel selects the
    // branch: true asks for the exponents alone, false for the coefficients alone, and only a
    // complete coefficient set goes on to the sum test. Each characteristic therefore gets at most
    // one finding.
    static constexpr RuleTexts kExponent{.rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
                                         .class_ = "LoadResponseCharacteristic",
                                         .property = "LoadResponseCharacteristic.exponentModel",
                                         .message =
                                             "Missing required properties (attributes) for the exponential voltage "
                                             "dependency model, or there is a mixture "
                                             "with coefficient model attributes.",
                                         .severity = kViolation,
                                         .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:exponent",
                                         .description = ""};
    static constexpr RuleTexts kCoefficient{
        .rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
        .class_ = "LoadResponseCharacteristic",
        .property = "LoadResponseCharacteristic.exponentModel",
        .message =
            "Missing required properties (attributes) for the coefficient model, or there is a mixture with "
            "exponential model attributes.",
        .severity = kViolation,
        .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficient",
        .description = ""};
    static constexpr RuleTexts kSum{.rule_id = "equ:LoadResponseCharacteristic.exponentModel-exponentCoefficient",
                                    .class_ = "LoadResponseCharacteristic",
                                    .property = "LoadResponseCharacteristic.exponentModel",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:301:EQ:LoadResponseCharacteristic.exponentModel:coefficientSum",
                                    .description = ""};
    Violations out;
    for_each_exact<LoadResponseCharacteristic>(ds, [&](std::string_view mrid, const LoadResponseCharacteristic& c) {
        // Without the flag there is no telling which set of attributes is required, so nothing is
        // judged.
        if (!c.exponent_model) return;
        // Pointers to the optionals, rather than their values, let one presence test run over both
        // groups. They point into the element at hand and are not kept beyond this callback. An
        // attribute added to either model must be added to its array to be covered.
        const std::array<const std::optional<double>*, 4> exponents{&c.p_frequency_exponent, &c.p_voltage_exponent,
                                                                    &c.q_frequency_exponent, &c.q_voltage_exponent};
        const std::array<const std::optional<double>*, 6> coefficients{&c.p_constant_current,   &c.p_constant_impedance,
                                                                       &c.p_constant_power,     &c.q_constant_current,
                                                                       &c.q_constant_impedance, &c.q_constant_power};
        auto present = [](const std::optional<double>* v) { return v->has_value(); };
        // For each group, "all" answers whether the chosen model is complete and "any" whether the
        // other model is mixed in. A value of 0.0 counts as present, because only has_value is
        // asked.
        const bool e_all = std::all_of(exponents.begin(), exponents.end(), present);
        const bool e_any = std::any_of(exponents.begin(), exponents.end(), present);
        const bool c_all = std::all_of(coefficients.begin(), coefficients.end(), present);
        const bool c_any = std::any_of(coefficients.begin(), coefficients.end(), present);
        if (*c.exponent_model) {
            // With three of the four exponents given, e_all is false and the finding is raised;
            // with all four and a single coefficient, c_any raises it. The return that follows
            // keeps the exponent model away from the sum test.
            if (!e_all || c_any) out.push_back(make_violation(mrid, kExponent));
            return;
        }
        // The mirror case: a single exponent or a single absent coefficient is enough. Returning
        // here matters, because the sums below dereference all six coefficients without checking
        // them again.
        if (e_any || !c_all) {
            out.push_back(make_violation(mrid, kCoefficient));
            return;
        }
        // Active and reactive parts are summed separately, as each has to reach 1 by itself.
        const double p_sum = (*c.p_constant_current + *c.p_constant_impedance) + *c.p_constant_power;
        const double q_sum = (*c.q_constant_current + *c.q_constant_impedance) + *c.q_constant_power;
        // The tolerance allows for decimal fractions that do not add up to exactly 1 in binary.
        // Coefficients 0.5, 0.3 and 0.2 pass, while 0.5, 0.3 and 0.1 sum to 0.9 and are reported.
        // If both sums are off, a single finding shows both.
        if (std::fabs(p_sum - 1.0) > kMillionth || std::fabs(q_sum - 1.0) > kMillionth) {
            out.push_back(make_violation(
                mrid, kSum,
                format_message("The sum of coefficients does not equal 1 (P sum: {}, Q sum: {}).", p_sum, q_sum)));
        }
    });
    return out;
}

Violations check_shunt_compensator_maximum_sections(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ShuntCompensator.maximumSections-numberOfInstances",
                                      .class_ = "NonlinearShuntCompensator",
                                      .property = "ShuntCompensator.maximumSections",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:NonlinearShuntCompensatorPoint:numberOfInstances",
                                      .description = ""};
    // Points refer to their compensator and not the reverse, so they are counted in a first walk.
    // Only compensators named by at least one point get an entry, and only those are compared
    // below.
    StringMap<std::int64_t> points_by_compensator;
    for_each_exact<NonlinearShuntCompensatorPoint>(
        ds, [&](std::string_view, const NonlinearShuntCompensatorPoint& point) {
            if (!point.nonlinear_shunt_compensator) return;
            ++slot(points_by_compensator, strip_ref(*point.nonlinear_shunt_compensator));
        });
    Violations out;
    // Key order makes the order of the findings independent of the order in which points were met.
    for (const auto& [compensator, count] : in_key_order(points_by_compensator)) {
        const auto* shunt = downcast_exact<NonlinearShuntCompensator>(find_entry(ds, compensator));
        // A reference that does not lead to a NonlinearShuntCompensator is passed over; there is
        // no maximumSections to compare with.
        if (shunt == nullptr) continue;
        // A missing maximumSections counts as 0, and as each count here is at least 1, such a
        // compensator is always reported. Otherwise the numbers must match exactly: 3 points with
        // maximumSections 4 are reported, and so are 5.
        const std::int64_t maximum_sections = shunt->maximum_sections.value_or(0);
        if (count == maximum_sections) continue;
        out.push_back(make_violation(
            compensator, kTexts,
            format_message(
                "The number of NonlinearShuntCompenstorPoint instances ({}) does not equal to maximumSections ({}).",
                count, maximum_sections)));
    }
    return out;
}

namespace {

// The two shunt compensator classes, walked in this order, each with its own readers.
struct ShuntClass {
    // Used to list the objects of the class; it has to name the same class that the two readers
    // are instantiated for.
    std::string_view name;
    // Function pointers to the template instances let a single loop in
    // check_shunt_compensator_nom_u serve both classes, although their C++ types differ. An empty
    // result from either reader makes the loop skip the compensator.
    std::optional<double> (*nom_u)(const CimEntry&);
    std::optional<std::string> (*container)(const CimEntry&);
};
// The order of the entries is also the order of the findings: linear compensators first, then
// nonlinear ones.
constexpr std::array<ShuntClass, 2> kShuntClasses{{
    {"LinearShuntCompensator", shunt_nom_u<LinearShuntCompensator>, shunt_container<LinearShuntCompensator>},
    {"NonlinearShuntCompensator", shunt_nom_u<NonlinearShuntCompensator>, shunt_container<NonlinearShuntCompensator>},
}};

}  // namespace

Violations check_shunt_compensator_nom_u(const CimDataset& ds) {
    // Raised as a warning, not a violation. The nominal voltage is reached in steps, from the
    // compensator to its container, which must be a VoltageLevel, and on to that level's base
    // voltage. If a step gives nothing, the compensator is skipped without a finding.
    static constexpr RuleTexts kTexts{.rule_id = "equ:ShuntCompensator.nomU-nominalVoltageDifference",
                                      .class_ = "ShuntCompensator",
                                      .property = "ShuntCompensator.nomU",
                                      .message = "",
                                      .severity = kWarning,
                                      .name = "C:301:EQ:ShuntCompensator.nomU:nominalVoltageDifference",
                                      .description = ""};
    Violations out;
    for (const ShuntClass& shunt_class : kShuntClasses) {
        for (const auto& [mrid, stored] : objects_of_class(ds, shunt_class.name)) {
            const CimEntry* entry = &stored;
            if (entry == nullptr) continue;
            const std::optional<double> nom_u = shunt_class.nom_u(*entry);
            if (!nom_u) continue;
            // The container text is only built for compensators that carry a nomU.
            const std::optional<std::string> container = shunt_class.container(*entry);
            if (!container) continue;
            const auto* level = downcast_exact<VoltageLevel>(find_entry(ds, *container));
            // Only a direct VoltageLevel container is accepted; a compensator placed in another
            // kind of container is not judged.
            if (level == nullptr) continue;
            const std::optional<double> nominal = voltage_level_nominal(ds, *level);
            if (!nominal) continue;
            const double u = *nominal;
            // The band is 10% on either side of the nominal voltage, and only values outside it
            // are reported. For a nominal voltage of 110 it runs from about 99 to 121: a nomU of
            // 105 passes, while 90 or 130 is reported.
            if (0.9 * u > *nom_u || *nom_u > 1.1 * u) {
                out.push_back(make_violation(
                    mrid, kTexts,
                    format_message("The value nomU ({}) differs with more than 10% of the nominal voltage ({}).",
                                   *nom_u, u)));
            }
        }
    }
    return out;
}

// --- Equivalents --------------------------------------------------------------------------------

Violations check_equipment_aggregate_not_used(const CimDataset& ds) {
    // The class is left empty because the same texts serve three classes; the report lambda below
    // fills it in.
    static constexpr RuleTexts kTexts{.rule_id = "equ:Equipment.aggregate-notUsed",
                                      .class_ = "",
                                      .property = "Equipment.aggregate",
                                      .message = "Not allowed property (attribute).",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Equipment.aggregate:notUsed",
                                      .description = ""};
    Violations out;
    auto report = [&](std::string_view mrid, std::string_view class_name) {
        // The shared texts are constexpr, so the class name is set on a copy made for each
        // finding.
        RuleTexts texts = kTexts;
        texts.class_ = class_name;
        out.push_back(make_violation(mrid, texts));
    };
    // Each class gets its own walk because for_each_exact handles one class at a time. The
    // findings are therefore grouped as branches, shunts and injections, in that order.
    for_each_exact<EquivalentBranch>(ds, [&](std::string_view mrid, const EquivalentBranch& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentBranch");
    });
    for_each_exact<EquivalentShunt>(ds, [&](std::string_view mrid, const EquivalentShunt& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentShunt");
    });
    for_each_exact<EquivalentInjection>(ds, [&](std::string_view mrid, const EquivalentInjection& e) {
        if (is_true(e.aggregate)) report(mrid, "EquivalentInjection");
    });
    return out;
}

namespace {

// An asymmetrical branch: the reverse value is given, is not zero and differs from the forward
// value (a NaN differs from everything).
bool asymmetrical(const std::optional<double>& forward, const std::optional<double>& reverse) {
    // No reverse value means that the branch is described by its forward value alone.
    if (!reverse) return false;
    // A missing forward value counts as 0.0. With forward 0.5, a reverse of 0.5 or 0.0 is
    // symmetrical and 0.7 is not; with no forward value, 0.7 is asymmetrical as well. The
    // comparison is exact, without a tolerance.
    return *reverse != 0.0 && *reverse != forward.value_or(0.0);
}

}  // namespace

Violations check_equivalent_branch_r21_usage(const CimDataset& ds) {
    // Reported at info level: the finding points out how the branch is modelled and does not mark
    // it as a violation.
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:EquivalentBranch.r21-usage",
        .class_ = "EquivalentBranch",
        .property = "EquivalentBranch.r21",
        .message =
            "Asymmetrical EquivalentBranch is modelled as EquivalentBranch.r is different from EquivalentBranch.r21.",
        .severity = kInfo,
        .name = "C:301:EQ:EquivalentBranch.r21:usage",
        .description = ""};
    Violations out;
    for_each_exact<EquivalentBranch>(ds, [&](std::string_view mrid, const EquivalentBranch& b) {
        if (asymmetrical(b.r, b.r21)) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_equivalent_branch_x21_usage(const CimDataset& ds) {
    // The same test as for r21, applied to the reactances. The two rules run separately, so a
    // branch that is asymmetrical in both r and x gets one finding from each.
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:EquivalentBranch.x21-usage",
        .class_ = "EquivalentBranch",
        .property = "EquivalentBranch.x21",
        .message =
            "Asymmetrical EquivalentBranch is modelled as EquivalentBranch.x is different from EquivalentBranch.x21.",
        .severity = kInfo,
        .name = "C:301:EQ:EquivalentBranch.x21:usage",
        .description = ""};
    Violations out;
    for_each_exact<EquivalentBranch>(ds, [&](std::string_view mrid, const EquivalentBranch& b) {
        if (asymmetrical(b.x, b.x21)) out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

Violations check_equivalent_injection_regulation_capability(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:EquivalentInjection.regulationCapability-associatedCurve",
                                      .class_ = "EquivalentInjection",
                                      .property = "EquivalentInjection.regulationCapability",
                                      .message = "The value does not allow a ReactiveCapabilityCurve to be associated.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:EquivalentInjection.regulationCapability:associatedCurve",
                                      .description = ""};
    Violations out;
    for_each_exact<EquivalentInjection>(ds, [&](std::string_view mrid, const EquivalentInjection& e) {
        // The curve reference alone decides here; whether it leads to an existing curve is not
        // looked at. An injection without a curve passes whatever its regulation capability.
        if (e.reactive_capability_curve && !is_true(e.regulation_capability))
            out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// --- Generating units and DC converter units -----------------------------------------------------

namespace {

// A SynchronousMachine or an AsynchronousMachine, tried in that order.
const RotatingMachine* generating_machine(const CimElement& element) {
    // Each class is tried by itself because the cast matches the exact class. Callers get the
    // common RotatingMachine base, which is enough to read ratedS and the generating unit, or null
    // for other elements.
    if (const auto* s = downcast_exact<SynchronousMachine>(element)) return s;
    return downcast_exact<AsynchronousMachine>(element);
}

// A GeneratingUnit or one of its five concrete subclasses.
const GeneratingUnit* any_generating_unit(const CimElement& element) {
    // The base class needs its own line next to the subclasses, since an exact cast to
    // GeneratingUnit does not accept them. A further subclass would have to be added here and also
    // in the class list of check_generating_unit_nominal_p_value_range; with only one of the two
    // changed, its units would still go unjudged.
    if (const auto* u = downcast_exact<GeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<ThermalGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<HydroGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<WindGeneratingUnit>(element)) return u;
    if (const auto* u = downcast_exact<NuclearGeneratingUnit>(element)) return u;
    return downcast_exact<SolarGeneratingUnit>(element);
}

}  // namespace

Violations check_generating_unit_nominal_p_value_range(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:GeneratingUnit.nominalP-valueRangePair",
                                      .class_ = "",
                                      .property = "GeneratingUnit.nominalP",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:GeneratingUnit.nominalP:valueRangePair",
                                      .description = ""};
    // Holds the largest ratedS among the machines of each unit, not their sum. It must be complete
    // before the units are walked, as a machine met later could still raise the limit.
    StringMap<double> rated_s_by_unit;
    for_each_listed(ds, {"SynchronousMachine", "AsynchronousMachine"},
                    [&](std::string_view, std::string_view, const CimElement& element) {
                        const RotatingMachine* machine = generating_machine(element);
                        if (machine == nullptr || !machine->generating_unit) return;
                        // Taking the slot before comparing creates the entry even when ratedS is
                        // missing or 0. The unit then counts as having a machine, with a limit of
                        // 0.0, and is not skipped below.
                        double& stored = slot(rated_s_by_unit, strip_ref(*machine->generating_unit));
                        const double rated_s = machine->rated_s.value_or(0.0);
                        // Machines rated 100 and 250 on one unit leave 250, in whichever order
                        // they are met.
                        if (rated_s > stored) stored = rated_s;
                    });

    Violations out;
    for_each_listed(
        ds,
        {"GeneratingUnit", "ThermalGeneratingUnit", "WindGeneratingUnit", "HydroGeneratingUnit",
         "NuclearGeneratingUnit", "SolarGeneratingUnit"},
        [&](std::string_view mrid, std::string_view class_name, const CimElement& element) {
            const GeneratingUnit* unit = any_generating_unit(element);
            if (unit == nullptr || !unit->nominal_p) return;
            const double* max_rated_s = lookup(rated_s_by_unit, mrid);
            // A unit that no machine refers to has no limit, so even a negative or zero nominalP
            // is not reported for it.
            if (max_rated_s == nullptr) return;
            const double nominal_p = *unit->nominal_p;
            // Accepted values lie above zero and up to the limit, which is itself included. With a
            // limit of 250, a nominalP of 250 passes, while 0, -5 and 300 are reported. With a
            // limit of 0.0 every positive value is too large as well.
            if (!(nominal_p <= 0.0 || nominal_p > *max_rated_s)) return;
            RuleTexts texts = kTexts;
            // The finding names the class under which the unit is listed, for example
            // "HydroGeneratingUnit", and not the common base class.
            texts.class_ = class_name;
            out.push_back(make_violation(
                mrid, texts,
                format_message("The value ({}) is either negative, zero or greater than RotatingMachine.ratedS ({}).",
                               nominal_p, *max_rated_s)));
        });
    return out;
}

Violations check_control_area_generating_unit_instance(const CimDataset& ds) {
    // A unit is repeated when the same pair of control area and unit occurs in more than one link
    // object. The first set remembers the pairs seen so far, the second collects the units to
    // report.
    StringPairSet area_unit_pairs;
    StringSet repeated_units;
    for_each_exact<ControlAreaGeneratingUnit>(ds, [&](std::string_view, const ControlAreaGeneratingUnit& link) {
        if (!link.control_area || !link.generating_unit) return;
        const std::string_view unit = strip_ref(*link.generating_unit);
        // The second member of emplace's result is false when the pair was already there. Links
        // (A, G) and (A, G) mark G as repeated; (A, G) and (B, G) do not, because the areas
        // differ. Both references are stripped first, so differences in the reference form do not
        // hide a repeat.
        const bool inserted = area_unit_pairs.emplace(strip_ref_owned(*link.control_area), std::string(unit)).second;
        // The contains test avoids another insertion when a pair turns up a third time, or when
        // the unit is also repeated in another area.
        if (!inserted && !repeated_units.contains(unit)) repeated_units.emplace(unit);
    });
    // The set is not used again in this function, so it is moved into the helper that makes the
    // findings.
    return repeated_unit_findings(std::move(repeated_units));
}

Violations check_dc_converter_unit_csc_power_transformer(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:DCConverterUnit-cscPowerTransformer",
        .class_ = "DCConverterUnit",
        .property = "Equipment.EquipmentContainer",
        .message = "A DCConverterUnit that contains CsConverter does not contain a PowerTransformer.",
        .severity = kViolation,
        .name = "C:301:EQ:DCConverterUnit:cscPowerTransformer",
        .description = ""};
    // The containers of all transformers are gathered before any converter is looked at, so a
    // single look-up per converter tells whether its unit has one.
    StringSet transformer_containers;
    for_each_exact<PowerTransformer>(ds, [&](std::string_view, const PowerTransformer& pt) {
        if (pt.equipment_container) transformer_containers.emplace(strip_ref(*pt.equipment_container));
    });
    // A unit may hold several converters; remembering the reported units limits it to one finding.
    StringSet reported;
    Violations out;
    for_each_exact<CsConverter>(ds, [&](std::string_view, const CsConverter& converter) {
        if (!converter.equipment_container) return;
        const std::string_view unit = strip_ref(*converter.equipment_container);
        const CimEntry* target = find_entry(ds, unit);
        // The container has to exist in the dataset and be a DCConverterUnit by type name.
        // Converters placed in another kind of container, or whose reference leads nowhere, are
        // not judged. The null tests must come before type_name is called.
        if (target == nullptr || !target->element || target->element->type_name() != "DCConverterUnit") return;
        if (transformer_containers.contains(unit) || reported.contains(unit)) return;
        reported.emplace(unit);
        // The finding is raised on the containing unit, not on the converter that led to it.
        out.push_back(make_violation(std::string(unit), kTexts));
    });
    return out;
}

// --- Generating-unit capacity and hydro machine types ----------------------------------------------

Violations check_generating_unit_max_operating_p_rated_s(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:GeneratingUnit.maxOperatingP-ratedS",
                                      .class_ = "GeneratingUnit",
                                      .property = "GeneratingUnit.maxOperatingP",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:GeneratingUnit:maxOperatingP:ratedS",
                                      .description = ""};
    // Here the ratings of all machines of a unit are added up, unlike the nominalP rule, which
    // takes the largest one.
    StringMap<double> rated_power;
    for_each_listed(ds, {"SynchronousMachine", "AsynchronousMachine"},
                    [&](std::string_view, std::string_view, const CimElement& element) {
                        const RotatingMachine* machine = generating_machine(element);
                        if (machine == nullptr || !machine->generating_unit) return;
                        // The addition relies on slot starting a new unit at zero; a missing
                        // ratedS adds nothing.
                        slot(rated_power, strip_ref(*machine->generating_unit)) += machine->rated_s.value_or(0.0);
                    });
    Violations out;
    for_each_exact<GeneratingUnit>(ds, [&](std::string_view mrid, const GeneratingUnit& unit) {
        const double p = unit.max_operating_p.value_or(0.0);
        const double* sum = lookup(rated_power, mrid);
        // A unit without machines is compared with 0.0 instead of being skipped, so a positive
        // maxOperatingP is then reported.
        const double s = sum ? *sum : 0.0;
        // Equality is accepted. Machines rated 100 and 150 give 250: a maxOperatingP of 250 passes
        // and 260 is reported. A missing maxOperatingP counts as 0.0.
        if (!(p > s)) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message("GeneratingUnit.maxOperatingP ({}) is greater than sum of RotatingMachine.ratedS ({}).", p,
                           s)));
    });
    return out;
}

Violations check_hydro_generating_unit_type_consistency(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:HydroGeneratingUnit.energyConversionCapability-typeConsistency",
                                      .class_ = "HydroGeneratingUnit",
                                      .property = "HydroGeneratingUnit.energyConversionCapability",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:HydroGeneratingUnit.energyConversionCapability:typeConsistency",
                                      .description = ""};
    // Machines refer to units, so this map provides the way back from a unit to its machine. It
    // keeps one machine per unit: when several refer to the same unit, the last one met is the one
    // judged.
    StringMap<const morvane::Text*> machine_of_unit;
    for_each_exact<SynchronousMachine>(ds, [&](const morvane::Text& mrid, const SynchronousMachine& machine) {
        if (machine.generating_unit) slot(machine_of_unit, strip_ref(*machine.generating_unit)) = &mrid;
    });
    Violations out;
    for_each_exact<HydroGeneratingUnit>(ds, [&](std::string_view mrid, const HydroGeneratingUnit& unit) {
        if (!unit.energy_conversion_capability) return;
        const morvane::Text* const* machine_id = lookup(machine_of_unit, mrid);
        // A unit without a synchronous machine has no type to compare with and is skipped, as is
        // one whose machine gives no type below.
        if (machine_id == nullptr) return;
        const auto* machine = downcast_exact<SynchronousMachine>(find_entry(ds, **machine_id));
        if (machine == nullptr || !machine->type_) return;
        const morvane::Text& k = *unit.energy_conversion_capability;
        const morvane::Text& y = *machine->type_;
        // The test is case-sensitive, so "pumpAndGenerator", with its capital G, does not match
        // here and goes on to the second branch. A capability with another ending gives no
        // finding.
        if (k.ends_with("generator")) {
            // A unit that only generates must not have a machine that can also run as a motor:
            // "generatorOrCondenser" passes, while "generatorOrMotor" is reported, since it ends
            // with neither of the two texts.
            if (ends_with_any(y, {"generator", "generatorOrCondenser"})) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message("HydroGeneratingUnit as generator but associated SynchronousMachine type is '{}'.", y)));
        } else if (k.ends_with("pumpAndGenerator")) {
            // For pumping, each accepted type includes motor operation. A plain "generator" is
            // reported here, although it is accepted in the branch above.
            if (ends_with_any(y, {"motor", "generatorOrMotor", "generatorOrCondenserOrMotor"})) return;
            out.push_back(make_violation(
                mrid, kTexts,
                format_message(
                    "HydroGeneratingUnit as pumpAndGenerator but associated SynchronousMachine type is '{}'.", y)));
        }
    });
    return out;
}

}  // namespace dravelin::rules::equipment
