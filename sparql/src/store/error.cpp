/*
 * Puts the position before the message, as in "3:14: message", and stores both numbers.
 */
#include "sparql/error.hpp"

namespace sparql {

ParseError::ParseError(std::size_t line, std::size_t column, const std::string& message)
    : Error(std::to_string(line) + ":" + std::to_string(column) + ": " + message), line_(line), column_(column) {}

}  // namespace sparql
