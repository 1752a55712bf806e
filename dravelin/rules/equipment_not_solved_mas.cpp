// The equipment rule module for models that come without a solved state: line-end voltages,
// tap-changer targets and the connections at boundary points. Several attributes these rules
// read come from the topology and steady-state-hypothesis profiles and the boundary points from
// the boundary file: they are read from the whole call, and on equipment data alone the first
// three rules find nothing.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/boundary_point.hpp"
#include "morvane/classes/breaker.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/disconnector.hpp"
#include "morvane/classes/equivalent_injection.hpp"
#include "morvane/classes/power_transformer.hpp"
#include "morvane/classes/ratio_tap_changer.hpp"
#include "morvane/classes/regulating_control.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/topological_node.hpp"
#include "morvane/classes/voltage_level.hpp"
#include "rules/equipment_not_solved_rules.hpp"

namespace dravelin::rules::equipment_not_solved_mas {

using morvane::ACLineSegment;
using morvane::BaseVoltage;
using morvane::BoundaryPoint;
using morvane::Breaker;
using morvane::CimElement;
using morvane::ConnectivityNode;
using morvane::Disconnector;
using morvane::EquivalentInjection;
using morvane::PowerTransformer;
using morvane::RatioTapChanger;
using morvane::RegulatingControl;
using morvane::TapChangerControl;
using morvane::Terminal;
using morvane::TopologicalNode;
using morvane::VoltageLevel;

// Builds a two-level index: equipment mRID, then sequence number, to the terminal's mRID. A
// terminal without a sequence number is filed under 0, so a lookup for end 1 or 2 never picks it
// up. Terminals without an equipment reference are left out.
TerminalsByEquipmentSeq build_terminals_by_equipment_seq(const CimDataset& ds) {
    TerminalsByEquipmentSeq by_equipment;
    for_each_exact<Terminal>(ds, [&](std::string_view mrid, const Terminal& t) {
        if (!t.conducting_equipment) return;
        // Plain assignment means that when two terminals of one equipment carry the same number,
        // the one visited last replaces the earlier one.
        slot(by_equipment, strip_ref(*t.conducting_equipment))[t.sequence_number.value_or(0)] = mrid;
    });
    return by_equipment;
}

// Walks from the terminal to its topological node and on to that node's base voltage. A broken
// link at either step gives an empty result, which callers treat as nothing to test rather than as
// a finding.
std::optional<double> terminal_nominal_voltage(const CimDataset& ds, const Terminal& terminal) {
    const auto* node = follow<TopologicalNode>(ds, terminal.topological_node);
    if (node == nullptr) return std::nullopt;
    const auto* base = follow<BaseVoltage>(ds, node->base_voltage);
    if (base == nullptr) return std::nullopt;
    return base->nominal_voltage;
}

namespace {

// The two ends of a line segment: its terminals numbered 1 and 2 and their nominal voltages.
struct LineEnds {
    // Both terminals are borrowed from the dataset, so a LineEnds must not outlive it. The
    // voltages are plain doubles because for_each_line_ends builds the struct only once both are
    // known.
    const Terminal& first;
    const Terminal& second;
    double v1;
    double v2;
};

// Calls f(segment mRID, ends) for every listed ACLineSegment whose terminals 1 and 2 both exist
// and both reach a nominal voltage through their topological node.
template <class F>
void for_each_line_ends(const CimDataset& ds, F&& f) {
    // The index is rebuilt on each call, so the two line rules that use this walk share nothing
    // and can run in any order.
    const TerminalsByEquipmentSeq by_equipment = build_terminals_by_equipment_seq(ds);
    if (by_equipment.empty()) return;
    for (const auto& [mrid, stored] : objects_of_class(ds, "ACLineSegment")) {
        const auto* numbered = lookup(by_equipment, mrid);
        if (numbered == nullptr) continue;
        const auto one = numbered->find(1);
        const auto two = numbered->find(2);
        // Both numbers are required. A segment with only one terminal, or with terminals numbered
        // otherwise, is passed over silently and produces no finding from either line rule.
        if (one == numbered->end() || two == numbered->end()) continue;
        const auto* t1 = downcast_exact<Terminal>(find_entry(ds, one->second));
        const auto* t2 = downcast_exact<Terminal>(find_entry(ds, two->second));
        if (t1 == nullptr || t2 == nullptr) continue;
        const std::optional<double> v1 = terminal_nominal_voltage(ds, *t1);
        const std::optional<double> v2 = terminal_nominal_voltage(ds, *t2);
        if (!v1 || !v2) continue;
        f(mrid, LineEnds{*t1, *t2, *v1, *v2});
    }
}

}  // namespace

// Warns when the two ends of a line have different nominal voltages, however small the difference.
// Ends of 380 and 400 are reported here but not by check_ac_line_segment_base_voltage_diff, as 20
// / 380 is about 0.053 and stays below its 10% limit.
Violations check_ac_line_segment_base_voltage(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eqn301:ACLineSegment-baseVoltage",
                                      .class_ = "ACLineSegment",
                                      .property = "ACLineSegment.BaseVoltage",
                                      .message = "",
                                      .severity = kWarning,
                                      .name = "C:301:EQ:ACLineSegment:baseVoltage",
                                      .description = ""};
    Violations out;
    for_each_line_ends(ds, [&](std::string_view mrid, const LineEnds& ends) {
        // terminal_nominal_voltage found both nodes, so both references are present here.
        if (*ends.first.topological_node == *ends.second.topological_node) return;
        // The numbers are compared, not the BaseVoltage references, so two separate BaseVoltage
        // objects with the same nominal voltage raise no warning.
        if (ends.v1 == ends.v2) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message(
                "The ACLineSegment has different BaseVoltage.nominalVoltage at the two ends. Voltage at end 1 "
                "is: {}. Voltage at end 2 is: {}.",
                ends.v1, ends.v2)));
    });
    return out;
}

// Checks that a voltage target can be reached by the ratio tap changers assigned to the control.
// It first groups tap changers by control, then turns the target into per unit of the nominal
// voltage at the regulated terminal and compares it with the band each tap changer's steps span. A
// control with several tap changers can give one finding for each of them, all under the control's
// mRID.
Violations check_regulating_control_target_value_tap_changer(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eqn452:RegulatingControl.targetValue-tapChanger",
                                      .class_ = "RegulatingControl",
                                      .property = "RegulatingControl.targetValue",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:452:EQ:RegulatingControl.targetValue:tapChanger",
                                      .description = ""};
    StringMap<std::vector<const morvane::Text*>> ratio_tap_changers_by_control;
    // The mRID is taken as a reference to the stored text because its address is kept in the map.
    // Taking it by value or as a view would leave no lasting object to point at.
    for_each_exact<RatioTapChanger>(ds, [&](const morvane::Text& mrid, const RatioTapChanger& tc) {
        if (tc.tap_changer_control)
            slot(ratio_tap_changers_by_control, strip_ref(*tc.tap_changer_control)).push_back(&mrid);
    });
    Violations out;
    if (ratio_tap_changers_by_control.empty()) return out;

    // The nominal voltage at the regulated terminal: terminal, its connectivity node, the node's
    // voltage level and its base voltage. Absent when any step fails.
    auto nominal_at = [&](const std::optional<morvane::Text>& terminal_ref) -> std::optional<double> {
        const auto* terminal = follow<Terminal>(ds, terminal_ref);
        if (terminal == nullptr) return std::nullopt;
        // This path goes through the connectivity node and its container, unlike
        // terminal_nominal_voltage, which goes through the topological node. The two can succeed
        // or fail independently for the same terminal.
        const auto* node = follow<ConnectivityNode>(ds, terminal->connectivity_node);
        if (node == nullptr) return std::nullopt;
        // The container has to resolve to a VoltageLevel, since the base voltage is read from
        // there. Otherwise the nominal voltage is unknown and the control is not judged.
        const auto* level = follow<VoltageLevel>(ds, node->connectivity_node_container);
        if (level == nullptr) return std::nullopt;
        const auto* base = follow<BaseVoltage>(ds, level->base_voltage);
        if (base == nullptr) return std::nullopt;
        return base->nominal_voltage;
    };

    // Controls of both classes are visited and handled through the RegulatingControl fields they
    // share.
    for_each_exact_as<RegulatingControl, RegulatingControl, TapChangerControl>(
        ds, [&](std::string_view mrid, std::string_view, const RegulatingControl& control) {
            if (!control.terminal) return;
            // The mode is matched by its ending, so any prefix before "voltage" is accepted. A
            // control with no mode is skipped, as is one that is not enabled.
            if (!control.mode || !control.mode->ends_with("voltage") || !is_true(control.enabled)) return;
            const auto* tap_changers = lookup(ratio_tap_changers_by_control, mrid);
            if (tap_changers == nullptr) return;
            // The target comes with the steady-state hypothesis; unknown, nothing to test.
            if (!control.target_value) return;
            const double target = *control.target_value;
            for (const morvane::Text* tc_mrid : *tap_changers) {
                const auto* tc = downcast_exact<RatioTapChanger>(entry_of(ds, *tc_mrid));
                if (tc == nullptr || !is_true(tc->control_enabled)) continue;
                const std::optional<double> nominal = nominal_at(control.terminal);
                // A zero nominal voltage is skipped along with an unknown one, because the next
                // step divides by it.
                if (!nominal || *nominal == 0.0) continue;
                const double u = target / *nominal;
                // The increment is a percentage per step: 1.25 becomes 0.0125. If it is absent, s
                // is 0 and both limits become 1.0, so any target that differs from the nominal
                // voltage is reported.
                const double s = tc->step_voltage_increment.value_or(0.0) / 100.0;
                const std::int64_t high = tc->high_step.value_or(0);
                const std::int64_t low = tc->low_step.value_or(0);
                const std::int64_t neutral = tc->neutral_step.value_or(0);
                // The band is measured in steps away from neutral. With low 1, neutral 11, high 21
                // and s 0.0125, the limits are 1.0 + 10 * 0.0125 = 1.125 and 1.0 - 10 * 0.0125 =
                // 0.875. A target of 420 at nominal 400 gives 1.05 and passes; 460 gives 1.15 and
                // is reported. The subtraction wraps because plain signed overflow on extreme step
                // numbers would be undefined behaviour.
                const double upper = static_cast<double>(wrapping_sub(high, neutral)) * s + 1.0;
                const double lower = 1.0 - static_cast<double>(wrapping_sub(neutral, low)) * s;
                // The limits themselves are allowed. Written this way, the test also skips a NaN
                // value, since both comparisons are then false.
                if (!(lower > u || u > upper)) continue;
                out.push_back(make_violation(
                    mrid, kTexts,
                    format_message("Target value PU ({}) is outside TapChanger capability limits [{}, {}].", u, lower,
                                   upper)));
            }
        });
    return out;
}

// Reports lines whose end voltages differ by more than 10%. Such a line also gets the milder
// warning from check_ac_line_segment_base_voltage, as that rule reacts to any difference.
Violations check_ac_line_segment_base_voltage_diff(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "eqn600:ACLineSegment-BaseVoltageDiff",
                                      .class_ = "ACLineSegment",
                                      .property = "rdf:type",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:600:EQ:ACLineSegment:BaseVoltageDiff",
                                      .description = ""};
    Violations out;
    for_each_line_ends(ds, [&](std::string_view mrid, const LineEnds& ends) {
        const double v1 = ends.v1;
        const double v2 = ends.v2;
        // The difference is taken relative to the smaller voltage, which makes the result
        // independent of which end is number 1. For 400 and 362 it is 38 / 362, about 0.105, and
        // is reported; measured against 400 it would be 0.095 and pass.
        const double d = v2 > v1 ? (v2 - v1) / v1 : (v1 - v2) / v2;
        // Exactly 10% is accepted. If both voltages are zero, d is NaN and the negated test
        // returns without a finding; if only one is zero, d is infinite and the line is reported.
        if (!(d > 0.1)) return;
        out.push_back(make_violation(
            mrid, kTexts,
            format_message("More than 10% difference of BaseVoltage.nominalVoltage at the two ends (V1: {}, V2: {}).",
                           v1, v2)));
    });
    return out;
}

// Checks what is connected at each boundary point's node: an EquivalentInjection is required, and
// a missing line, transformer, breaker or disconnector is noted as information. The work is done
// in two passes, first collecting nodes and terminals from the whole call, then judging each
// point. Findings carry the node's mRID, not the point's.
Violations check_boundary_point_connections(const CimDataset& ds) {
    static constexpr RuleTexts kNoInjection{
        .rule_id = "eqn600:BoundaryPoint-bppl1Bppl2",
        .class_ = "ConnectivityNode",
        .property = "rdf:type",
        .message = "Boundary Point ConnectivityNode does not have an EquivalentInjection connected.",
        .severity = kViolation,
        .name = "C:600:EQ:BoundaryPoint:bppl1Bppl2",
        .description = ""};
    static constexpr RuleTexts kNoTwoTerminal{
        .rule_id = "eqn600:BoundaryPoint-bppl3",
        .class_ = "ConnectivityNode",
        .property = "rdf:type",
        .message = "Boundary Point ConnectivityNode does not have a two-terminal ConductingEquipment connected.",
        .severity = kInfo,
        .name = "C:600:EQ:BoundaryPoint:bppl3",
        .description = ""};
    // The boundary points and the terminals of the whole call: the points usually come in the
    // boundary file, the equipment at them in each equipment file. A point is judged only where a
    // terminal of a model other than the boundary set connects to its node (a terminal read from
    // no document with a header counts as a model's): a boundary set used across Europe holds many
    // points one model never reaches, and there is nothing to connect there.
    StringMap<std::string_view> boundary_point_nodes;
    for (const auto& [mrid, stored] : objects_of_call(ds, "BoundaryPoint")) {
        const auto* point = downcast_exact<BoundaryPoint>(&stored);
        if (point != nullptr && point->connectivity_node) {
            // The value is a view into the reference text held by the stored point, so the map is
            // usable only while the dataset is alive.
            slot(boundary_point_nodes, mrid) = strip_ref(*point->connectivity_node);
        }
    }
    Violations out;
    if (boundary_point_nodes.empty()) return out;
    StringMap<std::vector<const morvane::Text*>> terminals_by_node;
    ViewSet model_connected;
    const pelmost::ProfileBits boundary = pelmost::profile_bit_of("EQBD");
    for (const auto& [mrid, stored] : objects_of_call(ds, "Terminal")) {
        const auto* t = downcast_exact<Terminal>(&stored);
        if (t == nullptr || !t->connectivity_node) continue;
        const std::string_view node = strip_ref(*t->connectivity_node);
        // Every terminal at a node is recorded, including those from the boundary set. Only the
        // decision whether to judge the node depends on where a terminal came from.
        slot(terminals_by_node, node).push_back(&mrid);
        // The sources are a bit mask. A terminal seen only in the boundary profile leaves nothing
        // after that bit is cleared and does not count; one seen in the boundary profile and in
        // another still has a bit set and does.
        if (stored.source_profiles == 0 || (stored.source_profiles & ~boundary) != 0) model_connected.emplace(node);
    }

    // Going through the points in key order keeps the order of findings the same from run to run,
    // whatever order the map stores them in.
    for (const auto& [point, node] : in_key_order(boundary_point_nodes)) {
        if (!model_connected.contains(node)) continue;
        bool has_injection = false;
        bool has_two_terminal_equipment = false;
        if (const auto* terminals = lookup(terminals_by_node, node)) {
            for (const morvane::Text* terminal_id : *terminals) {
                const auto* terminal = downcast_exact<Terminal>(find_entry(ds, *terminal_id));
                if (terminal == nullptr || !terminal->conducting_equipment) continue;
                const CimEntry* equipment = find_entry(ds, strip_ref(*terminal->conducting_equipment));
                // A reference may lead to no entry, or to an entry without an element. The
                // terminal then contributes nothing, so a dangling reference does not count as
                // connected equipment.
                if (equipment == nullptr || !equipment->element) continue;
                const CimElement& e = *equipment->element;
                if (downcast_exact<EquivalentInjection>(e)) has_injection = true;
                // Equipment is recognised by its exact class, not by counting its terminals.
                // Equipment of any class not named here leaves the flag unset.
                if (downcast_exact<ACLineSegment>(e) || downcast_exact<PowerTransformer>(e) ||
                    downcast_exact<Breaker>(e) || downcast_exact<Disconnector>(e)) {
                    has_two_terminal_equipment = true;
                }
            }
        }
        // The two tests are independent, so one point can give both findings.
        if (!has_injection) out.push_back(make_violation(std::string(node), kNoInjection));
        if (!has_two_terminal_equipment) out.push_back(make_violation(std::string(node), kNoTwoTerminal));
    }
    return out;
}

// Reports equivalent injections that regulate, or have a reactive capability curve, at a boundary
// point not marked as direct current. It narrows down in steps: boundary nodes with their DC flag,
// then equipment with a terminal at a non-DC node, then the injections among that equipment.
Violations check_equivalent_injection_regulation_not_hvdc(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "eqn600:EquivalentInjection.regulationCapability-notHVDC",
        .class_ = "EquivalentInjection",
        .property = "EquivalentInjection.regulationCapability",
        .message =
            "EquivalentInjection at non-HVDC BoundaryPoint has regulationCapability=true or a ReactiveCapabilityCurve.",
        .severity = kViolation,
        .name = "C:600:EQ:EquivalentInjection.regulationCapability:notHvdc",
        .description = ""};
    StringMap<bool> boundary_node_is_dc;
    for (const auto& [mrid, stored] : objects_of_call(ds, "BoundaryPoint")) {
        const auto* point = downcast_exact<BoundaryPoint>(&stored);
        if (point != nullptr && point->connectivity_node) {
            // The map is keyed by node, so if several boundary points name the same node, the flag
            // of the last one visited applies.
            slot(boundary_node_is_dc, strip_ref(*point->connectivity_node)) = is_true(point->is_direct_current);
        }
    }
    Violations out;
    if (boundary_node_is_dc.empty()) return out;
    ViewSet equipment_at_ac_boundary;
    for (const auto& [mrid, stored] : objects_of_call(ds, "Terminal")) {
        const auto* terminal = downcast_exact<Terminal>(&stored);
        if (terminal == nullptr || !terminal->conducting_equipment || !terminal->connectivity_node) continue;
        const bool* is_dc = lookup(boundary_node_is_dc, strip_ref(*terminal->connectivity_node));
        // A null result means the node is no boundary node at all. Both that case and a DC point
        // are passed over, so one terminal at a non-DC boundary node is enough to include the
        // equipment.
        if (is_dc == nullptr || *is_dc) continue;
        const std::string_view equipment = strip_ref(*terminal->conducting_equipment);
        if (!equipment_at_ac_boundary.contains(equipment)) equipment_at_ac_boundary.emplace(equipment);
    }
    for_each_exact<EquivalentInjection>(ds, [&](std::string_view mrid, const EquivalentInjection& injection) {
        if (!equipment_at_ac_boundary.contains(mrid)) return;
        // Either condition is enough, and an injection that meets both still gets a single
        // finding.
        if (is_true(injection.regulation_capability) || injection.reactive_capability_curve) {
            out.push_back(make_violation(mrid, kTexts));
        }
    });
    return out;
}

// Runs the five rules in a fixed order, which is also the order of their findings in the result.
// Each rule reads only the constant dataset and builds its own indexes, so none depends on another
// having run first.
Violations validate(const CimDataset& ds) {
    Violations result;
    append_findings(result, check_ac_line_segment_base_voltage(ds));
    append_findings(result, check_regulating_control_target_value_tap_changer(ds));
    append_findings(result, check_ac_line_segment_base_voltage_diff(ds));
    append_findings(result, check_boundary_point_connections(ds));
    append_findings(result, check_equivalent_injection_regulation_not_hvdc(ds));
    return result;
}

}  // namespace dravelin::rules::equipment_not_solved_mas
