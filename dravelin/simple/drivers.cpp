/*
 * Gives callers outside the engine their way into the table-driven checks, either one whole module
 * at a time or one share of a module picked by profile code. Each function only selects a
 * SimpleModule and hands the dataset to the engine, which runs that module's rows and returns the
 * findings. Nothing is stored here between calls.
 */
#include "dravelin/simple/drivers.hpp"

#include <string_view>
#include <utility>

#include "simple/engine.hpp"

namespace dravelin {

using simple::run_module;
using simple::SimpleModule;

// The header module can only be run whole from here, because the code table in simple_profile_part
// has no entry for it.
Violations validate_p61970_552_header_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::Header, dataset);
}
Violations validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::DiagramLayout, dataset);
}
Violations validate_p61970_600_2_topology_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::Topology, dataset);
}
Violations validate_p61970_600_2_statevariables_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::StateVariables, dataset);
}
Violations validate_p61970_600_2_geographicallocation_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::GeographicalLocation, dataset);
}
Violations validate_p61970_600_2_equipmentboundary_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::EquipmentBoundary, dataset);
}
Violations validate_p61970_600_2_equipment_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::Equipment, dataset);
}
Violations validate_p61970_600_2_steadystatehypothesis_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::SteadyStateHypothesis, dataset);
}
Violations validate_p61970_600_2_operation_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::Operation, dataset);
}
Violations validate_p61970_600_2_shortcircuit_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::ShortCircuit, dataset);
}
Violations validate_p61970_600_2_dynamics_ap_con_simple_shacl(const pelmost::CimDataset& dataset) {
    return run_module(SimpleModule::Dynamics, dataset);
}

// Joining the results of parts 0 to parts - 1 in that order gives the findings in the order of a
// whole run. The engine cuts by estimated cost, not by row: a total cost of 10 in 4 parts gives
// [0,2), [2,5), [5,7) and [7,10). Zero parts, or a part not below parts, yields no findings.
Violations simple_profile_part(std::string_view code, const pelmost::CimDataset& dataset, std::size_t part,
                               std::size_t parts) {
    static constexpr std::pair<std::string_view, SimpleModule> kModules[] = {
        {"DL", SimpleModule::DiagramLayout},
        {"DY", SimpleModule::Dynamics},
        {"EQ", SimpleModule::Equipment},
        {"EQBD", SimpleModule::EquipmentBoundary},
        {"GL", SimpleModule::GeographicalLocation},
        {"OP", SimpleModule::Operation},
        {"SC", SimpleModule::ShortCircuit},
        {"SSH", SimpleModule::SteadyStateHypothesis},
        {"SV", SimpleModule::StateVariables},
        {"TP", SimpleModule::Topology},
    };
    // The whole code must match, case included, so "EQ" never selects "EQBD" and the table's order
    // does not matter.
    for (const auto& [name, module] : kModules) {
        if (name == code) return simple::run_module_part(module, dataset, part, parts);
    }
    // An unknown code looks the same to the caller as a part without findings.
    return {};
}

}  // namespace dravelin
