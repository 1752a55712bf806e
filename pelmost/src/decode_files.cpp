#include "pelmost/decode_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "format_text.hpp"
#include "pelmost/error_texts.hpp"

namespace pelmost {
namespace {

DecodeError os_error(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, possibly not in buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return DecodeError(format_text(error_texts::OS_ERROR, {description, std::to_string(code)}));
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t READ_CHUNK = 65536;

// What a worker hands back: a dataset, an error text, or nothing when it ended abnormally.
using WorkerResult = std::variant<std::monostate, CimDataset, std::string>;

}  // namespace

DecodePanic::DecodePanic() : std::runtime_error(std::string(error_texts::DECODE_THREAD_PANICKED)) {}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

TextResult read_utf8_file(const std::string& path) {
    int fd;
    // Non-blocking, so that opening a FIFO nobody writes to returns at once and is refused below.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    FileHandle file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    // Only regular files have an end: a FIFO may block for ever and a device such as
    // /dev/zero never ends, so either would hang the caller or exhaust memory.
    if (!S_ISREG(info.st_mode)) return DecodeError(std::string(error_texts::NOT_A_REGULAR_FILE));
    std::string data;
    if (info.st_size > 0) {
        // Room for the whole file and the final read that finds its end, so it is never copied.
        data.reserve(static_cast<std::size_t>(info.st_size) + READ_CHUNK);
    }
    std::size_t used = 0;
    while (true) {
        if (data.size() - used < READ_CHUNK) data.resize(std::max(data.capacity(), used + READ_CHUNK));
        const ssize_t got = ::read(fd, data.data() + used, data.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(used);
    if (!is_valid_utf8(data)) return DecodeError(std::string(error_texts::INVALID_UTF8));
    return data;
}

DecodeResult decode_file(const std::string& path) {
    TextResult text = read_utf8_file(path);
    if (!text) return std::move(text).error();
    return decode_str(*text);
}

DecodeResult decode_files(const std::vector<std::string>& paths) {
    CimDataset result;
    for (const std::string& path : paths) {
        DecodeResult one = decode_file(path);
        if (!one) return std::move(one).error();
        result.merge(std::move(*one));
    }
    return result;
}

DatasetsResult decode_files_parallel_separate(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::vector<CimDataset>{};
    if (paths.size() == 1) {
        DecodeResult one = decode_file(paths[0]);
        if (!one) return std::move(one).error();
        std::vector<CimDataset> out;
        out.push_back(std::move(*one));
        return out;
    }

    std::vector<WorkerResult> results(paths.size());
    std::vector<std::thread> workers;
    workers.reserve(paths.size());
    bool start_failed = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            workers.emplace_back([&path = paths[i], &slot = results[i]]() noexcept {
                try {
                    DecodeResult one = decode_file(path);
                    if (one) {
                        slot.emplace<CimDataset>(std::move(*one));
                    } else {
                        slot.emplace<std::string>(one.error().message());
                    }
                } catch (...) {
                    slot.emplace<std::monostate>();
                }
            });
        } catch (...) {
            start_failed = true;
            break;
        }
    }
    // Every started worker is joined, whatever happened.
    for (std::thread& worker : workers) worker.join();
    if (start_failed) throw DecodePanic();

    for (const WorkerResult& result : results) {
        if (std::holds_alternative<std::monostate>(result)) throw DecodePanic();
    }
    for (WorkerResult& result : results) {
        if (auto* message = std::get_if<std::string>(&result)) return DecodeError(std::move(*message));
    }
    std::vector<CimDataset> out;
    out.reserve(results.size());
    for (WorkerResult& result : results) out.push_back(std::move(std::get<CimDataset>(result)));
    return out;
}

}  // namespace pelmost
