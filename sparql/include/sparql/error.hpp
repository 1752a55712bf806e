#pragma once

#include <stdexcept>
#include <string>

namespace sparql {

// Every failure of the engine is one of these; the message is complete and meant for users.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The query text is not a SPARQL 1.1 query; the message starts with "line:column: ".
class ParseError : public Error {
public:
    ParseError(std::size_t line, std::size_t column, const std::string& message);
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

// The query failed while it was prepared or evaluated.
class EvaluationError : public Error {
public:
    using Error::Error;
};

// The store rejected data while loading or committing.
class StoreError : public Error {
public:
    using Error::Error;
};

}  // namespace sparql
