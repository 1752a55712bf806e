#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "algebra/algebra.hpp"

namespace sparql {

// Estimated number of matches of a triple pattern once the slots marked in `bound` are fixed.
using TripleEstimator = std::function<double(const BgpTriple&, const std::vector<bool>& bound)>;

// Orders the triples of a basic graph pattern greedily: at each step the cheapest remaining triple
// given the variables bound so far, so that each lookup uses the most selective index prefix.
std::vector<std::size_t> plan_bgp(const std::vector<BgpTriple>& triples, std::vector<bool> bound,
                                  const TripleEstimator& estimate);

}  // namespace sparql
