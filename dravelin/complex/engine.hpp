#pragma once

// The one engine that runs complex-check rows: a module's driver is run_checks over its rows.

#include <span>
#include <string_view>

#include "complex/check_row.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::complex {

// Runs the rows in order and appends each row's findings, in the order of its target class in
// class lists. Never fails: rows whose classes or attributes the schema does not know find nothing.
Violations run_checks(std::span<const CheckRow> rows, const pelmost::CimDataset& ds);

// The row of the generated check with this function name, or null.
const CheckRow* find_check(std::string_view name);

// True when every class and attribute that the row names is known to the schema with the kind
// its test reads.
bool row_resolves(const CheckRow& row);

}  // namespace dravelin::complex
