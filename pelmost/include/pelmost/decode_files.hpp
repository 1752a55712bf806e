#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "morvane/expected.hpp"
#include "pelmost/cim_dataset.hpp"
#include "pelmost/decode_error.hpp"
#include "pelmost/rdf_reader.hpp"

namespace pelmost {

// Raised (never returned) when a decode worker ended abnormally; callers map it to their own
// fatal error. Its text is "decode thread panicked".
class DecodePanic : public std::runtime_error {
public:
    DecodePanic();
};

using TextResult = morvane::Expected<std::string, DecodeError>;
using DatasetsResult = morvane::Expected<std::vector<CimDataset>, DecodeError>;

// Reads a whole file as UTF-8 text. Fails with the system's description of the error and
// " (os error N)", with "not a regular file" for a FIFO, socket or device, or with "stream did
// not contain valid UTF-8".
TextResult read_utf8_file(const std::string& path);
// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// One file into a new dataset.
DecodeResult decode_file(const std::string& path);
// Several files, one after another on this thread, merged into one dataset; stops at the
// first error.
DecodeResult decode_files(const std::vector<std::string>& paths);
// One dataset per path, in path order, decoded on one worker thread per file when there are
// two or more. Every file is decoded; the error of the first failing file in path order is
// returned. Throws DecodePanic when a worker ended abnormally (all workers are joined first).
DatasetsResult decode_files_parallel_separate(const std::vector<std::string>& paths);

}  // namespace pelmost
