#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravelin {

// One finding of a check or rule: eight owned texts.
struct Violation {
    std::string object_id;
    std::string rule_id;
    std::string class_;
    std::string property;
    std::string message;
    std::string severity;  // "sh:Violation", "sh:Warning" or "sh:Info"
    std::string name;
    std::string description;

    friend bool operator==(const Violation&, const Violation&) = default;
};

using Violations = std::vector<Violation>;

// The severity texts a finding carries.
inline constexpr std::string_view kViolation = "sh:Violation";
inline constexpr std::string_view kWarning = "sh:Warning";
inline constexpr std::string_view kInfo = "sh:Info";

// Moves `findings` to the end of `result` (takes the whole list over when `result` is empty).
inline void append_findings(Violations& result, Violations&& findings) {
    if (result.empty()) {
        result = std::move(findings);
        return;
    }
    result.insert(result.end(), std::make_move_iterator(findings.begin()), std::make_move_iterator(findings.end()));
}

}  // namespace dravelin
