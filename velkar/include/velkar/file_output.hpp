#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

// Creates dir and every missing parent (permission bits 0777 before the file-creation mask).
// An existing directory is fine; an empty text stands for the current directory and creates
// nothing. Returns the failure's text, or nothing on success.
std::optional<std::string> create_directories(const std::string& dir);

// Writes data to path through a temporary file in the same directory (0666 before the
// file-creation mask), flushed and then renamed over path: on failure the previous file is
// left as it was, and a symbolic link or FIFO at path is replaced, never followed or opened.
// A replaced regular file keeps its permission bits. Returns the failure's text, or nothing.
std::optional<std::string> write_whole_file(const std::string& path, std::string_view data);
// The same for a text given as consecutive parts, written with few system calls.
std::optional<std::string> write_whole_file(const std::string& path, std::span<const std::string> parts);
std::optional<std::string> write_whole_file(const std::string& path, std::span<const std::string_view> parts);

// Makes documents 0 to count - 1 with make(i, sink), which hands the document's parts to sink in
// order (from any thread, one call at a time) and returns a failure's text, or nothing, and
// writes each to path_of(i) as write_whole_file does, in order. The parts are written to the
// file as they come, on another thread, and a third flushes the written files to the disk and
// renames them, in order, so the disk catches up with several files while at most two
// documents are held. Stops at the first failure in document order, of making or of writing,
// and returns its text: every file before it is written, none after it.
using PartSink = std::function<void(std::string&& part)>;
std::optional<std::string> write_documents(
    std::size_t count, const std::function<std::string(std::size_t)>& path_of,
    const std::function<std::optional<std::string>(std::size_t, const PartSink&)>& make);

// dir joined with a file name: the name alone for an empty dir, else one "/" between them.
std::string join_path(std::string_view dir, std::string_view file_name);

// Why a profile text cannot be used to name "<profile>.xml" inside the output directory (a
// path separator, a NUL, or "." / ".."), or nothing when it can.
std::optional<std::string> profile_file_name_problem(std::string_view profile);

}  // namespace velkar
