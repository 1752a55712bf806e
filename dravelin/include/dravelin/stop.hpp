#pragma once

// Ending a validation whose caller no longer wants the findings (Ctrl-C, process exit): the
// check throws, the worker that runs the part reports the failure, and the caller, which asked
// for the stop, discards the call's result.

#include <cstdint>
#include <stdexcept>

#include "morvane/stop.hpp"

namespace dravelin {

inline void stop_if_requested() {
    if (morvane::stop_requested()) throw std::runtime_error("validation stopped");
}

// The same check made once every 4096 steps, for walks over every object of a class, so that a
// long rule stops within milliseconds at the cost of one increment per object.
class StopCheck {
public:
    void tick() {
        if ((++steps_ & 0xFFFu) == 0) stop_if_requested();
    }

private:
    std::uint32_t steps_ = 0;
};

}  // namespace dravelin
