#include "velkar/file_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "morvane/os_error.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"

namespace velkar {
namespace {

constexpr mode_t kDirectoryMode = 0777;
constexpr mode_t kFileMode = 0666;

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one directory whose parent exists (noted in made when given); an existing directory
// counts as success.
int make_one_directory(const std::string& path, std::vector<std::string>* made) {
    if (::mkdir(path.c_str(), kDirectoryMode) == 0) {
        if (made != nullptr) made->push_back(path);
        return 0;
    }
    const int code = errno;
    if (is_directory(path)) return 0;
    return code;
}

// Where a file failed, for the note beside the system's text: nothing was replaced, since a
// file replaces its old one only once every file of the call is written.
std::string in_file_note(const std::string& path) { return "in file \"" + path + "\"; no file was replaced"; }

}  // namespace

std::optional<WriteFailure> create_directories(const std::string& dir, std::vector<std::string>* made) {
    if (dir.empty()) return std::nullopt;
    const auto failure = [](int code, const std::string& path) {
        return WriteFailure{morvane::os_error_text(code), "in directory \"" + path + "\""};
    };
    // Try the whole path first: the common case of an existing or one-level-new directory.
    int code = make_one_directory(dir, made);
    if (code == 0) return std::nullopt;
    if (code != ENOENT) return failure(code, dir);
    // Some parent is missing: create every prefix that ends before a separator, top down.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        if (dir[pos - 1] == '/') continue;  // "a//b": the prefix "a/" was handled already
        std::string prefix = dir.substr(0, pos);
        code = make_one_directory(prefix, made);
        if (code != 0) return failure(code, prefix);
    }
    code = make_one_directory(dir, made);
    if (code != 0) return failure(code, dir);
    return std::nullopt;
}

void remove_directories(std::span<const std::string> made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (::rmdir(it->c_str()) != 0) return;
    }
}

namespace {

// Writes all of the parts to fd, in order, up to IOV_MAX of them per call; the failure's errno,
// or 0.
int write_all(int fd, std::span<const std::string_view> parts) {
    std::vector<iovec> pending;
    std::size_t next = 0;   // the first part not yet handed to pending
    std::size_t first = 0;  // the first entry of pending not yet written whole
    for (;;) {
        if (first == pending.size()) {
            pending.clear();
            first = 0;
            while (next < parts.size() && pending.size() < IOV_MAX) {
                const std::string_view part = parts[next++];
                if (!part.empty()) pending.push_back(iovec{const_cast<char*>(part.data()), part.size()});
            }
            if (pending.empty()) return 0;
        }
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pending.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Drop what was written: whole entries, then the front of a partly written one.
        auto left = static_cast<std::size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
        if (left > 0) {
            pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
}

// A name for a temporary file beside path that no other writer picks at the same moment.
std::string temporary_name(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned long> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string out = path.substr(0, base);
    out += '.';
    out += path.substr(base);
    out += ".tmp-";
    out += std::to_string(static_cast<long>(::getpid()));
    out += '-';
    out += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    out += '-';
    out += std::to_string(static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          attempt);
    return out;
}

}  // namespace

std::optional<WriteFailure> write_whole_file(const std::string& path, std::string_view data) {
    return write_whole_file(path, std::span<const std::string_view>(&data, 1));
}

std::optional<WriteFailure> write_whole_file(const std::string& path, std::span<const std::string> parts) {
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    return write_whole_file(path, std::span<const std::string_view>(views));
}

namespace {

// A document's file can be written past the page cache, straight to the disk, where the file
// system allows it: the bytes then go in blocks of a multiple of any alignment such writes ask
// for (of the memory, the offset and the length), gathered in a buffer of the file's own. On a
// machine where each new page of the cache costs much to set up, and the writes to one file
// take its lock one after another, that is what keeps a large document's file from being the
// slowest step of a write. The last bytes of a file (less than an aligned block) and every byte
// of a file whose system refuses such writes go through the page cache as usual. The blocks of a
// large file grow with it: several documents are written at once, and the disk serves each
// file's writes in turn, so that the largest document, whose file is written last, would
// otherwise get no more of the disk than the smallest.
constexpr std::size_t kDirectAlign = 4096;
constexpr std::size_t kDirectBlock = std::size_t{1} << 20;
constexpr std::size_t kLargestBlock = std::size_t{8} << 20;
constexpr std::size_t kFirstStage = std::size_t{64} << 10;
// A file's block doubles once the file holds this many of them (a 40 MB document's blocks stay
// at 2 MiB, while those of a 200 MB one reach kLargestBlock).
constexpr std::size_t kBlocksBeforeGrowing = 32;

struct FreeBytes {
    void operator()(char* bytes) const noexcept { std::free(bytes); }
};

// Room for size bytes, aligned for writes past the page cache. A shortage of memory is the
// call's, as anywhere else, not the file's: std::bad_alloc.
std::unique_ptr<char, FreeBytes> aligned_bytes(std::size_t size) {
    void* bytes = nullptr;
    if (::posix_memalign(&bytes, kDirectAlign, size) != 0) throw std::bad_alloc();
    return std::unique_ptr<char, FreeBytes>(static_cast<char*>(bytes));
}

// Sets or clears O_DIRECT on fd; false when the file system refuses it.
bool set_direct(int fd, bool direct) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Writes all of data at offset at; a direct write the system refuses (EINVAL: an alignment it
// wants that this one lacks) is done again through the page cache, and the file stays so. The
// failure's errno, or 0.
int write_all_at(int fd, const char* data, std::size_t size, off_t at, bool& direct) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && direct && set_direct(fd, false)) {
                direct = false;
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return 0;
}

// A document written to its temporary file, not yet flushed to the disk nor renamed over its
// path. Removed unless replaced.
class StartedFile {
public:
    StartedFile() = default;
    StartedFile(StartedFile&&) = delete;
    StartedFile& operator=(StartedFile&&) = delete;
    StartedFile(const StartedFile&) = delete;
    StartedFile& operator=(const StartedFile&) = delete;
    ~StartedFile() { abandon(); }

    const std::string& path() const { return path_; }

    // Writes data to a new temporary file beside path, and asks the system to start writing it
    // to the disk without waiting for it.
    std::optional<WriteFailure> start(const std::string& path, std::span<const std::string_view> data) {
        if (auto failure = open(path)) return failure;
        if (auto failure = append(data)) return failure;
        written();
        return std::nullopt;
    }

    // Creates the temporary file beside path.
    std::optional<WriteFailure> open(const std::string& path) {
        abandon();
        path_ = path;
        // A directory at path could never be replaced by a file: found now, before any file of
        // the call is replaced, rather than when the files are renamed.
        struct stat target {};
        const bool exists = ::lstat(path.c_str(), &target) == 0;
        if (exists && S_ISDIR(target.st_mode)) return fail(EISDIR);
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            temporary_ = temporary_name(path, attempt);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
            if (fd_ >= 0) break;
            temporary_.clear();
            if ((errno != EEXIST && errno != EINTR) || attempt >= 100) return fail(errno);
        }
        // A file that is replaced keeps its permission bits.
        if (exists && S_ISREG(target.st_mode)) {
            if (::fchmod(fd_, target.st_mode & 07777) != 0) return fail(errno);
        }
        return std::nullopt;
    }

    // From now on, the file's bytes are gathered into aligned blocks and written past the page
    // cache, if its file system lets them (else nothing changes). Before anything is appended.
    void write_direct() { staged_ = direct_ = set_direct(fd_, true); }

    // Appends data to the open temporary file.
    std::optional<WriteFailure> append(std::span<const std::string_view> data) {
        if (!staged_) {
            if (const int code = write_all(fd_, data); code != 0) return fail(code);
            return std::nullopt;
        }
        for (std::string_view part : data) {
            while (!part.empty()) {
                if (stage_used_ == stage_size_) {
                    if (const int code = make_room(part.size()); code != 0) return fail(code);
                }
                const std::size_t n = std::min(part.size(), stage_size_ - stage_used_);
                std::memcpy(stage_.get() + stage_used_, part.data(), n);
                stage_used_ += n;
                part.remove_prefix(n);
            }
        }
        return std::nullopt;
    }

    // Overwrites bytes appended before, from byte `at` of the file on: in the stage where it
    // still holds them, else in the file (through the page cache: a few bytes of a block written
    // past it).
    std::optional<WriteFailure> amend(std::size_t at, std::string_view bytes) {
        const std::size_t staged_from = staged_ ? static_cast<std::size_t>(stage_at_) : at + bytes.size();
        if (at + bytes.size() > staged_from) {
            const std::size_t skip = std::max(at, staged_from) - at;
            std::memcpy(stage_.get() + (at + skip - staged_from), bytes.data() + skip, bytes.size() - skip);
            bytes = bytes.substr(0, skip);
        }
        if (bytes.empty()) return std::nullopt;
        bool through_cache = false;
        if (direct_ && !set_direct(fd_, false)) return fail(errno);
        const int code = write_all_at(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at), through_cache);
        if (direct_ && !set_direct(fd_, true)) direct_ = false;
        if (code != 0) return fail(code);
        return std::nullopt;
    }

    // Everything is written: the system may start putting it on the disk (only a hint; the
    // flush waits for whatever it has not done).
    void written() { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

    // Writes what the file has gathered and not yet written: its last bytes.
    std::optional<WriteFailure> finish() {
        if (const int code = write_staged(); code != 0) return fail(code);
        return std::nullopt;
    }

    // Flushes the file to the disk and closes it (after finish, if the file gathers its bytes).
    std::optional<WriteFailure> flush() {
        if (::fsync(fd_) != 0) return fail(errno);
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0 && errno != EINTR) return fail(errno);
        return std::nullopt;
    }

    // Renames the flushed file over its path in one step; the failure's errno (the file is then
    // removed), or 0.
    int replace() {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            const int code = errno;
            abandon();
            return code;
        }
        temporary_.clear();
        return 0;
    }

    // Removes the temporary file, if any.
    void abandon() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        stage_.reset();
        stage_size_ = stage_used_ = 0;
        stage_at_ = 0;
        staged_ = direct_ = false;
    }

private:
    // The stage is full: until the first block is written it grows (a small document never
    // takes a whole block of memory), then the full block goes to the file, and the next block
    // is twice as large once the file holds kBlocksBeforeGrowing of this one. The failure's
    // errno, or 0; std::bad_alloc when there is no memory for the stage.
    int make_room(std::size_t wanted) {
        if (stage_size_ < kDirectBlock && stage_at_ == 0) {
            std::size_t size = std::max(kFirstStage, stage_size_ * 2);
            while (size < kDirectBlock && size < stage_used_ + wanted) size *= 2;
            size = std::min(size, kDirectBlock);
            std::unique_ptr<char, FreeBytes> grown = aligned_bytes(size);
            if (stage_used_ > 0) std::memcpy(grown.get(), stage_.get(), stage_used_);
            stage_ = std::move(grown);
            stage_size_ = size;
            return 0;
        }
        const int code = write_all_at(fd_, stage_.get(), stage_used_, stage_at_, direct_);
        stage_at_ += static_cast<off_t>(stage_used_);
        stage_used_ = 0;
        if (code == 0 && stage_size_ < kLargestBlock &&
            static_cast<std::size_t>(stage_at_) >= kBlocksBeforeGrowing * stage_size_) {
            stage_.reset();
            stage_ = aligned_bytes(stage_size_ * 2);
            stage_size_ *= 2;
        }
        return code;
    }

    // Writes what the stage holds: its aligned blocks as the others, the rest through the page
    // cache. The failure's errno, or 0.
    int write_staged() {
        if (!staged_) return 0;
        const std::size_t aligned = stage_used_ / kDirectAlign * kDirectAlign;
        int code = write_all_at(fd_, stage_.get(), aligned, stage_at_, direct_);
        if (code == 0 && aligned < stage_used_) {
            if (direct_ && !set_direct(fd_, false)) return errno;
            direct_ = false;
            code = write_all_at(fd_, stage_.get() + aligned, stage_used_ - aligned,
                                stage_at_ + static_cast<off_t>(aligned), direct_);
        }
        stage_at_ += static_cast<off_t>(stage_used_);
        stage_used_ = 0;
        stage_.reset();
        stage_size_ = 0;
        return code;
    }

    std::optional<WriteFailure> fail(int code) {
        abandon();
        return WriteFailure{morvane::os_error_text(code), in_file_note(path_)};
    }

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    // Gathering the bytes into aligned blocks (write_direct); direct_ while the file is written
    // past the page cache.
    bool staged_ = false;
    bool direct_ = false;
    std::unique_ptr<char, FreeBytes> stage_;
    std::size_t stage_size_ = 0;
    std::size_t stage_used_ = 0;
    off_t stage_at_ = 0;  // where the stage's first byte goes in the file
};

// Renames the flushed files over their paths, in order. A failure here comes after every file
// was written: the files before it are replaced, it and the later ones keep what they held.
std::optional<WriteFailure> replace_in_order(const std::vector<StartedFile*>& files) {
    for (std::size_t k = 0; k < files.size(); ++k) {
        const int code = files[k]->replace();
        if (code == 0) continue;
        const auto list = [&](std::size_t from, std::size_t to) {
            if (from == to) return std::string("none");
            std::string out;
            for (std::size_t i = from; i < to; ++i) {
                if (i > from) out += ", ";
                out += "\"" + files[i]->path() + "\"";
            }
            return out;
        };
        return WriteFailure{morvane::os_error_text(code),
                            "in replacing file \"" + files[k]->path() + "\" once every file was written; replaced: " +
                                list(0, k) + "; left as they were: " + list(k, files.size())};
    }
    return std::nullopt;
}

}  // namespace

std::optional<WriteFailure> write_whole_file(const std::string& path, std::span<const std::string_view> data) {
    // The document goes to a new file in the same directory, is flushed to the disk and then
    // renamed over the target in one step: a failure leaves the previous file as it was, and
    // whatever stands at the target (a symbolic link, a FIFO) is replaced, never opened.
    StartedFile file;
    if (auto failure = file.start(path, data)) return failure;
    if (auto failure = file.flush()) return failure;
    if (const int code = file.replace(); code != 0)
        return WriteFailure{morvane::os_error_text(code), in_file_note(path)};
    return std::nullopt;
}

namespace {

// The files of the documents being written: each document's parts go to its temporary file as
// they are handed over (one thread at a time per document, several documents at once).
class DocumentFiles final : public sorvine::DocumentSink {
public:
    DocumentFiles(std::size_t count, const std::function<std::string(std::size_t)>& path_of)
        : files_(count), failures_(count), paths_(count), opened_(count, 0) {
        for (std::size_t i = 0; i < count; ++i) paths_[i] = path_of(i);
    }

    bool take(std::size_t document, std::span<std::string> parts) override {
        StartedFile& file = files_[document];
        if (auto failure = open(document)) {
            failures_[document] = std::move(failure);
            return false;
        }
        const std::vector<std::string_view> views(parts.begin(), parts.end());
        if (auto failure = file.append(views)) {
            failures_[document] = std::move(failure);
            return false;
        }
        return true;
    }

    bool amend(std::size_t document, std::size_t at, std::string_view bytes) override {
        if (auto failure = files_[document].amend(at, bytes)) {
            failures_[document] = std::move(failure);
            return false;
        }
        return true;
    }

    // The first document in order whose file failed, and why.
    std::optional<std::pair<std::size_t, WriteFailure>> first_failure() const {
        for (std::size_t i = 0; i < failures_.size(); ++i) {
            if (failures_[i]) return std::pair{i, *failures_[i]};
        }
        return std::nullopt;
    }

    // Every document is made and written: flushes the files to the disk side by side; the first
    // failure in document order, if any.
    std::optional<WriteFailure> flush() {
        // Each file's last bytes are written in document order (at most a block each), so that
        // the files' last changes come in the order of their documents.
        for (std::size_t i = 0; i < files_.size(); ++i) {
            // A document of no parts at all still gets its (empty) file.
            if (auto failure = open(i)) return failure;
            if (auto failure = files_[i].finish()) return failure;
        }
        runtime::parallel_for(files_.size(), 0, [&](std::size_t i) { failures_[i] = files_[i].flush(); });
        if (auto failure = first_failure()) return std::move(failure->second);
        return std::nullopt;
    }

    std::vector<StartedFile*> files() {
        std::vector<StartedFile*> out;
        for (StartedFile& file : files_) out.push_back(&file);
        return out;
    }

private:
    std::optional<WriteFailure> open(std::size_t document) {
        if (opened_[document] != 0) return std::nullopt;
        opened_[document] = 1;
        if (auto failure = files_[document].open(paths_[document])) return failure;
        files_[document].write_direct();
        return std::nullopt;
    }

    std::vector<StartedFile> files_;
    std::vector<std::optional<WriteFailure>> failures_;
    std::vector<std::string> paths_;
    std::vector<char> opened_;
};

}  // namespace

std::optional<WriteFailure> write_documents(std::size_t count, const std::function<std::string(std::size_t)>& path_of,
                                            const RenderDocuments& render) {
    // The documents render side by side, and their parts are written to the temporary files by
    // the threads that render, as they come; then the files are flushed side by side. Only once
    // every document is on the disk are the files renamed over their paths, so that a failure
    // before then leaves every old file as it was (the temporary files go with `files`).
    DocumentFiles files(count, path_of);
    std::optional<std::pair<std::size_t, std::string>> not_made = render(files);
    // The first failure in document order, of making or of writing.
    std::optional<std::pair<std::size_t, WriteFailure>> failure = files.first_failure();
    if (not_made && (!failure || not_made->first <= failure->first)) {
        failure = std::pair{not_made->first, WriteFailure{std::move(not_made->second), std::string()}};
    }
    if (failure) return std::move(failure->second);
    if (auto flushed = files.flush()) return flushed;
    // The last moment a stop is heard: a Ctrl-C up to here (the flushes heard it too, and went
    // on) ends the call with every old file as it was. From the first rename on nothing polls,
    // so that a call that replaced its files returns normally.
    if (runtime::Call* call = runtime::current_call()) call->poll_now();
    if (runtime::stop_requested()) throw runtime::Stopped();
    return replace_in_order(files.files());
}

std::string join_path(std::string_view dir, std::string_view file_name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(file_name);
    return out;
}

std::optional<std::string> profile_file_name_problem(std::string_view profile) {
    if (profile.find('\0') != std::string_view::npos) {
        return std::string("profile text contains a NUL character and cannot name a file");
    }
    if (profile.find('/') != std::string_view::npos) {
        return "profile \"" + std::string(profile) +
               "\" contains a path separator and would write outside the output directory";
    }
    if (profile == "." || profile == "..") {
        return "profile \"" + std::string(profile) + "\" cannot name a file in the output directory";
    }
    return std::nullopt;
}

}  // namespace velkar
