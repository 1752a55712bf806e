#pragma once

// The drivers of the generated simple constraint modules, one per profile and one for the
// model header. Each runs every check of its module once, in the module's fixed order, on one
// dataset and returns the concatenation of their findings. None fails.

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

}  // namespace dravelin
