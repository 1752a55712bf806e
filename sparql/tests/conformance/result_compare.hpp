#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result_table.hpp"

namespace conformance {

// Nothing when `actual` matches `expected` (bag of solutions or set of triples, blank nodes matched up
// to renaming; when `order_vars` is non-empty, those variables must also agree row by row);
// otherwise a description of the difference.
std::optional<std::string> compare_results(const ResultTable& expected, const ResultTable& actual,
                                           const std::vector<std::string>& order_vars);

std::string describe_table(const ResultTable& table);

}  // namespace conformance
