#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvine/document_sink.hpp"

namespace velkar {

// Why writing failed: the cause's own text (for a file error the system's, "... (os error N)")
// and, apart from it, where it happened (the file or directory, and for a failure in the final
// renames which files were replaced), for a note beside the text; empty for a document that
// could not be made.
struct WriteFailure {
    std::string message;
    std::string where;

    bool operator==(const WriteFailure&) const = default;
};

// Creates dir and every missing parent (permission bits 0777 before the file-creation mask).
// An existing directory is fine; an empty text stands for the current directory and creates
// nothing. Returns the failure, naming the directory that could not be made, or nothing. With
// made, the directories it created are added to it, each after its parent.
std::optional<WriteFailure> create_directories(const std::string& dir, std::vector<std::string>* made = nullptr);
// Removes the directories create_directories made, the last made first, while they are empty:
// for a call that refuses after it created them.
void remove_directories(std::span<const std::string> made);

// The directories a call creates (create_directories' made), removed as remove_directories
// removes them when the guard ends, unless the call kept them: a write that fails in any way (a
// failure returned, a stop, running out of memory) leaves none of the directories it made.
class MadeDirectories {
public:
    MadeDirectories() = default;
    MadeDirectories(const MadeDirectories&) = delete;
    MadeDirectories& operator=(const MadeDirectories&) = delete;
    ~MadeDirectories() {
        if (!kept_) remove_directories(paths);
    }

    // The call succeeded: its directories stay.
    void keep() { kept_ = true; }

    std::vector<std::string> paths;

private:
    bool kept_ = false;
};

// Writes data to path through a temporary file in the same directory (0666 before the
// file-creation mask), flushed and then renamed over path: on failure the previous file is
// left as it was, and a symbolic link or FIFO at path is replaced, never followed or opened
// (a directory at path is refused). A replaced regular file keeps its permission bits.
// Returns the failure, naming path, or nothing.
std::optional<WriteFailure> write_whole_file(const std::string& path, std::string_view data);
// The same for a text given as consecutive parts, written with few system calls.
std::optional<WriteFailure> write_whole_file(const std::string& path, std::span<const std::string> parts);
std::optional<WriteFailure> write_whole_file(const std::string& path, std::span<const std::string_view> data);

// Writes documents 0 to count - 1, which render(sink) renders side by side and hands to sink
// (sorvine::DocumentSink: each document's parts in order, several documents at once, from the
// threads that render); render returns the first document in order that could not be made and
// why, or nothing. Each document goes to path_of(i) as write_whole_file does: its parts are
// written to a temporary file as they come, on the thread that hands them over, and once every
// document is made and written the files are flushed to the disk side by side. Only when every file is on the
// disk are they renamed over their paths, in order. A document that fails (not made, or its
// file not written) stops every later one, and the earlier ones are finished; the first failure
// in document order is returned (of a document that could not be made and whose file failed, the
// first): then no file is replaced and no temporary file is left. A
// failure of the renames themselves (rare: the files are all written) leaves the files before
// it replaced, and says so.
using RenderDocuments = std::function<std::optional<std::pair<std::size_t, std::string>>(sorvine::DocumentSink& sink)>;
std::optional<WriteFailure> write_documents(std::size_t count, const std::function<std::string(std::size_t)>& path_of,
                                            const RenderDocuments& render);

// dir joined with a file name: the name alone for an empty dir, else one "/" between them.
std::string join_path(std::string_view dir, std::string_view file_name);

// Why a profile text cannot be used to name "<profile>.xml" inside the output directory (a
// path separator, a NUL, or "." / ".."), or nothing when it can.
std::optional<std::string> profile_file_name_problem(std::string_view profile);

}  // namespace velkar
