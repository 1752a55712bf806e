#pragma once

// The drivers of the generated simple constraint modules, one per profile and one for the
// model header. Each runs every check of its module once, in the module's fixed order, on one
// dataset and returns the concatenation of their findings. None fails.

#include <cstddef>
#include <string_view>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

Violations validate_p61970_552_header_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_topology_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_statevariables_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_geographicallocation_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_equipmentboundary_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_equipment_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_steadystatehypothesis_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_operation_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_shortcircuit_ap_con_simple_shacl(const pelmost::CimDataset& dataset);
Violations validate_p61970_600_2_dynamics_ap_con_simple_shacl(const pelmost::CimDataset& dataset);

// The simple checks of one profile code (the module simple_local runs for it) cut into `parts`
// runs of about equal work (a check over a large class shared by several runs): the findings of
// run `part`; nothing for a code without a module.
// The runs' findings joined in turn are the whole module's.
Violations simple_profile_part(std::string_view code, const pelmost::CimDataset& dataset, std::size_t part,
                               std::size_t parts);

}  // namespace dravelin
