#pragma once

// Every constraint module that the profile dispatch calls: one dataset in, findings out.
// The generated complex modules live in complex/, the hand-written rule modules in rules/.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin {

using pelmost::CimDataset;

// One independent piece of the checks: a module (or a few rules of one) given a dataset. The
// pieces of a call only read the dataset, so they may run at the same time; their findings
// joined in list order are what the call reports.
using Check = std::function<Violations(const CimDataset&)>;

// A check with a guess of its cost (about a tenth of a second per unit at close to two million
// objects), so that the call starts the costly ones first and the cores do not wait at the end
// for one long piece begun late. A check without one weighs nothing.
struct WeightedCheck {
    Check check;
    unsigned weight = 0;
    Violations operator()(const CimDataset& ds) const { return check(ds); }
};
inline Check weighted(Check check, unsigned weight) { return WeightedCheck{std::move(check), weight}; }
// A part that makes, once, what other parts of the call read (a walk, a map), and reports
// nothing: given its weight, it starts before or with the parts that wait for it.
template <class Make>
Check preparing(Make make, unsigned weight) {
    return weighted(
        [make = std::move(make)](const CimDataset& ds) {
            make(ds);
            return Violations();
        },
        weight);
}
inline unsigned weight_of(const Check& check) {
    const WeightedCheck* w = check.target<WeightedCheck>();
    return w == nullptr ? 0 : w->weight;
}

// Generated complex modules, phase 1.
Violations validate_p61970_301_diagramlayout_ap_con_complex_notsolvedmas_shacl(const CimDataset& ds);
Violations check_p61970_301_diagramlayout_ap_con_complex_shacl_diagram_object_point_diagram_object_point_seq_etc(
    const CimDataset& ds);
Violations check_p61970_453_diagramlayout_ap_con_complex_shacl_diagram_style_identified_object_name_in(
    const CimDataset& ds);
Violations validate_p61970_302_dynamics_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_301_equipment_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_452_equipment_ap_con_complex_shacl(const CimDataset& ds);
Violations check_p61970_600_1_equipment_ap_con_complex_shacl_terminal_terminal_connectivity_node_required(
    const CimDataset& ds);
Violations validate_p61970_600_2_equipment_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_301_equipmentboundary_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61968_13_geographicallocation_ap_con_complex_shacl(const CimDataset& ds);
Violations check_p61970_301_operation_ap_con_complex_shacl_accumulator_limit_accumulator_limit_value_min_excl(
    const CimDataset& ds);
Violations validate_p61970_452_operation_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_301_shortcircuit_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_301_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(const CimDataset& ds);
Violations validate_p61970_301_steadystatehypothesis_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_456_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(const CimDataset& ds);
Violations validate_p61970_456_steadystatehypothesis_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_301_statevariables_ap_con_complex_shacl(const CimDataset& ds);
Violations validate_p61970_456_topology_ap_con_complex_shacl(const CimDataset& ds);

// Generated complex modules, phase 2 (merged dataset).
Violations check_p61970_453_diagramlayout_ap_con_complex_implicit_crossprofile_shacl_diagram_object_diagram_etc(
    const CimDataset& ds);
Violations validate_p61970_457_dynamics_ap_con_complex_implicit_crossprofile_shacl(const CimDataset& ds);
Violations check_p61970_600_2_geographicallocation_ap_con_complex_implicit_crossprofile_shacl_location_locat_etc(
    const CimDataset& ds);
Violations validate_p61970_600_2_operation_ap_con_complex_implicit_crossprofile_shacl(const CimDataset& ds);
Violations validate_p61970_456_statevariables_ap_con_complex_explicit_crossprofile_shacl(const CimDataset& ds);
Violations validate_p61970_456_statevariables_ap_con_complex_implicit_crossprofile_shacl(const CimDataset& ds);
Violations validate_p61970_456_topology_ap_con_complex_implicit_crossprofile_shacl(const CimDataset& ds);

// Hand-written rule modules.
namespace rules {
namespace diagram_layout {
Violations validate(const CimDataset& ds);
}
namespace dynamics {
Violations validate(const CimDataset& ds);
}
namespace equipment {
Violations validate(const CimDataset& ds);
// validate's rules as independent parts, in its order.
std::vector<Check> parts();
}  // namespace equipment
namespace equipment_not_solved_mas {
Violations validate(const CimDataset& ds);
}
namespace equipment_boundary {
Violations validate(const CimDataset& ds);
}
namespace operation {
Violations validate(const CimDataset& ds);
}
namespace shortcircuit {
Violations validate(const CimDataset& ds);
}
namespace shortcircuit_not_solved_mas {
Violations validate(const CimDataset& ds);
}
namespace ssh {
Violations validate(const CimDataset& ds);
}
namespace ssh_not_solved_mas {
Violations validate(const CimDataset& ds);
}
namespace state_variables {
Violations validate(const CimDataset& ds);
}
namespace state_variables_solved_mas {
Violations validate(const CimDataset& ds);
// validate's rules as independent parts, in its order.
std::vector<Check> parts();
}  // namespace state_variables_solved_mas
namespace topology_not_solved_mas {
Violations validate(const CimDataset& ds);
}
// The dataset's entries, gathered once for the rules that share them (rule_toolkit.hpp).
class SharedEntries;
namespace common {
Violations validate(const CimDataset& ds);
// validate's rules as independent parts, in its order; the walks over every object read `shared`,
// which other parts given the same dataset may share.
std::vector<Check> parts();
std::vector<Check> parts(const std::shared_ptr<SharedEntries>& shared);
}  // namespace common
namespace common_solved_mas {
Violations validate(const CimDataset& ds);
// validate's rules as independent parts, in its order (sharing `entries` as common::parts does).
std::vector<Check> parts();
std::vector<Check> parts(std::shared_ptr<SharedEntries> entries);
// The dangling-reference rule alone, as the parts that parts() runs in its place: the rule set of a
// call without a solved state runs them after the common rules.
std::vector<Check> dangling_reference_parts(std::shared_ptr<SharedEntries> entries);
}  // namespace common_solved_mas
namespace quality {
Violations validate(const CimDataset& ds);
// validate's rules as independent parts, in its order.
std::vector<Check> parts();
}  // namespace quality
}  // namespace rules

}  // namespace dravelin
