#include "morvane/os_error.hpp"

#include <cstring>
#include <string>

namespace morvane {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, possibly not in buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    std::string out(description);
    out += " (os error ";
    out += std::to_string(code);
    out += ")";
    return out;
}

}  // namespace morvane
