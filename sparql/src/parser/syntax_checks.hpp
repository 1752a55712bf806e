#pragma once

#include <functional>
#include <set>
#include <string>

#include "sparql/query.hpp"

namespace sparql {

// Variables a group pattern binds (in scope after it), blank-node variables included.
void in_scope_variables(const GroupPattern& group, std::set<std::string>& out);

// Checks the rules the grammar alone cannot express: scope of BIND and SELECT expressions, grouped
// variables in aggregate queries. Calls `fail` with a message on the first violation.
void check_query(const Query& query, const std::function<void(const std::string&)>& fail);

}  // namespace sparql
