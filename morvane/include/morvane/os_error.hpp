#pragma once

#include <string>

namespace morvane {

// The system's description of an error code followed by " (os error N)", e.g. "No such file or
// directory (os error 2)": the one text every file error of the libraries carries.
std::string os_error_text(int code);

}  // namespace morvane
