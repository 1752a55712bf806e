#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkar {

// The system's description of an error code followed by " (os error N)".
std::string os_error_text(int code);

// Creates dir and every missing parent (permission bits 0777 before the file-creation mask).
// An existing directory is fine; an empty text stands for the current directory and creates
// nothing. Returns the failure's text, or nothing on success.
std::optional<std::string> create_directories(const std::string& dir);

// Writes data to path through a temporary file in the same directory (0666 before the
// file-creation mask), flushed and then renamed over path: on failure the previous file is
// left as it was, and a symbolic link or FIFO at path is replaced, never followed or opened.
// A replaced regular file keeps its permission bits. Returns the failure's text, or nothing.
std::optional<std::string> write_whole_file(const std::string& path, std::string_view data);

// dir joined with a file name: the name alone for an empty dir, else one "/" between them.
std::string join_path(std::string_view dir, std::string_view file_name);

// Why a profile text cannot be used to name "<profile>.xml" inside the output directory (a
// path separator, a NUL, or "." / ".."), or nothing when it can.
std::optional<std::string> profile_file_name_problem(std::string_view profile);

}  // namespace velkar
