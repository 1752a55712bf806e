/*
 * Feeds in solutions that need no lookup in the store: the seed as it is, or the rows of inline
 * data laid over the seed.
 */
#include "execution/evaluator.hpp"

namespace sparql {

// The seed itself, as the one solution of the empty pattern.
bool Evaluator::stream_unit(const Op& op, const Row& seed, TermId graph, Sink sink) {
    Row r = seed;
    return sink(r);
}

// The rows of inline data that agree with the seed.
bool Evaluator::stream_table(const Op& op, const Row& seed, TermId graph, Sink sink) {
    Rows rows = table(*op.values, seed);
    for (Row& r : rows) {
        tick();
        if (!sink(r)) {
            return false;
        }
    }
    return true;
}

Rows Evaluator::table(const Values& values, const Row& seed) {
    std::vector<int> slots;
    for (const std::string& v : values.vars) {
        slots.push_back(vars_.find(v));
    }
    Rows out;
    for (const auto& vrow : values.rows) {
        tick();
        Row r = seed;
        bool ok = true;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // A missing entry constrains nothing: the slot keeps what the seed gave it.
            if (!vrow[i]) {
                continue;
            }
            const TermId id = intern(*vrow[i]);
            TermId& cell = r[static_cast<std::size_t>(slots[i])];
            // With ?x seeded as 5, a data row giving 5 or no value for ?x is kept, and one giving
            // 7 is dropped whole.
            if (cell != kNoTerm && cell != id) {
                ok = false;
                break;
            }
            cell = id;
        }
        if (ok) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace sparql
