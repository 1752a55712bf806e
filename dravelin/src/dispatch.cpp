#include "dravelin/dispatch.hpp"

#include <algorithm>
#include <iterator>

#include "dravelin/modules.hpp"
#include "dravelin/other_rules.hpp"
#include "dravelin/prof10.hpp"
#include "dravelin/simple_drivers.hpp"

namespace dravelin {

namespace {

void append(Violations& out, Violations&& more) {
    if (out.empty()) {
        out = std::move(more);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

bool profile_admitted(const Config& config, std::string_view code) {
    return config.profiles.empty() ||
           std::find(config.profiles.begin(), config.profiles.end(), code) != config.profiles.end();
}

Violations validate_eq(const CimDataset& ds) {
    Violations out = validate_p61970_301_equipment_ap_con_complex_shacl(ds);
    append(out, validate_p61970_452_equipment_ap_con_complex_shacl(ds));
    append(out, check_p61970_600_1_equipment_ap_con_complex_shacl_terminal_terminal_connectivity_node_required(ds));
    append(out, validate_p61970_600_2_equipment_ap_con_complex_shacl(ds));
    append(out, validate_p61970_600_2_equipment_ap_con_simple_shacl(ds));
    return out;
}

Violations validate_sc(const CimDataset& ds) {
    Violations out = validate_p61970_301_shortcircuit_ap_con_complex_shacl(ds);
    append(out, validate_p61970_600_2_shortcircuit_ap_con_simple_shacl(ds));
    return out;
}

Violations validate_ssh(const CimDataset& ds, const Config& config) {
    Violations out;
    if (config.not_solved) append(out, validate_p61970_301_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(ds));
    append(out, validate_p61970_301_steadystatehypothesis_ap_con_complex_shacl(ds));
    if (config.not_solved) append(out, validate_p61970_456_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(ds));
    append(out, validate_p61970_456_steadystatehypothesis_ap_con_complex_shacl(ds));
    append(out, validate_p61970_600_2_steadystatehypothesis_ap_con_simple_shacl(ds));
    return out;
}

Violations validate_eqbd(const CimDataset& ds) {
    Violations out = validate_p61970_301_equipmentboundary_ap_con_complex_shacl(ds);
    append(out, validate_p61970_600_2_equipmentboundary_ap_con_simple_shacl(ds));
    return out;
}

Violations validate_op_local(const CimDataset& ds) {
    Violations out = check_p61970_301_operation_ap_con_complex_shacl_accumulator_limit_accumulator_limit_value_min_excl(ds);
    append(out, validate_p61970_452_operation_ap_con_complex_shacl(ds));
    append(out, validate_p61970_600_2_operation_ap_con_simple_shacl(ds));
    return out;
}

Violations validate_tp_local(const CimDataset& ds) {
    Violations out = validate_p61970_456_topology_ap_con_complex_shacl(ds);
    append(out, validate_p61970_600_2_topology_ap_con_simple_shacl(ds));
    return out;
}

namespace {

// The generated complex modules of one profile code; a code without modules yields nothing.
Violations complex_modules(const CimDataset& ds, std::string_view code, const Config& config) {
    Violations out;
    if (code == "DL") {
        if (config.not_solved) append(out, validate_p61970_301_diagramlayout_ap_con_complex_notsolvedmas_shacl(ds));
        append(out, check_p61970_301_diagramlayout_ap_con_complex_shacl_diagram_object_point_diagram_object_point_seq_etc(ds));
        append(out, check_p61970_453_diagramlayout_ap_con_complex_shacl_diagram_style_identified_object_name_in(ds));
    } else if (code == "DY") {
        append(out, validate_p61970_302_dynamics_ap_con_complex_shacl(ds));
    } else if (code == "EQ") {
        append(out, validate_p61970_301_equipment_ap_con_complex_shacl(ds));
        append(out, validate_p61970_452_equipment_ap_con_complex_shacl(ds));
        append(out, check_p61970_600_1_equipment_ap_con_complex_shacl_terminal_terminal_connectivity_node_required(ds));
        append(out, validate_p61970_600_2_equipment_ap_con_complex_shacl(ds));
    } else if (code == "EQBD") {
        append(out, validate_p61970_301_equipmentboundary_ap_con_complex_shacl(ds));
    } else if (code == "GL") {
        append(out, validate_p61968_13_geographicallocation_ap_con_complex_shacl(ds));
    } else if (code == "OP") {
        append(out, check_p61970_301_operation_ap_con_complex_shacl_accumulator_limit_accumulator_limit_value_min_excl(ds));
        append(out, validate_p61970_452_operation_ap_con_complex_shacl(ds));
    } else if (code == "SC") {
        append(out, validate_p61970_301_shortcircuit_ap_con_complex_shacl(ds));
    } else if (code == "SSH") {
        if (config.not_solved) append(out, validate_p61970_301_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(ds));
        append(out, validate_p61970_301_steadystatehypothesis_ap_con_complex_shacl(ds));
        if (config.not_solved) append(out, validate_p61970_456_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl(ds));
        append(out, validate_p61970_456_steadystatehypothesis_ap_con_complex_shacl(ds));
    } else if (code == "SV") {
        append(out, validate_p61970_301_statevariables_ap_con_complex_shacl(ds));
    } else if (code == "TP") {
        append(out, validate_p61970_456_topology_ap_con_complex_shacl(ds));
    }
    return out;
}

}  // namespace

Violations validate_profile_local(const CimDataset& ds, std::string_view code, const Config& config) {
    if (!profile_admitted(config, code)) return {};
    Violations out = complex_modules(ds, code, config);
    append(out, simple_local(ds, code));
    append(out, sparql::validate_profile_local(ds, code, config));
    return out;
}

Violations simple_local(const CimDataset& ds, std::string_view code) {
    if (code == "DL") return validate_p61970_600_2_diagramlayout_ap_con_simple_shacl(ds);
    if (code == "DY") return validate_p61970_600_2_dynamics_ap_con_simple_shacl(ds);
    if (code == "EQ") return validate_p61970_600_2_equipment_ap_con_simple_shacl(ds);
    if (code == "EQBD") return validate_p61970_600_2_equipmentboundary_ap_con_simple_shacl(ds);
    if (code == "GL") return validate_p61970_600_2_geographicallocation_ap_con_simple_shacl(ds);
    if (code == "OP") return validate_p61970_600_2_operation_ap_con_simple_shacl(ds);
    if (code == "SC") return validate_p61970_600_2_shortcircuit_ap_con_simple_shacl(ds);
    if (code == "SSH") return validate_p61970_600_2_steadystatehypothesis_ap_con_simple_shacl(ds);
    if (code == "SV") return validate_p61970_600_2_statevariables_ap_con_simple_shacl(ds);
    if (code == "TP") return validate_p61970_600_2_topology_ap_con_simple_shacl(ds);
    return {};
}

Violations validate_profile_in_set(const CimDataset& merged, std::string_view code, const Config& config,
                                   Violations simple) {
    if (!profile_admitted(config, code)) return {};
    Violations out = complex_modules(merged, code, config);
    append(out, std::move(simple));
    append(out, sparql::validate_profile_local(merged, code, config));
    return out;
}

Violations validate_crossprofile(const CimDataset& merged, const Config& config) {
    Violations out;
    if (profile_admitted(config, "DL")) {
        append(out, check_p61970_453_diagramlayout_ap_con_complex_implicit_crossprofile_shacl_diagram_object_diagram_etc(merged));
    }
    if (profile_admitted(config, "DY")) {
        append(out, validate_p61970_457_dynamics_ap_con_complex_implicit_crossprofile_shacl(merged));
    }
    if (profile_admitted(config, "GL")) {
        append(out,
               check_p61970_600_2_geographicallocation_ap_con_complex_implicit_crossprofile_shacl_location_locat_etc(merged));
    }
    if (profile_admitted(config, "OP")) {
        append(out, validate_p61970_600_2_operation_ap_con_complex_implicit_crossprofile_shacl(merged));
    }
    if (profile_admitted(config, "SV")) {
        append(out, validate_p61970_456_statevariables_ap_con_complex_explicit_crossprofile_shacl(merged));
        append(out, validate_p61970_456_statevariables_ap_con_complex_implicit_crossprofile_shacl(merged));
    }
    if (profile_admitted(config, "TP")) {
        append(out, validate_p61970_456_topology_ap_con_complex_implicit_crossprofile_shacl(merged));
    }
    append(out, sparql::validate_crossprofile(merged, config));
    return out;
}

namespace sparql {

Violations validate_profile_local(const CimDataset& ds, std::string_view code, const Config& config) {
    Violations out;
    if (code == "DL") {
        append(out, diagram_layout::validate(ds));
    } else if (code == "DY") {
        append(out, dynamics::validate(ds));
    } else if (code == "EQ") {
        append(out, equipment::validate(ds));
        if (config.not_solved) append(out, equipment_not_solved_mas::validate(ds));
    } else if (code == "EQBD") {
        append(out, equipment_boundary::validate(ds));
        if (config.known_base_voltages) append(out, quality::check_base_voltage_in_eqbd_impl(ds, *config.known_base_voltages));
    } else if (code == "OP") {
        append(out, operation::validate(ds));
    } else if (code == "SC") {
        append(out, shortcircuit::validate(ds));
        if (config.not_solved) append(out, shortcircuit_not_solved_mas::validate(ds));
    } else if (code == "SSH") {
        append(out, ssh::validate(ds));
        if (config.not_solved) append(out, ssh_not_solved_mas::validate(ds));
    } else if (code == "SV") {
        append(out, state_variables::validate(ds));
        if (config.solved) append(out, state_variables_solved_mas::validate(ds));
    } else if (code == "TP") {
        if (config.not_solved) append(out, topology_not_solved_mas::validate(ds));
    }
    return out;
}

Violations validate_crossprofile(const CimDataset& merged, const Config& config) {
    Violations out;
    if (config.common) {
        append(out, common::validate(merged));
        if (config.solved) append(out, common_solved_mas::validate(merged));
    }
    if (config.quality) append(out, quality::validate(merged));
    append(out, prof10::validate(merged));
    return out;
}

}  // namespace sparql

}  // namespace dravelin
