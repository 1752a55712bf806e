/*
 * Turns a profile code and the call's Config into a list of checks, and joins the findings those
 * checks return. A code's findings come in a fixed order: the generated complex modules, then the
 * simple module, then the checks of namespace rules. The functions that return parts only build
 * lists, so their caller decides how to run them; the validating functions run the same lists one
 * after another. Joining the parts' findings in list order therefore gives the same result. The
 * functions in namespace rules do not test whether the config admits a code, so that test belongs
 * to their caller.
 */
#include "dravelin/dispatch.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "complex/engine.hpp"
#include "dravelin/modules.hpp"
#include "dravelin/rules/other_rules.hpp"
#include "dravelin/prof10.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "dravelin/simple/drivers.hpp"

namespace dravelin {

// An empty profile list restricts nothing and admits every code. With profiles {EQ, SV}, SV is
// admitted and TP is not.
bool profile_admitted(const Config& config, std::string_view code) {
    return config.profiles.empty() ||
           std::find(config.profiles.begin(), config.profiles.end(), code) != config.profiles.end();
}

namespace {

// Runs the parts in turn and joins their findings in the same order.
Violations run_in_turn(const std::vector<Check>& parts, const CimDataset& ds) {
    Violations out;
    // List order alone decides the order of the findings; a part's weight has no influence here.
    for (const Check& part : parts) append_findings(out, part(ds));
    return out;
}

// The rows of the generated complex module whose driver is `entry`, cut into `parts` consecutive
// runs of about as many rows, each run a check of the given weight: their findings joined in
// turn are the driver's (each row reports on its own, in row order). The runs build each count
// map their rows read once between them.
std::vector<Check> complex_rows_in_parts(std::string_view entry, std::size_t parts, unsigned weight) {
    // An entry that matches no table gives an empty list and no error, so the name passed in must
    // equal the table's spelling exactly.
    std::vector<Check> out;
    for (const complex::ModuleTable& table : complex::all_modules()) {
        if (table.entry != entry) continue;
        const std::span<const complex::CheckRow> rows = table.rows;
        // Made anew on each call, so lists built by separate calls never share counts.
        auto shared = std::make_shared<complex::SharedCounts>();
        for (std::size_t part = 0; part < parts; ++part) {
            const auto [begin, end] = rules::part_range(rows.size(), part, parts);
            // With fewer rows than parts some runs are empty: 2 rows in 4 parts leave at least
            // two, and no check is made for them.
            if (begin == end) continue;
            const std::span<const complex::CheckRow> run = rows.subspan(begin, end - begin);
            // The lambda holds its own copy of the shared pointer, which keeps the counts alive
            // until the last of the runs is gone. The run itself is only a view, so the table's
            // rows must outlive the check.
            out.push_back(weighted(
                [run, shared](const CimDataset& ds) { return complex::run_checks(run, ds, *shared); }, weight));
        }
    }
    return out;
}

// The generated complex modules of one profile code; a code without modules yields none.
std::vector<Check> complex_module_parts(std::string_view code, const Config& config) {
    std::vector<Check> parts;
    // Takes plain functions only; parts that carry a weight go into the list directly.
    auto add = [&](Violations (*module)(const CimDataset&)) { parts.emplace_back(module); };
    if (code == "DL") {
        if (config.not_solved) add(validate_p61970_301_diagramlayout_ap_con_complex_notsolvedmas_shacl);
        add(check_p61970_301_diagramlayout_ap_con_complex_shacl_diagram_object_point_diagram_object_point_seq_etc);
        add(check_p61970_453_diagramlayout_ap_con_complex_shacl_diagram_style_identified_object_name_in);
    } else if (code == "DY") {
        add(validate_p61970_302_dynamics_ap_con_complex_shacl);
    } else if (code == "EQ") {
        // The largest module: its rows in consecutive runs, each a part of its own.
        for (Check& part : complex_rows_in_parts("validate_p61970_301_equipment_ap_con_complex_shacl", 4, 7)) {
            parts.push_back(std::move(part));
        }
        parts.push_back(weighted(validate_p61970_452_equipment_ap_con_complex_shacl, 4));
        add(check_p61970_600_1_equipment_ap_con_complex_shacl_terminal_terminal_connectivity_node_required);
        add(validate_p61970_600_2_equipment_ap_con_complex_shacl);
    } else if (code == "EQBD") {
        add(validate_p61970_301_equipmentboundary_ap_con_complex_shacl);
    } else if (code == "GL") {
        add(validate_p61968_13_geographicallocation_ap_con_complex_shacl);
    } else if (code == "OP") {
        add(check_p61970_301_operation_ap_con_complex_shacl_accumulator_limit_accumulator_limit_value_min_excl);
        add(validate_p61970_452_operation_ap_con_complex_shacl);
    } else if (code == "SC") {
        add(validate_p61970_301_shortcircuit_ap_con_complex_shacl);
    } else if (code == "SSH") {
        // An unsolved call gets four SSH parts, a solved one only the two that do not depend on
        // not_solved.
        if (config.not_solved) add(validate_p61970_301_steadystatehypothesis_ap_con_complex_notsolvedmas_shacl);
        add(validate_p61970_301_steadystatehypothesis_ap_con_complex_shacl);
        // The in-service flags are judged for the whole call, by its first SSH file.
        if (config.not_solved) add(rules::ssh_not_solved_mas::check_in_service_stated);
        add(validate_p61970_456_steadystatehypothesis_ap_con_complex_shacl);
    } else if (code == "SV") {
        add(validate_p61970_301_statevariables_ap_con_complex_shacl);
    } else if (code == "TP") {
        add(validate_p61970_456_topology_ap_con_complex_shacl);
    }
    return parts;
}

}  // namespace

// Judges one dataset under one profile and runs the simple module itself, unlike
// validate_profile_in_set, which is handed those findings. A code the config does not admit costs
// nothing and finds nothing.
Violations validate_profile_local(const CimDataset& ds, std::string_view code, const Config& config) {
    if (!profile_admitted(config, code)) return {};
    Violations out = run_in_turn(complex_module_parts(code, config), ds);
    append_findings(out, simple_local(ds, code));
    append_findings(out, rules::validate_profile_local(ds, code, config));
    return out;
}

// Picks the module by code alone and never looks at a config, so a caller that must respect the
// admitted profiles has to test them first. An unknown code falls through to an empty result.
Violations simple_local(const CimDataset& ds, std::string_view code) {
    runtime::stop_point();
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

// Runs the complex modules and the rules on the merged dataset, but takes the simple findings
// ready-made from the caller and places them between the two. That keeps the same order of groups
// as validate_profile_local. If the code is not admitted, the findings passed in are dropped too.
Violations validate_profile_in_set(const CimDataset& merged, std::string_view code, const Config& config,
                                   Violations simple) {
    if (!profile_admitted(config, code)) return {};
    Violations out = run_in_turn(complex_module_parts(code, config), merged);
    append_findings(out, std::move(simple));
    append_findings(out, rules::validate_profile_local(merged, code, config));
    return out;
}

ProfileParts profile_in_set_parts(std::string_view code, const Config& config) {
    if (!profile_admitted(config, code)) return {};
    // Two separate lists, because the simple findings belong between them: a caller that joins
    // everything in the order of validate_profile_in_set puts them after the first list and before
    // the second.
    return ProfileParts{complex_module_parts(code, config), rules::profile_parts(code, config)};
}

// Lists the checks that need the merged dataset: first the generated modules of each admitted
// profile, then the rules, which are added whatever profiles are admitted. With profiles {SV} and
// both common and quality off, the list holds three parts: the two SV modules and prof10.
std::vector<Check> crossprofile_parts(const Config& config) {
    std::vector<Check> parts;
    auto add = [&](Violations (*module)(const CimDataset&)) { parts.emplace_back(module); };
    if (profile_admitted(config, "DL")) {
        add(check_p61970_453_diagramlayout_ap_con_complex_implicit_crossprofile_shacl_diagram_object_diagram_etc);
    }
    if (profile_admitted(config, "DY")) add(validate_p61970_457_dynamics_ap_con_complex_implicit_crossprofile_shacl);
    if (profile_admitted(config, "GL")) {
        add(check_p61970_600_2_geographicallocation_ap_con_complex_implicit_crossprofile_shacl_location_locat_etc);
    }
    if (profile_admitted(config, "OP")) add(validate_p61970_600_2_operation_ap_con_complex_implicit_crossprofile_shacl);
    if (profile_admitted(config, "SV")) {
        parts.push_back(weighted(validate_p61970_456_statevariables_ap_con_complex_explicit_crossprofile_shacl, 8));
        parts.push_back(weighted(validate_p61970_456_statevariables_ap_con_complex_implicit_crossprofile_shacl, 8));
    }
    if (profile_admitted(config, "TP")) add(validate_p61970_456_topology_ap_con_complex_implicit_crossprofile_shacl);
    for (Check& part : rules::crossprofile_parts(config)) parts.push_back(std::move(part));
    return parts;
}

Violations validate_crossprofile(const CimDataset& merged, const Config& config) {
    return run_in_turn(crossprofile_parts(config), merged);
}

namespace rules {

// A code without rules of its own here, such as GL, gives an empty list, which runs to no
// findings.
std::vector<Check> profile_parts(std::string_view code, const Config& config) {
    std::vector<Check> parts;
    auto add = [&](Violations (*module)(const CimDataset&)) { parts.emplace_back(module); };
    if (code == "DL") {
        add(diagram_layout::validate);
    } else if (code == "DY") {
        add(dynamics::validate);
    } else if (code == "EQ") {
        for (Check& part : equipment::parts()) parts.push_back(std::move(part));
        if (config.not_solved) add(equipment_not_solved_mas::validate);
    } else if (code == "EQBD") {
        // Its walk over every terminal of the call begins with the costly parts, not after them.
        parts.push_back(weighted(equipment_boundary::validate, 4));
        if (config.known_base_voltages) {
            // The lambda keeps a reference to the caller's config, not a copy, so that config must
            // outlive the returned parts and keep its known base voltages set. The test above is
            // what allows the dereference.
            parts.emplace_back([&config](const CimDataset& ds) {
                return quality::check_base_voltage_in_eqbd_impl(ds, *config.known_base_voltages);
            });
        }
    } else if (code == "OP") {
        add(operation::validate);
    } else if (code == "SC") {
        add(shortcircuit::validate);
        if (config.not_solved) add(shortcircuit_not_solved_mas::validate);
    } else if (code == "SSH") {
        add(ssh::validate);
        if (config.not_solved) add(ssh_not_solved_mas::validate);
    } else if (code == "SV") {
        add(state_variables::validate);
        // These parts need a solved state, so SV is the one code here whose list grows under
        // solved; the other conditions on the state in this function ask for not_solved.
        if (config.solved) {
            for (Check& part : state_variables_solved_mas::parts()) parts.push_back(std::move(part));
        }
    } else if (code == "TP") {
        // In a solved call TP has no part here, and its list stays empty.
        if (config.not_solved) add(topology_not_solved_mas::validate);
    }
    return parts;
}

Violations validate_profile_local(const CimDataset& ds, std::string_view code, const Config& config) {
    return run_in_turn(profile_parts(code, config), ds);
}

// The common and quality groups each follow their own switch in the config, while prof10 is added
// unconditionally and comes last, so the list is never empty.
std::vector<Check> crossprofile_parts(const Config& config) {
    std::vector<Check> parts;
    auto add_all = [&](std::vector<Check> more) {
        for (Check& part : more) parts.push_back(std::move(part));
    };
    if (config.common) {
        // The walks over every object of both modules share one gathering of the entries.
        auto entries = std::make_shared<SharedEntries>();
        // Both groups receive the same pointer, and each call makes a new one, so entries gathered
        // for one list are not carried over to another.
        add_all(common::parts(entries));
        // A broken reference is a fault whatever the state of the model: a call without a solved
        // state runs the dangling-reference rule of the solved rule set on its own.
        if (config.solved) {
            add_all(common_solved_mas::parts(entries));
        } else {
            add_all(common_solved_mas::dangling_reference_parts(entries));
        }
    }
    if (config.quality) add_all(quality::parts());
    parts.emplace_back(prof10::validate);
    return parts;
}

Violations validate_crossprofile(const CimDataset& merged, const Config& config) {
    // The qualifier is needed: a function of the same name and signature stands in the enclosing
    // namespace, and an unqualified call would also find that one through the type of its argument
    // and be ambiguous.
    return run_in_turn(rules::crossprofile_parts(config), merged);
}

}  // namespace rules

}  // namespace dravelin
