#pragma once

// The one routine that runs every simple check: a row of the compiled tables tells it the
// target class, the property, the kind and its parameters; the engine visits the objects of
// the target class and reports each object that breaks the row's constraint.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"
#include "simple/check_table.hpp"

namespace dravelin::simple {

// Runs every check of the module once, in table order, and returns their findings in that
// order. Each target class is looked up once per call.
Violations run_module(SimpleModule module, const pelmost::CimDataset& dataset);

// The module's work (each row over its class's objects, in table order) cut into `parts`
// consecutive runs of about equal work on this dataset, a row over a large class shared by
// several runs: the findings of run `part`. The runs' findings joined in turn are run_module's.
Violations run_module_part(SimpleModule module, const pelmost::CimDataset& dataset, std::size_t part,
                           std::size_t parts);

// Runs the one check at position index (0-based) of the module's table.
Violations run_check(SimpleModule module, std::size_t index, const pelmost::CimDataset& dataset);

// True when the row's target class, property, path steps and expected classes were all found
// in the compiled schema with fitting field kinds. A row that does not resolve finds nothing.
bool check_resolves(SimpleModule module, std::size_t index);

// A file that declares several profiles is judged as their union: of the findings of the value-type
// checks of the module of `code` on the file's dataset, drops those whose reference names an
// object of a class that a value-type check of another declared profile's module, on the same
// class and property, accepts. A file that declares one profile keeps every finding.
void drop_values_declared_profiles_accept(std::string_view code, std::span<const std::string> declared,
                                          const pelmost::CimDataset& dataset, Violations& findings);

// The message and description texts of a kind, as findings carry them.
std::string_view kind_message(CheckKind kind);
std::string_view kind_description(CheckKind kind);

}  // namespace dravelin::simple
