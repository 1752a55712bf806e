#pragma once

// The one engine that runs complex-check rows: a module's driver is run_checks over its rows.

#include <memory>
#include <span>
#include <string_view>

#include "complex/check_row.hpp"
#include "dravelin/violation.hpp"
#include "pelmost/cim_dataset.hpp"

namespace dravelin::complex {

// Runs the rows in order and appends each row's findings, in the order of its target class in
// class lists. Never fails: rows whose classes or attributes the schema does not know find nothing.
Violations run_checks(std::span<const CheckRow> rows, const pelmost::CimDataset& ds);

// The maps of referring objects that the count rows of several runs over one dataset read, such
// as the consecutive runs one module's rows are cut into so that they run at once: each map is
// built once, by the first run that needs it, while the others that need it wait for it. A
// SharedCounts serves the dataset of its first run alone; a run over another dataset throws
// std::logic_error.
class SharedCounts {
public:
    SharedCounts();
    ~SharedCounts();
    SharedCounts(const SharedCounts&) = delete;
    SharedCounts& operator=(const SharedCounts&) = delete;

private:
    friend Violations run_checks(std::span<const CheckRow> rows, const pelmost::CimDataset& ds, SharedCounts& shared);
    struct Maps;
    std::unique_ptr<Maps> maps_;
};

// run_checks with the count maps of `shared`: the same findings, the maps built once for every
// run given `shared`. Runs given one SharedCounts may run at once on several threads.
Violations run_checks(std::span<const CheckRow> rows, const pelmost::CimDataset& ds, SharedCounts& shared);

// The row of the generated check with this function name, or null.
const CheckRow* find_check(std::string_view name);

// True when every class and attribute that the row names is known to the schema with the kind
// its test reads.
bool row_resolves(const CheckRow& row);

}  // namespace dravelin::complex
