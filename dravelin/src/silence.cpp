/*
 * Drops the findings whose rule id appears in a silence list, editing the caller's collection in
 * place and leaving the rest in their original order.
 */
#include <algorithm>
#include <unordered_set>

#include "dravelin/pipeline.hpp"
#include "morvane/seeded_hash.hpp"

namespace dravelin {

void apply_silence(Violations& findings, const std::vector<std::string>& silence) {
    if (silence.empty()) return;
    // The set holds views into the strings of silence, which must therefore outlive it.
    const std::unordered_set<std::string_view, morvane::SeededHash, std::equal_to<>> silenced(silence.begin(),
                                                                                              silence.end());
    auto kept = std::remove_if(findings.begin(), findings.end(),
                               [&](const Violation& v) { return silenced.contains(v.rule_id); });
    findings.erase(kept, findings.end());
}

}  // namespace dravelin
