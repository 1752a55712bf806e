#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sparql/error.hpp"
#include "sparql/term.hpp"

namespace sparql {

// One solution: a term or nothing for each projected variable, in projection order.
using Solution = std::vector<std::optional<Term>>;

struct Triple {
    Term subject;
    Term predicate;
    Term object;
    friend bool operator==(const Triple&, const Triple&) = default;
};

enum class ResultKind : std::uint8_t { Boolean, Solutions, Triples };

// Source of solutions or triples. `next` returns false at the end and throws EvaluationError when
// evaluation fails.
class SolutionSource {
public:
    virtual ~SolutionSource() = default;
    virtual bool next(Solution& out) = 0;
};
class TripleSource {
public:
    virtual ~TripleSource() = default;
    virtual bool next(Triple& out) = 0;
};

// What a query gives: a boolean (ASK), solutions (SELECT) or triples (CONSTRUCT, DESCRIBE).
class QueryResult {
public:
    static QueryResult boolean(bool value);
    static QueryResult solutions(std::vector<std::string> variables, std::unique_ptr<SolutionSource> source);
    static QueryResult triples(std::unique_ptr<TripleSource> source);

    ResultKind kind() const { return kind_; }
    bool boolean_value() const { return boolean_; }
    const std::vector<std::string>& variables() const { return variables_; }

    // Draw the next solution or triple; false at the end. Throws EvaluationError.
    bool next(Solution& out);
    bool next(Triple& out);

private:
    ResultKind kind_ = ResultKind::Boolean;
    bool boolean_ = false;
    std::vector<std::string> variables_;
    std::unique_ptr<SolutionSource> solutions_;
    std::unique_ptr<TripleSource> triples_;
};

}  // namespace sparql
