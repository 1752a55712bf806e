#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dravelin {

// The run configuration of one validation call.
struct Config {
    std::vector<std::string> profiles;  // admitted profile short names; empty admits every profile
    std::vector<std::string> silence;   // rule identifiers whose findings are dropped
    // BaseVoltage mRIDs a boundary file may use; when present, the boundary base-voltage rule
    // runs on EQBD files. No entry point sets it yet.
    std::optional<std::set<std::string>> known_base_voltages;
    bool solved = false;
    bool not_solved = false;
    bool common = false;
    bool quality = false;
};

}  // namespace dravelin
