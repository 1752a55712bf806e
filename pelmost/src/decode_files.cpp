#include "pelmost/decode_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "format_text.hpp"
#include "morvane/stop.hpp"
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

}  // namespace

DecodePanic::DecodePanic() : std::runtime_error(std::string(error_texts::DECODE_THREAD_PANICKED)) {}

ThreadSpawnError::ThreadSpawnError() : std::runtime_error(std::string(error_texts::THREAD_SPAWN_FAILED)) {}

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
    if (!text) {
        DecodeError error = std::move(text).error();
        error.set_path(path);
        return error;
    }
    DecodeResult result = decode_model_text(*text);
    if (result) return result;
    DecodeError error = std::move(result).error();
    error.set_path(path);
    return error;
}

namespace {

// Decodes paths[i] for every i on a bounded pool of worker threads and hands each outcome to
// take(i, outcome) on the calling thread in path order, as soon as it and every earlier one are
// there. take returns false to stop: no further file is started. A worker never lets an
// exception escape: what it caught is rethrown on the calling thread (after every worker has
// been joined), so an allocation failure stays an allocation failure. Throws ThreadSpawnError
// when the system refuses a worker.
template <class Take>
void decode_in_order(const std::vector<std::string>& paths, Take&& take) {
    struct Slot {
        std::optional<DecodeResult> outcome;
        std::exception_ptr failure;
        bool ready = false;
    };
    const std::size_t count = paths.size();
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    // Files decoded ahead of the one the caller waits for are held in memory: at most this many.
    const std::size_t window = 2 * threads;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots(count);
    std::size_t next_claim = 0;
    std::size_t next_take = 0;
    bool stop = false;

    auto work = [&]() noexcept {
        while (true) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next_claim >= count || next_claim < next_take + window; });
                if (stop || next_claim >= count) return;
                index = next_claim++;
            }
            Slot done;
            try {
                done.outcome.emplace(decode_file(paths[index]));
            } catch (...) {
                done.outcome.reset();
                done.failure = std::current_exception();
            }
            done.ready = true;
            {
                std::lock_guard lock(mutex);
                slots[index] = std::move(done);
            }
            changed.notify_all();
        }
    };

    // Joins every started worker on every path out of this function, unwinding included.
    struct Workers {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        std::vector<std::thread> threads;
        ~Workers() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } workers{mutex, changed, stop, {}};

    workers.threads.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            workers.threads.emplace_back(work);
        } catch (const std::system_error&) {
            throw ThreadSpawnError();
        }
    }

    for (std::size_t index = 0; index < count; ++index) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slots[index].ready; });
            slot = std::move(slots[index]);
            next_take = index + 1;
        }
        changed.notify_all();
        if (slot.failure) std::rethrow_exception(slot.failure);
        if (!take(index, std::move(*slot.outcome))) return;
    }
}

}  // namespace

namespace {

// Below this many bytes in all, starting worker threads costs more than decoding on the calling
// thread saves (about 1 MB of files decodes in a few milliseconds).
constexpr std::uintmax_t PARALLEL_FROM_BYTES = std::uintmax_t{2} << 20;

// The sizes of the files that exist and are regular, added up (the rest fail when decoded).
std::uintmax_t total_size(const std::vector<std::string>& paths) {
    std::uintmax_t total = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<std::uintmax_t>(info.st_size);
        if (total >= PARALLEL_FROM_BYTES) break;
    }
    return total;
}

}  // namespace

DecodeResult decode_files(const std::vector<std::string>& paths) {
    CimDataset result;
    if (paths.size() <= 1 || total_size(paths) < PARALLEL_FROM_BYTES) {
        // Small inputs: one file after another on this thread, stopping at the first error.
        for (const std::string& path : paths) {
            DecodeResult one = decode_file(path);
            if (!one) return std::move(one).error();
            result.merge(std::move(*one));
        }
        return result;
    }
    std::optional<DecodeError> failure;
    // Merged in path order, whatever order the files finish decoding in.
    decode_in_order(paths, [&](std::size_t, DecodeResult one) {
        if (!one) {
            failure.emplace(std::move(one).error());
            return false;
        }
        // A caller that no longer wants the result (Ctrl-C, process exit) skips the merges left.
        if (morvane::stop_requested()) {
            failure.emplace("decoding stopped");
            return false;
        }
        result.merge_deferred(std::move(*one));
        return true;
    });
    if (failure) return std::move(*failure);
    // The objects that several files describe get their element once, built on every core.
    result.rebuild_pending(std::max(1u, std::thread::hardware_concurrency()));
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
    std::vector<CimDataset> out;
    out.reserve(paths.size());
    std::optional<DecodeError> failure;
    decode_in_order(paths, [&](std::size_t, DecodeResult one) {
        if (!one) {
            failure.emplace(std::move(one).error());
            return false;
        }
        out.push_back(std::move(*one));
        return true;
    });
    if (failure) return std::move(*failure);
    return out;
}

}  // namespace pelmost
