// The equipment rule module: terminals (numbering, phases, base voltages), voltage-limit types, DC
// converter units with tap-changer control, node phases. The substation count and the
// tap-changer neutral voltages are in equipment_substations_neutral_voltages.cpp.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/ac_line_segment.hpp"
#include "morvane/classes/base_voltage.hpp"
#include "morvane/classes/conducting_equipment.hpp"
#include "morvane/classes/connectivity_node.hpp"
#include "morvane/classes/dc_terminal.hpp"
#include "morvane/classes/equivalent_branch.hpp"
#include "morvane/classes/operational_limit.hpp"
#include "morvane/classes/operational_limit_type.hpp"
#include "morvane/classes/power_transformer.hpp"
#include "morvane/classes/power_transformer_end.hpp"
#include "morvane/classes/series_compensator.hpp"
#include "morvane/classes/tap_changer.hpp"
#include "morvane/classes/tap_changer_control.hpp"
#include "morvane/classes/terminal.hpp"
#include "morvane/classes/voltage_level.hpp"
#include "morvane/classes/voltage_limit.hpp"
#include "rules/equipment_helpers.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::ACLineSegment;
using morvane::BaseVoltage;
using morvane::CimElement;
using morvane::ConductingEquipment;
using morvane::ConnectivityNode;
using morvane::DCTerminal;
using morvane::EquivalentBranch;
using morvane::OperationalLimit;
using morvane::OperationalLimitType;
using morvane::PowerTransformer;
using morvane::PowerTransformerEnd;
using morvane::TapChanger;
using morvane::TapChangerControl;
using morvane::Terminal;
using morvane::VoltageLevel;
using morvane::VoltageLimit;

// --- Terminals --------------------------------------------------------------------------------

void terminals_by_equipment_part(const CimDataset& ds, std::size_t part, std::size_t parts, TerminalsMet& met) {
    // Each part reads only its own range of the slots. The ranges follow list order, which lets
    // the caller restore that order by joining the parts by index.
    const std::span<pelmost::StoredObject* const> slots = objects_of_class(ds, "Terminal").slots();
    const auto [begin, end] = part_range(slots.size(), part, parts);
    // subspan takes an offset and a length, hence end - begin.
    for_each_exact_in_slots<Terminal>(slots.subspan(begin, end - begin), 1,
                                      [&](std::size_t, const pelmost::StoredObject&, const Terminal& t) {
                                          // A terminal that names no equipment is left out. What
                                          // is kept is a view of the reference and a pointer to
                                          // the terminal, so the data set must outlive met and
                                          // stay unchanged meanwhile.
                                          if (t.conducting_equipment) {
                                              met.emplace_back(strip_ref(*t.conducting_equipment), &t);
                                          }
                                      });
}

// The result borrows its terminals from ds and must not be used after it.
TerminalsByEquipment terminals_by_equipment(const CimDataset& ds) {
    // The terminals are read in parts at once (each a walk that waits on memory), each part's
    // finds then joined in turn, so every equipment's terminals stay in list order.
    std::vector<TerminalsMet> met(kRuleParts);
    // Each task writes only to met[part], and met has its full size before the start, so the tasks
    // need no lock and no element moves under them.
    runtime::parallel_for(kRuleParts, kRuleParts,
                          [&](std::size_t part) { terminals_by_equipment_part(ds, part, kRuleParts, met[part]); });
    // The parts are joined by index, not by which finished first, so the result does not depend on
    // scheduling.
    return TerminalsByEquipment(met);
}

Violations check_acdc_terminal_sequence_number_numbering(const CimDataset& ds) {
    return acdc_terminal_sequence_number_numbering(ds, terminals_by_equipment(ds));
}

// Judges equipment in two passes: first all that have a Terminal, with their DC numbers added,
// then those known only from DC terminals. Together they judge each piece of equipment once.
Violations acdc_terminal_sequence_number_numbering(const CimDataset& ds, const TerminalsByEquipment& terminals) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:ACDCTerminal.sequenceNumber-numbering",
        .class_ = "ConductingEquipment",
        .property = "ACDCTerminal.sequenceNumber",
        .message = "There is no terminal with sequenceNumber=1 or the numbering is not unique.",
        .severity = kViolation,
        .name = "C:301:EQ:ACDCTerminal.sequenceNumber:numbering",
        .description = ""};
    // The DC terminals (few) by their equipment; an equipment's numbers are those of its
    // terminals of both kinds.
    ViewMap<std::vector<std::int64_t>> dc_numbers;
    for_each_exact<DCTerminal>(ds, [&](std::string_view, const DCTerminal& t) {
        if (!t.dc_conducting_equipment) return;
        // An absent sequence number is stored as 0 instead of being skipped. As the smallest
        // number must be 1, a single such terminal is enough to have the equipment reported.
        slot(dc_numbers, strip_ref(*t.dc_conducting_equipment)).push_back(t.sequence_number.value_or(0));
    });
    std::vector<std::int64_t> numbers;
    // Works on the shared numbers buffer and sorts it in place. The buffer must not be empty,
    // since front() is read; both callers hold to this, as equipment is only known here through a
    // terminal that named it.
    auto misnumbered = [&numbers] {
        const std::size_t n = numbers.size();
        std::int64_t sum = 0;
        // The numbers come from the file and may be of any size; a plain signed sum could
        // overflow, which is undefined in C++.
        for (std::int64_t number : numbers) sum = wrapping_add(sum, number);
        std::sort(numbers.begin(), numbers.end());
        // adjacent_find sees only neighbours, so it finds every repeat only because the numbers
        // were sorted just before.
        const bool repeated = std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
        // The sums catch gaps in short lists: 1, 3 starts at 1 without a repeat but adds up to 4,
        // not 3, and 1, 2, 4 gives 7, not 6. From four numbers on, only the start at 1 and
        // uniqueness are tested, so 1, 2, 3, 5 passes.
        return numbers.front() != 1 || repeated || (n == 2 && sum != 3) || (n == 3 && sum != 6);
    };
    // Every equipment is judged in the order first met; the few reported are then sorted.
    std::vector<std::string_view> found;
    runtime::StopCounter stop;
    for (const auto& [equipment, run] : terminals.runs()) {
        stop.tick();
        // The buffer is reused to save allocations, so the numbers of the previous equipment must
        // be dropped first.
        numbers.clear();
        for (const Terminal* t : terminals.values_of(run)) numbers.push_back(t->sequence_number.value_or(0));
        // Spares a lookup per equipment in models without DC terminals.
        if (!dc_numbers.empty()) {
            if (const std::vector<std::int64_t>* dc = lookup(dc_numbers, equipment)) {
                numbers.insert(numbers.end(), dc->begin(), dc->end());
            }
        }
        if (misnumbered()) found.push_back(equipment);
    }
    // Equipment with terminals of both kinds was judged above. Without the skip it could be found
    // twice, and the sort by key expects unique keys. The map's own order does not matter, since
    // the finds are sorted afterwards.
    for (const auto& [equipment, dc] : dc_numbers) {
        if (terminals.find(equipment)) continue;
        numbers.assign(dc.begin(), dc.end());
        if (misnumbered()) found.push_back(equipment);
    }
    return findings_in_key_order(found, kTexts);
}

Violations check_terminal_phases_consistency_equipment(const CimDataset& ds) {
    return terminal_phases_consistency_equipment(terminals_by_equipment(ds));
}

Violations terminal_phases_consistency_equipment(const TerminalsByEquipment& terminals) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:Terminal.phases-consistencyEquipment",
                                      .class_ = "ConductingEquipment",
                                      .property = "Terminal.phases",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Terminal.phases:consistencyEquipment",
                                      .description = ""};
    // Only the terminals numbered 1 and 2 decide; a later terminal replaces an earlier one
    // under the same number. Every equipment is judged in the order first met; the few reported
    // are then sorted.
    std::vector<std::pair<std::string_view, std::string>> found;
    runtime::StopCounter stop;
    for (const auto& [equipment, run] : terminals.runs()) {
        stop.tick();
        const Terminal* t1 = nullptr;
        const Terminal* t2 = nullptr;
        for (const Terminal* t : terminals.values_of(run)) {
            // An absent number becomes 0 and so can fill neither of the two places.
            const std::int64_t number = t->sequence_number.value_or(0);
            if (number == 1) t1 = t;
            if (number == 2) t2 = t;
        }
        // Equipment lacking either number is passed over here; faulty numbering is the concern of
        // the sequence number rule.
        if (t1 == nullptr || t2 == nullptr) continue;
        // An absent phase code is not skipped but compared as an empty text, and
        // phase_codes_disagree decides what that means.
        const std::string_view p1 = text_or_empty(t1->phases);
        const std::string_view p2 = text_or_empty(t2->phases);
        if (!phase_codes_disagree(p1, p2)) continue;
        std::string message =
            "The phase codes for terminals of 2-terminal equipment are not consistent. Terminal 1 code:";
        message.append(p1).append(" Terminal 2 code: ").append(p2).append(".");
        found.emplace_back(equipment, std::move(message));
    }
    return findings_in_key_order(found, kTexts);
}

// Runs in two steps: a cheap filter on the entry itself, then a lookup of the container for those
// that pass it.
Violations check_conducting_equipment_base_voltage_usage(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ConductingEquipment.BaseVoltage-usage",
                                      .class_ = "",
                                      .property = "Equipment.EquipmentContainer",
                                      .message =
                                          "The association ConductingEquipment.BaseVoltage is defined for a "
                                          "ConductingEquipment contained in a VoltageLevel.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:ConductingEquipment.BaseVoltage:usage",
                                      .description = ""};
    Violations out;
    // Every entry of the file, in mRID order. The two references read here are exactly
    // the ones a rendered block of the element would carry, so they are read from the record.
    // Only equipment with both references can break the rule: the others are left out before
    // the entries are put in order.
    auto candidate = [](const CimEntry& entry) -> const ConductingEquipment* {
        if (!entry.element) return nullptr;
        const morvane::ClassId cls = entry.element->class_id();
        // These three classes may carry a base voltage inside a voltage level without a finding.
        // The ids are compared exactly, and before the wider test for ConductingEquipment, which
        // would not single them out.
        if (cls == morvane::ACLineSegment::kClassId || cls == morvane::EquivalentBranch::kClassId ||
            cls == morvane::SeriesCompensator::kClassId) {
            return nullptr;
        }
        const auto* equipment = as_subclass_of<ConductingEquipment>(*entry.element);
        if (equipment == nullptr || !equipment->base_voltage || !equipment->equipment_container) return nullptr;
        return equipment;
    };
    for_each_entry_where(
        ds, [&](const CimEntry& entry) { return candidate(entry) != nullptr; },
        [&](std::string_view mrid, const CimEntry& entry) {
            // Cannot be null: the same test has just let this entry through the filter.
            const ConductingEquipment* equipment = candidate(entry);
            const CimEntry* container = find_entry(ds, strip_ref(*equipment->equipment_container));
            // Only a container that is exactly a VoltageLevel leads to a finding. A reference that
            // names nothing, or an object of another class such as a Bay, ends here silently.
            if (container == nullptr || !container->element ||
                container->element->class_id() != morvane::VoltageLevel::kClassId) {
                return;
            }
            RuleTexts texts = kTexts;
            // The finding names the concrete class of the element, which differs from entry to
            // entry, so the shared texts are copied and completed.
            texts.class_ = entry.element->type_name();
            out.push_back(make_violation(mrid, texts));
        });
    return out;
}

// --- Voltage-limit type, DC converter unit, node phases ----------------------------------------

Violations check_limit_kind_patl_allowed_type(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:LimitKind.patl-allowedType",
                                      .class_ = "VoltageLimit",
                                      .property = "OperationalLimit.OperationalLimitType",
                                      .message = "PATL type is provided for VoltageLimit.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:LimitKind.patl:allowedType",
                                      .description = ""};
    Violations out;
    for_each_exact<VoltageLimit>(ds, [&](std::string_view mrid, const VoltageLimit& limit) {
        // A limit whose type cannot be reached gives no finding.
        const auto* type = follow<OperationalLimitType>(ds, limit.operational_limit_type);
        // The kind must match this text exactly; any other kind is accepted for a voltage limit.
        if (type == nullptr || type->kind != "LimitKind.patl") return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// Follows the references from tap changer to transformer end, transformer and container; a link
// that is absent or leads nowhere ends the walk without a finding. Findings carry the mRID of the
// tap changer, so two controlled tap changers on one transformer are reported separately.
Violations check_dc_converter_unit_tap_changer_control(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{
        .rule_id = "equ:DCConverterUnit-tapChangerControl",
        .class_ = "TapChanger",
        .property = "TapChanger.TapChangerControl",
        .message = "TapChangerControl is associated to a transformer contained in DCConverterUnit.",
        .severity = kViolation,
        .name = "C:301:EQ:DCConverterUnit:tapChangerControl",
        .description = ""};
    Violations out;
    for_each_listed(ds, kTapChangerClasses, [&](std::string_view mrid, std::string_view, const CimElement& element) {
        // The view gives the common TapChanger fields together with the transformer end reference,
        // so the classes in the list can share one body.
        const auto view = concrete_tap_changer(element);
        // Only the presence of the control reference counts. It is not looked up, so one that
        // names nothing in the data set still leads on to the container test.
        if (!view || !view->tap_changer->tap_changer_control) return;
        const auto* end = follow<PowerTransformerEnd>(ds, *view->transformer_end);
        if (end == nullptr) return;
        const auto* transformer = follow<PowerTransformer>(ds, end->power_transformer);
        if (transformer == nullptr || !transformer->equipment_container) return;
        const CimEntry* container = find_entry(ds, strip_ref(*transformer->equipment_container));
        if (container == nullptr || !container->element || container->element->type_name() != "DCConverterUnit") return;
        out.push_back(make_violation(mrid, kTexts));
    });
    return out;
}

// Compares the terminals of each node pair by pair and reports a node at most once, with the first
// pair in list order whose codes disagree.
Violations check_terminal_phases_consistency_connectivity_node(const CimDataset& ds) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:Terminal.phases-consistencyConnectivityNode",
                                      .class_ = "ConnectivityNode",
                                      .property = "Terminal.phases",
                                      .message = "",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:Terminal.phases:consistencyConnectivityNode",
                                      .description = ""};
    // Each node's terminals as the objects the walk meets, with their mRIDs, in list order: the
    // terminals are read in parts at once, each part's finds then joined in turn.
    using Met = std::pair<const morvane::Text*, const Terminal*>;
    std::vector<std::vector<std::pair<std::string_view, Met>>> met(kRuleParts);
    for_each_exact_in_parts<Terminal>(ds, kRuleParts,
                                      [&](std::size_t part, const morvane::Text& mrid, const Terminal& t) {
                                          // The mRID is kept as a pointer, not copied, so ds must
                                          // stay unchanged until the messages are made. Each part
                                          // fills only its own vector.
                                          if (t.connectivity_node)
                                              met[part].emplace_back(strip_ref(*t.connectivity_node), Met{&mrid, &t});
                                      });
    const KeyedRuns<Met> terminals_by_node(met);
    // Swapping with an empty temporary gives the memory back, which clear() would not do. From
    // here on only terminals_by_node is read.
    decltype(met)().swap(met);

    // Every node is judged in the order first met; the few reported are then sorted.
    std::vector<std::pair<std::string_view, std::string>> found;
    runtime::StopCounter stop;
    for (const auto& [node, run] : terminals_by_node.runs()) {
        stop.tick();
        const std::span<const Met> terminals = terminals_by_node.values_of(run);
        // A lone terminal has nothing to disagree with.
        if (terminals.size() < 2) continue;
        bool reported = false;
        // With three terminals the pairs are tried as 0-1, 0-2, 1-2. If 0-2 disagrees, 1-2 is not
        // looked at. The flag is needed because the break leaves only the inner loop; without it a
        // node could be found more than once, and the sort by key expects unique keys.
        for (std::size_t i = 0; i < terminals.size() && !reported; ++i) {
            const std::string_view p1 = text_or_empty(terminals[i].second->phases);
            for (std::size_t j = i + 1; j < terminals.size(); ++j) {
                const std::string_view p2 = text_or_empty(terminals[j].second->phases);
                if (!phase_codes_disagree(p1, p2)) continue;
                // The terminals are named by mRID, as sequence numbers count within one piece of
                // equipment and could repeat at a node.
                found.emplace_back(
                    node, format_message("The phase codes for the connected terminals are not consistent. Terminal "
                                         "{} code: {}, Terminal {} code: {}.",
                                         *terminals[i].first, p1, *terminals[j].first, p2));
                reported = true;
                break;
            }
        }
    }
    return findings_in_key_order(found, kTexts);
}

}  // namespace dravelin::rules::equipment
