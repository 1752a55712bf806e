/*
 * Decides whether two query results are equivalent and describes the first kind of difference
 * found. compare_results handles booleans directly; for solutions and graphs it turns both tables
 * into rows of optional terms through cells_of, with the same column order on both sides, and lets
 * Matcher look for a one-to-one pairing of rows under a consistent renaming of blank nodes. Row
 * order is checked only afterwards, and only on the requested variables. describe_table is
 * independent of this and renders a table as text.
 */
#include "result_compare.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace conformance {
namespace {

using sparql::Term;
using Cells = std::vector<std::optional<Term>>;

// Other datatypes, including ones derived from integer such as xsd:int, are compared by exact term
// equality only.
bool numeric_type(const std::string& dt) {
    static const std::set<std::string> types = {
        "http://www.w3.org/2001/XMLSchema#decimal", "http://www.w3.org/2001/XMLSchema#double",
        "http://www.w3.org/2001/XMLSchema#float", "http://www.w3.org/2001/XMLSchema#integer"};
    return types.count(dt) != 0;
}

// Terms equal, or numbers of one datatype with the same value written differently.
bool same_term(const Term& a, const Term& b) {
    if (a == b) {
        return true;
    }
    // Integers "01" and "1" match, but integer "1" and decimal "1.0" do not, because the datatypes
    // must agree first.
    if (a.is_literal() && b.is_literal() && a.datatype() == b.datatype() && numeric_type(a.datatype())) {
        char* ea = nullptr;
        char* eb = nullptr;
        const long double x = std::strtold(a.value().c_str(), &ea);
        const long double y = std::strtold(b.value().c_str(), &eb);
        // Both texts must be consumed to the end, so "1x" does not pass as 1. NaN never equals
        // itself here; two identical NaN literals already matched through a == b.
        return *ea == '\0' && *eb == '\0' && x == y;
    }
    return false;
}

// Backtracking search that assigns each expected row its own actual row. It keeps references to
// both tables, so they must outlive it, and run() is meant for one call per object because the
// candidate lists and step count are not reset.
class Matcher {
public:
    Matcher(const std::vector<Cells>& e, const std::vector<Cells>& a) : e_(e), a_(a), used_(a.size(), false) {}

    bool run() {
        if (e_.size() != a_.size()) {
            return false;
        }
        // Collect, for each expected row, the actual rows it could match when blank labels are
        // ignored. A row with no candidate settles the answer without any search.
        candidates_.resize(e_.size());
        for (std::size_t i = 0; i < e_.size(); ++i) {
            for (std::size_t j = 0; j < a_.size(); ++j) {
                if (loosely_equal(e_[i], a_[j])) {
                    candidates_[i].push_back(j);
                }
            }
            if (candidates_[i].empty()) {
                return false;
            }
        }
        order_.resize(e_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) {
            order_[i] = i;
        }
        // Rows with the fewest candidates go first, so forced choices fix blank node pairs early
        // and wrong branches fail near the root.
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t x, std::size_t y) { return candidates_[x].size() < candidates_[y].size(); });
        return search(0);
    }

private:
    // Necessary condition for a match: unbound pairs only with unbound, blank only with blank, and
    // other terms by same_term. Blank labels are left to search(). Both rows must have the same
    // width, since y is indexed by the size of x.
    static bool loosely_equal(const Cells& x, const Cells& y) {
        for (std::size_t k = 0; k < x.size(); ++k) {
            if (x[k].has_value() != y[k].has_value()) {
                return false;
            }
            if (!x[k]) {
                continue;
            }
            if (x[k]->is_blank() != y[k]->is_blank()) {
                return false;
            }
            if (!x[k]->is_blank() && !same_term(*x[k], *y[k])) {
                return false;
            }
        }
        return true;
    }

    bool search(std::size_t depth) {
        // Bounds the exponential worst case. Past the limit each further call also fails at once,
        // so the whole search unwinds and run() reports no match.
        if (++steps_ > 2'000'000) {
            return false;
        }
        if (depth == order_.size()) {
            return true;
        }
        const std::size_t i = order_[depth];
        for (std::size_t j : candidates_[i]) {
            if (used_[j]) {
                continue;
            }
            std::vector<std::string> added;
            bool ok = true;
            for (std::size_t k = 0; k < e_[i].size() && ok; ++k) {
                if (!e_[i][k] || !e_[i][k]->is_blank()) {
                    continue;
                }
                const std::string& x = e_[i][k]->value();
                const std::string& y = a_[j][k]->value();
                auto fx = forward_.find(x);
                auto by = backward_.find(y);
                // The pairing must be one-to-one, hence two maps. Expected (_:a, _:a) against
                // (_:x, _:y) fails because a already maps to x; expected (_:a, _:b) against (_:x,
                // _:x) fails because x is already taken by a.
                if (fx == forward_.end() && by == backward_.end()) {
                    forward_[x] = y;
                    backward_[y] = x;
                    added.push_back(x);
                } else if (fx == forward_.end() || fx->second != y) {
                    ok = false;
                }
            }
            if (ok) {
                used_[j] = true;
                if (search(depth + 1)) {
                    return true;
                }
                used_[j] = false;
            }
            // Undo only the pairs this candidate introduced, whether it conflicted halfway or
            // failed deeper down. The backward entry goes first because its key is read from
            // forward_.
            for (const std::string& x : added) {
                backward_.erase(forward_[x]);
                forward_.erase(x);
            }
        }
        return false;
    }

    const std::vector<Cells>& e_;
    const std::vector<Cells>& a_;
    std::vector<bool> used_;
    std::vector<std::vector<std::size_t>> candidates_;
    std::vector<std::size_t> order_;
    std::map<std::string, std::string> forward_;
    std::map<std::string, std::string> backward_;
    std::size_t steps_ = 0;
};

std::vector<Cells> cells_of(const ResultTable& t, const std::vector<std::string>& vars) {
    std::vector<Cells> out;
    if (t.kind == ResultTable::Kind::Graph) {
        std::set<std::string> seen;
        for (const auto& tr : t.triples) {
            // A graph is a set of triples, so repeats are dropped by their combined text. Solution
            // rows below keep their duplicates, since they form a bag.
            if (seen.insert(tr.subject.to_string() + tr.predicate.to_string() + tr.object.to_string()).second) {
                out.push_back({tr.subject, tr.predicate, tr.object});
            }
        }
        return out;
    }
    for (const auto& row : t.rows) {
        Cells c;
        for (const auto& v : vars) {
            auto it = row.find(v);
            // A variable missing from the row becomes an empty cell, which stands for unbound.
            c.push_back(it == row.end() ? std::nullopt : std::optional<Term>(it->second));
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

std::string describe_table(const ResultTable& t) {
    std::string out;
    if (t.kind == ResultTable::Kind::Boolean) {
        return t.boolean ? "true" : "false";
    }
    if (t.kind == ResultTable::Kind::Graph) {
        for (const auto& tr : t.triples) {
            out += "    " + tr.subject.to_string() + " " + tr.predicate.to_string() + " " + tr.object.to_string() +
                   "\n";
        }
        return out;
    }
    std::size_t n = 0;
    for (const auto& r : t.rows) {
        // Prints at most 40 rows, then one "..." line.
        if (++n > 40) {
            out += "    ...\n";
            break;
        }
        out += "   ";
        for (const auto& [k, v] : r) {
            out += " ?" + k + "=" + v.to_string();
        }
        out += "\n";
    }
    return out;
}

std::optional<std::string> compare_results(const ResultTable& expected, const ResultTable& actual,
                                           const std::vector<std::string>& order_vars) {
    if (expected.kind != actual.kind) {
        return std::string("result kinds differ");
    }
    if (expected.kind == ResultTable::Kind::Boolean) {
        if (expected.boolean != actual.boolean) {
            return std::string("expected ") + (expected.boolean ? "true" : "false");
        }
        return std::nullopt;
    }
    std::vector<std::string> vars;
    if (expected.kind == ResultTable::Kind::Solutions) {
        // Take the union of the expected header and the variables bound on either side, so an
        // extra binding in the actual rows shows up as a difference. The set also sorts the names,
        // giving both tables identical columns. Graphs leave vars empty and always use three
        // cells.
        std::set<std::string> all(expected.variables.begin(), expected.variables.end());
        for (const auto& r : expected.rows) {
            for (const auto& [k, v] : r) {
                all.insert(k);
            }
        }
        for (const auto& r : actual.rows) {
            for (const auto& [k, v] : r) {
                all.insert(k);
            }
        }
        vars.assign(all.begin(), all.end());
    }
    const auto e = cells_of(expected, vars);
    const auto a = cells_of(actual, vars);
    if (e.size() != a.size()) {
        return "expected " + std::to_string(e.size()) + " rows, got " + std::to_string(a.size());
    }
    Matcher m(e, a);
    if (!m.run()) {
        return std::string("rows differ");
    }
    // The row counts are known to be equal by now, so actual.rows[i] is in range. Only the
    // ordering variables are compared, which lets rows that tie on them appear in any order. An
    // expected blank node only requires some binding in the actual row, because its label carries
    // no meaning.
    if (!order_vars.empty() && expected.ordered) {
        for (std::size_t i = 0; i < expected.rows.size(); ++i) {
            for (const auto& v : order_vars) {
                auto x = expected.rows[i].find(v);
                auto y = actual.rows[i].find(v);
                const bool hx = x != expected.rows[i].end();
                const bool hy = y != actual.rows[i].end();
                if (hx != hy || (hx && !x->second.is_blank() && !same_term(x->second, y->second))) {
                    return "order differs at row " + std::to_string(i + 1) + " on ?" + v;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace conformance
