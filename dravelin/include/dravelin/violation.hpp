#pragma once

#include <string>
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

}  // namespace dravelin
