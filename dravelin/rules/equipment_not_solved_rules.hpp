#pragma once

// The rules of the equipment module for models without a solved state, and the equipment-boundary
// rule. Declared here so that tests can run one rule on its own.

#include <cstdint>
#include <optional>
#include <string>

#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/terminal.hpp"

namespace dravelin::rules::equipment_not_solved_mas {

// Equipment mRID (stripped Terminal.ConductingEquipment) -> sequence number (0 when absent) ->
// the mRID of the terminal listed last with that number.
using TerminalsByEquipmentSeq = StringMap<IntMap<std::string>>;

TerminalsByEquipmentSeq build_terminals_by_equipment_seq(const CimDataset& ds);
// The nominal voltage of the base voltage of the terminal's topological node; absent when a
// reference on the way is absent, names nothing or names an object of another class.
std::optional<double> terminal_nominal_voltage(const CimDataset& ds, const morvane::Terminal& terminal);

Violations check_ac_line_segment_base_voltage(const CimDataset& ds);
Violations check_regulating_control_target_value_tap_changer(const CimDataset& ds);
Violations check_ac_line_segment_base_voltage_diff(const CimDataset& ds);
Violations check_boundary_point_connections(const CimDataset& ds);
Violations check_equivalent_injection_regulation_not_hvdc(const CimDataset& ds);

}  // namespace dravelin::rules::equipment_not_solved_mas
