#pragma once

#include <string>
#include <vector>

namespace dravelin {

// The run configuration of one validation call.
struct Config {
    std::vector<std::string> profiles;  // admitted profile short names; empty admits every profile
    std::vector<std::string> silence;   // rule identifiers whose findings are dropped
    bool solved = false;
    bool not_solved = false;
    bool common = false;
    bool quality = false;
};

}  // namespace dravelin
