#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
// " (os error N)", with "not a regular file" for a FIFO, socket or device, or with the first
// encoding_error of its bytes, its offset, line and column known.
TextResult read_utf8_file(const std::string& path);

// Where bytes stop being well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): the offset of the first byte of the first ill-formed sequence, npos when they are
// UTF-8; and the offset of the first byte that is not ASCII, npos for none.
struct Utf8Check {
    std::size_t invalid_at = std::string_view::npos;
    std::size_t first_non_ascii = std::string_view::npos;
};
Utf8Check check_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Why the bytes of a file are not read as UTF-8 text, at its offset, or nothing: the file is
// UTF-16 or UTF-32 (with or without a byte-order mark); its XML declaration names UTF-16 or
// UTF-32 though its bytes are 8-bit; it declares another encoding (Latin-1, say) and holds a byte
// that is not ASCII (where ASCII text reads the same, it is read); or it is not well-formed UTF-8.
std::optional<DecodeError> encoding_error(std::string_view bytes);
// The part of encoding_error that the first bytes of a file tell: an error for a UTF-16 or
// UTF-32 file or a declaration naming one, nothing otherwise, declares_other then set when the
// declaration names an encoding other than UTF-8 (a byte that is not ASCII anywhere is then the
// error). more is set when head ends inside the declaration: more of the file tells more.
std::optional<DecodeError> head_encoding_error(std::string_view head, bool& declares_other, bool& more);

// One model file into a new dataset. The file must hold an RDF root element (an empty file or
// plain text is an error). An error names the path, and the line and column when known. A file
// of a few megabytes or more is decoded in parts on up to `threads` threads (0: the current
// call's budget), the calling one and the executor's workers. The result is the same however it
// was decoded (see PartedDecode).
//
// Every decode here ends with runtime::Stopped when the current call is asked to stop (Ctrl-C):
// what it built is then freed off the calling thread.
DecodeResult decode_file(const std::string& path, std::size_t threads = 0);
// decode_str for a text held in memory: one of a few megabytes or more is decoded in parts on up
// to `threads` threads (0: the current call's budget), the calling one included, with the same
// result.
DecodeResult decode_str_on_threads(std::string_view text, std::size_t threads = 0);
// Several files merged into one dataset, in path order, as CimDataset::merge merges them one
// after another (a file's descriptions of no class joining the objects other files type). Two or more files of 2 MiB or
// more in all are decoded on up to `threads` threads (0: the current call's budget) that read the files and decode the
// parts of the large ones, earlier files first, while the calling thread merges the files decoded so far through a
// DatasetBuilder of the same budget (the files after the one it waits for start while they hold
// at most a tenth of the set's bytes, so that few wait decoded in memory); smaller sets one
// after another on this thread. The first error in path order is returned and no further file
// is started.
DecodeResult decode_files(const std::vector<std::string>& paths, std::size_t threads = 0);
// One dataset per path, in path order, decoded the same way when there are two or more, each
// holding what its file describes only without a class (CimDataset::hold_unclassed), for the
// merge of the set that joins it to the objects other files type. The
// error of the first failing file in path order is returned. An exception of a part on another
// thread (such as an allocation failure) is rethrown on the calling thread once every part begun
// has ended. When the executor has no worker (the system refuses threads), the calling thread
// decodes every file (decode_files as well), with the same results.
DatasetsResult decode_files_parallel_separate(const std::vector<std::string>& paths, std::size_t threads = 0);
// The objects a set of all_bytes of files is likely to hold when its first file, of first_bytes,
// holds first_objects: as many per byte (at most one per PartedDecode::kFewestBytesPerObject
// bytes), and never fewer than the first file holds. For room in the table the set merges into.
std::size_t objects_expected_in_set(std::size_t first_objects, std::uintmax_t first_bytes, std::uintmax_t all_bytes);
// The files decoded as decode_files decodes them (each dataset holding what its file describes
// only without a class, as above), each dataset handed to take(i, dataset) on the
// calling thread in path order instead of being merged, as soon as it and every earlier one are
// decoded; meanwhile the files after it go on decoding, those after the one taken holding at most
// a tenth of the set's bytes or 96 MiB, whichever is more. Returns the error of the first failing
// file in path order (no further file is then taken), nothing when every file was taken. What
// take throws passes on, once every part begun has ended.
std::optional<DecodeError> decode_files_in_turn(const std::vector<std::string>& paths,
                                                const std::function<void(std::size_t, CimDataset&&)>& take,
                                                std::size_t threads = 0);

}  // namespace pelmost
