#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sparql/query.hpp"

namespace sparql {

// Parses SPARQL 1.1 query texts. Update requests are rejected. Prefixes may be bound before parsing;
// binding a prefix again replaces the earlier namespace. Relative IRIs resolve against the
// query's BASE; without one they are kept as written.
class Parser {
public:
    // Deepest nesting of groups, brackets and parentheses a query may have.
    static constexpr std::size_t kMaxDepth = 256;

    void bind_prefix(std::string prefix, std::string iri);

    // Throws ParseError with the position of the fault.
    std::unique_ptr<Query> parse(std::string_view text) const;

private:
    std::vector<std::pair<std::string, std::string>> prefixes_;
};

}  // namespace sparql
