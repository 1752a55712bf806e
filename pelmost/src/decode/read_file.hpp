#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelmost/decode_error.hpp"
#include "pelmost/decode_files.hpp"

// A file's bytes as the decoders read them: a regular file opened and read to its end, or by
// ranges into pages of its own, and the checks that its bytes are UTF-8 text (check_utf8,
// encoding_error, head_encoding_error and read_utf8_file, of pelmost/decode_files.hpp, are
// defined beside these).
namespace pelmost {

// The system's description of an error number, as a decode error.
DecodeError os_error(int code);

// An open file descriptor, closed when its handle goes.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { reset(-1); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    void swap(FileHandle& other) noexcept { std::swap(fd_, other.fd_); }

private:
    int fd_;
};

// Opens path for reading when it is a regular file, and tells its size.
std::optional<DecodeError> open_regular(const std::string& path, FileHandle& handle, std::size_t& size);
// The bytes of an open file up to its end; size_hint is what it is expected to hold.
TextResult read_to_end(int fd, std::size_t size_hint);
// Reads bytes [offset, offset + length) of fd into out: 0, the error number, or -1 when the
// file ended first.
int read_range(int fd, char* out, std::size_t offset, std::size_t length);
// The size of a regular file; 0 for a path that names none.
std::uintmax_t file_size(const std::string& path);

// Whether the bytes of one part of a file, read unchecked, are not its text: not UTF-8, or not
// ASCII where the file's declaration names another encoding (declares_other; a UTF-8 byte-order
// mark that starts the file, at_file_start, is no character of the text). A cut never falls
// inside a character, so each part checks its own bytes.
bool part_encoding_invalid(std::string_view text, bool at_file_start, bool declares_other);

// Room for the bytes of a large file, read part by part: pages of their own, so that the pages
// of a decoded part go back to the system at once (they read as zero afterwards), whatever the
// allocator keeps, and never make room for the long-lived objects decoded from them.
class TextPages {
public:
    TextPages() = default;
    explicit TextPages(std::size_t size) : size_(size) {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(at);
    }
    ~TextPages() { reset(); }
    TextPages(const TextPages&) = delete;
    TextPages& operator=(const TextPages&) = delete;
    TextPages(TextPages&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    TextPages& operator=(TextPages&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Makes room for bytes [begin, end) at once, rather than page by page as they are read in:
    // page faults taken one at a time while the decoding threads grow their heaps wait on each
    // other (the kernel's lock on the address space), which made a part's read several times
    // slower. Nothing when the system does not offer it.
    void populate(std::size_t begin, std::size_t end) const {
#ifdef MADV_POPULATE_WRITE
        const std::size_t first = begin / page * page;
        if (first < end) ::madvise(data_ + first, end - first, MADV_POPULATE_WRITE);
#else
        (void)begin;
        (void)end;
#endif
    }
    // Gives back the pages that lie wholly inside bytes [begin, end).
    void drop(std::size_t begin, std::size_t end) const {
        const std::size_t first = (begin + page - 1) / page * page;
        const std::size_t last = end / page * page;
        if (first < last) ::madvise(data_ + first, last - first, MADV_DONTNEED);
    }

private:
    static inline const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

    void reset() noexcept {
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace pelmost
