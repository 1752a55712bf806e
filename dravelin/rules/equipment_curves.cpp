// The equipment rule module: reactive capability curve points and curves, terminal connection.

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/conducting_equipment.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/curve_data.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/reactive_capability_curve.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "morvane/classes/terminal.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::ConductingEquipment;
using morvane::ConnectivityNode;
using morvane::CurveData;
using morvane::GeneratingUnit;
using morvane::ReactiveCapabilityCurve;
using morvane::SynchronousMachine;
using morvane::Terminal;

// --- Reactive capability curve points ---------------------------------------------------------------

Violations check_curve_data_equation(const CimDataset& ds) {
    // Each point is held against the circle given by the rated power of the machine that uses its
    // curve: x^2 + y1^2 and x^2 + y2^2 must each stay within ratedS^2. The two texts keep the y1
    // and y2 results apart, so a single point can give two findings.
    static constexpr RuleTexts kY1{.rule_id = "eq452:CurveData-equationY1",
                                   .class_ = "CurveData",
                                   .property = "CurveData.y1value",
                                   .message = "",
                                   .severity = kViolation,
                                   .name = "C:452:EQ:CurveData.Curve:equationY1",
                                   .description = ""};
    static constexpr RuleTexts kY2{.rule_id = "eq452:CurveData-equationY2",
                                   .class_ = "CurveData",
                                   .property = "CurveData.y2value",
                                   .message = "",
                                   .severity = kViolation,
                                   .name = "C:452:EQ:CurveData.Curve:equationY2",
                                   .description = ""};
    // Keyed by curve reference, because a CurveData point names its curve and not the machine.
    // When several machines name the same curve, the one met last in the walk sets the value.
    StringMap<double> rated_power;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view, const SynchronousMachine& machine) {
        if (!machine.initial_reactive_capability_curve) return;
        // A missing ratedS is stored as 0.0, which the point walk below takes as "nothing to
        // compare with".
        slot(rated_power, strip_ref(*machine.initial_reactive_capability_curve)) = machine.rated_s.value_or(0.0);
    });
    const StringSet curves = listed_ids(ds, "ReactiveCapabilityCurve");
    Violations out;
    if (rated_power.empty() || curves.empty()) return out;
    for_each_exact<CurveData>(ds, [&](std::string_view mrid, const CurveData& point) {
        if (!point.curve) return;
        const std::string_view curve = strip_ref(*point.curve);
        // A point counts only if its curve is listed under ReactiveCapabilityCurve; a machine's
        // reference to the curve is not enough.
        if (!curves.contains(curve)) return;
        const double* rated_s = lookup(rated_power, curve);
        // Null means that no machine starts from this curve. Zero is skipped too, since a limit of
        // almost nothing would report nearly every point.
        if (rated_s == nullptr || *rated_s == 0.0) return;
        const double x = point.xvalue.value_or(0.0);
        const double y1 = point.y1value.value_or(0.0);
        const double y2 = point.y2value.value_or(0.0);
        const double x2 = x * x;
        const double y1sq = y1 * y1;
        const double y2sq = y2 * y2;
        const double s2 = *rated_s * *rated_s;
        // The margin is added to the squared value, so it absorbs rounding in the squares. With
        // ratedS = 100 the limit is 10000.0001: x = 80, y1 = 60 gives 10000 and passes, while x =
        // 80, y1 = 61 gives 10121 and is reported.
        const double limit = s2 + 0.0001;
        if (y1sq + x2 > limit) {
            out.push_back(make_violation(mrid, kY1, format_message("x^2 + y1^2 ({}) > ratedS^2 ({}).", y1sq + x2, s2)));
        }
        if (x2 + y2sq > limit) {
            out.push_back(make_violation(mrid, kY2, format_message("x^2 + y2^2 ({}) > ratedS^2 ({}).", x2 + y2sq, s2)));
        }
    });
    return out;
}

Violations check_curve_data_reactive(const CimDataset& ds) {
    // Two levels of result share one rule id: kPoint is raised on a single point whose y2 lies
    // below its y1, kCurve on a whole curve whose points all have y1 equal to y2. A point of the
    // first kind also breaks the equality, so one curve never gets both.
    static constexpr RuleTexts kPoint{.rule_id = "eq452:CurveData-reactive",
                                      .class_ = "CurveData",
                                      .property = "CurveData.y2value",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactive",
                                      .description = ""};
    static constexpr RuleTexts kCurve{.rule_id = "eq452:CurveData-reactive",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "All CurveData.y2value values are equal to CurveData.y1value values.",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactive",
                                      .description = ""};
    const StringSet curves = listed_ids(ds, "ReactiveCapabilityCurve");
    Violations out;
    if (curves.empty()) return out;
    // Each curve's points as the objects the walk meets, with their mRIDs.
    StringMap<std::vector<std::pair<const morvane::Text*, const CurveData*>>> points_by_curve;
    // The callback takes the mRID as a Text reference, not as a view, because its address is kept
    // after the walk. The stored pointers are used only within this function, while the caller's
    // dataset is still there.
    for_each_exact<CurveData>(ds, [&](const morvane::Text& mrid, const CurveData& point) {
        if (!point.curve) return;
        const std::string_view curve = strip_ref(*point.curve);
        if (curves.contains(curve)) slot(points_by_curve, curve).emplace_back(&mrid, &point);
    });
    // Points are grouped first and judged afterwards because the equality test needs every point
    // of a curve. Going through the groups in key order keeps the findings independent of the
    // map's own order.
    for (const auto& [curve, points] : in_key_order(points_by_curve)) {
        bool all_equal = true;
        for (const auto& [mrid, point] : points) {
            // Missing values count as 0.0, so a point with neither y1 nor y2 is an equal pair.
            // Points (-50, 50) and (0, 0) give no finding; (10, 10) and (0, 0) give the curve
            // finding; (10, 5) gives a point finding.
            const double y1 = point->y1value.value_or(0.0);
            const double y2 = point->y2value.value_or(0.0);
            if (y1 > y2) {
                out.push_back(make_violation(
                    *mrid, kPoint, format_message("CurveData.y2value ({}) is less than y1value ({}).", y2, y1)));
            }
            // Written as a negated equality so that one differing point is enough to clear the
            // flag for the whole curve.
            if (!(y2 == y1)) all_equal = false;
        }
        if (all_equal && !points.empty()) out.push_back(make_violation(curve, kCurve));
    }
    return out;
}

Violations check_curve_data_xvalue_value(const CimDataset& ds) {
    // The lowest and highest x of the curve are compared with the operating limits of the
    // machine's generating unit. Findings carry the mRID of the machine, which links the two,
    // although the property named in the texts belongs to the unit.
    static constexpr RuleTexts kMin{.rule_id = "eq452:CurveData.xvalue-value",
                                    .class_ = "SynchronousMachine",
                                    .property = "GeneratingUnit.minOperatingP",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:CurveData.xvalue:value",
                                    .description = ""};
    static constexpr RuleTexts kMax{.rule_id = "eq452:CurveData.xvalue-value",
                                    .class_ = "SynchronousMachine",
                                    .property = "GeneratingUnit.maxOperatingP",
                                    .message = "",
                                    .severity = kViolation,
                                    .name = "C:452:EQ:CurveData.xvalue:value",
                                    .description = ""};
    // The x values are collected once for all curves, so that each machine needs only a look-up. A
    // missing xvalue enters the list as 0.0 and can therefore become the minimum or the maximum.
    const auto x_values =
        curve_points_by_curve<double>(ds, [](std::string_view, const CurveData& p) { return p.xvalue.value_or(0.0); });
    Violations out;
    for_each_exact<SynchronousMachine>(ds, [&](std::string_view mrid, const SynchronousMachine& machine) {
        if (!machine.generating_unit || !machine.initial_reactive_capability_curve) return;
        const auto* unit = follow<GeneratingUnit>(ds, machine.generating_unit);
        if (unit == nullptr) return;
        const auto* xs = lookup(x_values, strip_ref(*machine.initial_reactive_capability_curve));
        // A curve without points has no entry here, so the loop below has at least one value to
        // replace the infinities with.
        if (xs == nullptr) return;
        double x_min = std::numeric_limits<double>::infinity();
        double x_max = -std::numeric_limits<double>::infinity();
        for (double x : *xs) {
            if (x < x_min) x_min = x;
            if (x > x_max) x_max = x;
        }
        const double min_p = unit->min_operating_p.value_or(0.0);
        const double max_p = unit->max_operating_p.value_or(0.0);
        // Both ends are tested on their own, and a missing operating limit counts as 0.0. With x
        // values 0, 50 and 100 and limits 0 and 120, the minimum agrees, while the maximum differs
        // by 20 and is reported.
        if (std::fabs(min_p - x_min) > kMillionth) {
            out.push_back(make_violation(
                mrid, kMin,
                format_message("GeneratingUnit.minOperatingP ({}) is not consistent with min CurveData.xvalue ({}).",
                               min_p, x_min)));
        }
        if (std::fabs(max_p - x_max) > kMillionth) {
            out.push_back(make_violation(
                mrid, kMax,
                format_message("GeneratingUnit.maxOperatingP ({}) is not consistent with max CurveData.xvalue ({}).",
                               max_p, x_max)));
        }
    });
    return out;
}

// --- Terminal connection and reactive capability curves --------------------------------------------

Violations check_terminal_connection(const CimDataset& ds) { return terminal_connection(terminals_by_equipment(ds)); }

// Works on terminals already grouped by equipment, so a caller that holds such a grouping can pass
// it in; check_terminal_connection builds one from the dataset. An equipment is reported when it
// has exactly two terminals and both name the same node.
Violations terminal_connection(const TerminalsByEquipment& terminals) {
    static constexpr RuleTexts kTexts{
        .rule_id = "eq452:Terminal-connection",
        .class_ = "ConductingEquipment",
        .property = "rdf:type",
        .message = "Terminals of a two-terminal equipment connect to the same ConnectivityNode.",
        .severity = kViolation,
        .name = "C:452:EQ:Terminal:connection",
        .description = ""};
    // Every equipment is judged in the order first met; the few reported are then sorted.
    std::vector<std::string_view> found;
    runtime::StopCounter stop;
    for (const auto& [equipment, run] : terminals.runs()) {
        stop.tick();
        const std::span<const Terminal* const> pair = terminals.values_of(run);
        if (pair.size() != 2) continue;
        // Both terminals need a node reference; otherwise two absent references would have nothing
        // to compare. The dereferences on the next line depend on this check.
        if (!pair[0]->connectivity_node || !pair[1]->connectivity_node) continue;
        if (*pair[0]->connectivity_node == *pair[1]->connectivity_node) found.push_back(equipment);
    }
    return findings_in_key_order(found, kTexts);
}

Violations check_reactive_capability_curve_reactive_count(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq452:ReactiveCapabilityCurve-reactiveCountP",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:CurveData.Curve:reactiveCountP",
                                      .description = ""};
    // Leads from a curve back to the machine that names it, since the machine's type decides how
    // many points are needed. If several machines name one curve, the last one met decides.
    StringMap<const morvane::Text*> machine_of_curve;
    for_each_exact<SynchronousMachine>(ds, [&](const morvane::Text& mrid, const SynchronousMachine& machine) {
        if (machine.initial_reactive_capability_curve) {
            slot(machine_of_curve, strip_ref(*machine.initial_reactive_capability_curve)) = &mrid;
        }
    });
    if (machine_of_curve.empty()) return {};
    StringMap<std::uint64_t> point_counts;
    for_each_exact<CurveData>(ds, [&](std::string_view, const CurveData& point) {
        // The increment relies on slot giving a new curve a count of zero.
        if (point.curve) ++slot(point_counts, strip_ref(*point.curve));
    });

    Violations out;
    for (const auto& [curve, curve_entry] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        const morvane::Text* const* machine_id = lookup(machine_of_curve, curve);
        if (machine_id == nullptr) continue;
        const auto* machine = downcast_exact<SynchronousMachine>(find_entry(ds, **machine_id));
        if (machine == nullptr || !machine->type_) continue;
        const std::uint64_t* found = lookup(point_counts, curve);
        // A curve that no point refers to is absent from the map and counts as 0 points, so it
        // still fails the minimums below.
        const std::uint64_t n = found ? *found : 0;
        const morvane::Text& y = *machine->type_;
        // The comparisons are case-sensitive, which keeps the branches apart:
        // "generatorOrCondenser" does not end with "condenser", nor "generatorOrMotor" with
        // "motor". The combined types thus reach their own branches. A type that matches no branch
        // gives no finding.
        if (y.ends_with("condenser")) {
            // For a condenser the points decide, not the curve object: a curve with no points is
            // not reported.
            if (n >= 1) {
                out.push_back(make_violation(
                    curve, kTexts, "SynchronousMachine of type condenser should not have a ReactiveCapabilityCurve."));
            }
        } else if (ends_with_any(y, {"generator", "generatorOrCondenser"})) {
            if (n < 2) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Generator type ReactiveCapabilityCurve needs at least 2 points (found {}).", n)));
            }
        } else if (ends_with_any(y, {"motor", "motorOrCondenser"})) {
            if (n < 2) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Motor type ReactiveCapabilityCurve needs at least 2 points (found {}).", n)));
            }
        } else if (ends_with_any(y, {"generatorOrMotor", "generatorOrCondenserOrMotor"})) {
            // A combined type needs one point more than the single types: 2 points satisfy a
            // "generator" but are reported for a "generatorOrMotor".
            if (n < 3) {
                out.push_back(make_violation(
                    curve, kTexts,
                    format_message("Combined type ReactiveCapabilityCurve needs at least 3 points (found {}).", n)));
            }
        }
    }
    return out;
}

Violations check_reactive_capability_curve_units(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eq600:ReactiveCapabilityCurve-units",
                                      .class_ = "ReactiveCapabilityCurve",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:600:EQ:ReactiveCapabilityCurve:units",
                                      .description = ""};
    // Limits the rule to the curves gathered by collect_machine_curves; other listed curves are
    // passed over below.
    StringSet curves;
    collect_machine_curves(ds, curves);
    Violations out;
    if (curves.empty()) return out;
    for (const auto& [mrid, stored] : objects_of_class(ds, "ReactiveCapabilityCurve")) {
        if (!curves.contains(mrid)) continue;
        const auto* curve = downcast_exact<ReactiveCapabilityCurve>(&stored);
        // The rule judges units only when all three are given. This also makes the dereferences in
        // the test and in the message valid.
        if (curve == nullptr || !curve->x_unit || !curve->y1unit || !curve->y2unit) continue;
        // Only the ending of each text is compared, so a unit may carry a prefix: "UnitSymbol.W"
        // is accepted for x. The match is case-sensitive, and one wrong unit is enough for a
        // finding, whose message shows all three.
        if (curve->x_unit->ends_with("W") && curve->y1unit->ends_with("VAr") && curve->y2unit->ends_with("VAr"))
            continue;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message(
                "Incorrect units for ReactiveCapabilityCurve (x: {}, y1: {}, y2: {}). Expected x: W, y1: VAr, "
                "y2: VAr.",
                *curve->x_unit, *curve->y1unit, *curve->y2unit)));
    }
    return out;
}

}  // namespace dravelin::rules::equipment
