// The equipment rule module: hand-written rules of the equipment profile that span several
// objects (terminal numbering per equipment, transformer ends per transformer, tap changers
// against their ends, limit types, curves, controls, switches and substations). The rules are
// declared in equipment_rules.hpp and written in equipment_<family>.cpp, one file per family of
// rules so that they compile side by side; this file holds the readers they share and the
// module's entry.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/control_area_generating_unit.hpp"
#include "morvane/classes/generating_unit.hpp"
#include "morvane/classes/linear_shunt_compensator.hpp"
#include "morvane/classes/nonlinear_shunt_compensator.hpp"
#include "morvane/classes/synchronous_machine.hpp"
#include "rules/equipment_rules.hpp"

namespace dravelin::rules::equipment {

using morvane::ControlAreaGeneratingUnit;
using morvane::GeneratingUnit;
using morvane::LinearShuntCompensator;
using morvane::NonlinearShuntCompensator;
using morvane::SynchronousMachine;

// --- Shared readers ---------------------------------------------------------------------------

template <class Shunt>
std::optional<double> shunt_nom_u(const CimEntry& entry) {
    const Shunt* shunt = downcast_exact<Shunt>(&entry);
    if (shunt == nullptr) return std::nullopt;
    return shunt->nom_u;
}

template <class Shunt>
std::optional<std::string> shunt_container(const CimEntry& entry) {
    const Shunt* shunt = downcast_exact<Shunt>(&entry);
    if (shunt == nullptr || !shunt->equipment_container) return std::nullopt;
    return strip_ref_owned(*shunt->equipment_container);
}

template std::optional<double> shunt_nom_u<LinearShuntCompensator>(const CimEntry&);
template std::optional<double> shunt_nom_u<NonlinearShuntCompensator>(const CimEntry&);
template std::optional<std::string> shunt_container<LinearShuntCompensator>(const CimEntry&);
template std::optional<std::string> shunt_container<NonlinearShuntCompensator>(const CimEntry&);

Violation unit_instance_violation(const std::string& unit) {
    static constexpr RuleTexts kTexts{.rule_id = "equ:ControlAreaGeneratingUnit.GeneratingUnit-instance",
                                      .class_ = "GeneratingUnit",
                                      .property = "ControlAreaGeneratingUnit.GeneratingUnit",
                                      .message = "The GeneratingUnit is assigned to more than once in a ControlArea.",
                                      .severity = kViolation,
                                      .name = "C:301:EQ:ControlAreaGeneratingUnit.GeneratingUnit:instance",
                                      .description = ""};
    return make_violation(unit, kTexts);
}

Violations repeated_unit_findings(StringSet&& repeated_units) {
    Violations out;
    out.reserve(repeated_units.size());
    while (!repeated_units.empty()) {
        auto node = repeated_units.extract(repeated_units.begin());
        out.push_back(unit_instance_violation(node.value()));
    }
    return out;
}

std::optional<std::string> initial_curve_of_machine(const CimDataset& ds, std::string_view mrid) {
    const auto* machine = downcast_exact<SynchronousMachine>(entry_of(ds, mrid));
    if (machine == nullptr || !machine->initial_reactive_capability_curve) return std::nullopt;
    return strip_ref_owned(*machine->initial_reactive_capability_curve);
}

void collect_machine_curves(const CimDataset& ds, StringSet& curves) {
    for (const auto& [mrid, stored] : objects_of_class(ds, "SynchronousMachine")) {
        if (auto curve = initial_curve_of_machine(ds, mrid)) curves.insert(std::move(*curve));
    }
}

// --- Module entry ----------------------------------------------------------------------------------

Violations validate(const CimDataset& ds) {
    Violations result;
    for (const NamedRule& rule : kRuleOrder) append_findings(result, rule.run(ds));
    return result;
}

namespace {

// The terminals of each piece of equipment, built for the rules of one parts() list (one file's,
// all given the same dataset). The walk over the terminals is cut into parts that parts() runs as
// parts of their own, begun with the costly ones; the first rule that asks for the map walks the
// parts not yet begun and makes it, while the others that ask wait.
class SharedTerminals {
public:
    static constexpr std::size_t kWalkParts = 4;

    void walk(const CimDataset& ds, std::size_t part) {
        std::call_once(part_once_[part], [&] {
            met_[part].clear();  // a first try that ran out of memory may have left some behind
            terminals_by_equipment_part(ds, part, kWalkParts, met_[part]);
        });
    }

    const TerminalsByEquipment& of(const CimDataset& ds) {
        std::call_once(once_, [&] {
            for (std::size_t part = 0; part < kWalkParts; ++part) walk(ds, part);
            terminals_ = TerminalsByEquipment(met_);
            decltype(met_)().swap(met_);
        });
        return terminals_;
    }

private:
    std::array<std::once_flag, kWalkParts> part_once_;
    std::once_flag once_;
    std::vector<TerminalsMet> met_ = std::vector<TerminalsMet>(kWalkParts);
    TerminalsByEquipment terminals_;
};

// The rule as a part that reads the shared terminals when it is one of those that group them.
Check with_shared_terminals(Rule rule, const std::shared_ptr<SharedTerminals>& shared) {
    if (rule == check_acdc_terminal_sequence_number_numbering) {
        return [shared](const CimDataset& ds) { return acdc_terminal_sequence_number_numbering(ds, shared->of(ds)); };
    }
    if (rule == check_terminal_phases_consistency_equipment) {
        return [shared](const CimDataset& ds) { return terminal_phases_consistency_equipment(shared->of(ds)); };
    }
    if (rule == check_switch_connection) {
        return [shared](const CimDataset& ds) { return switch_connection(ds, shared->of(ds)); };
    }
    if (rule == check_terminal_connection) {
        return [shared](const CimDataset& ds) { return terminal_connection(shared->of(ds)); };
    }
    return rule;
}

}  // namespace

std::vector<Check> parts() {
    // The rules that walk every terminal or switch of a large file, with their guessed costs.
    static constexpr std::pair<Rule, unsigned> kCostly[] = {
        {check_switch_connection, 26},  // the longest single part of a large call: begun among the first
        {check_terminal_phases_consistency_connectivity_node, 10},
        {check_terminal_connection, 9},
        {check_terminal_phases_consistency_equipment, 8},
        {check_conducting_equipment_base_voltage_usage, 5},
        {check_operational_limit_set_limits, 4},
        {check_acdc_terminal_sequence_number_numbering, 5},
    };
    // The four rules that group the terminals by equipment share one grouping.
    const auto shared = std::make_shared<SharedTerminals>();
    std::vector<Check> out;
    out.reserve(kRuleOrder.size() + SharedTerminals::kWalkParts);
    // The walk parts report nothing and come first, weighted as the costliest rule that reads
    // the map: the call begins them with it.
    for (std::size_t part = 0; part < SharedTerminals::kWalkParts; ++part) {
        out.push_back(preparing([shared, part](const CimDataset& ds) { shared->walk(ds, part); }, 26));
    }
    for (const NamedRule& rule : kRuleOrder) {
        unsigned weight = 0;
        for (const auto& [costly, cost] : kCostly) {
            if (costly == rule.run) weight = cost;
        }
        Check check = with_shared_terminals(rule.run, shared);
        out.emplace_back(weight == 0 ? std::move(check) : weighted(std::move(check), weight));
    }
    return out;
}

}  // namespace dravelin::rules::equipment
