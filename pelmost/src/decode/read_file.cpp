#include "decode/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/format_text.hpp"
#include "pelmost/xml_tokenizer.hpp"
#include "morvane/os_error.hpp"
#include "pelmost/error_texts.hpp"

namespace pelmost {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

DecodeError os_error(int code) { return DecodeError(morvane::os_error_text(code)); }

Utf8Check check_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    Utf8Check out;
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, sixteen bytes at a time where the machine allows, else eight.
#if defined(__SSE2__)
        while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) == 0) {
            i += 16;
        }
#endif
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
        if (out.first_non_ascii == std::string_view::npos) out.first_non_ascii = i;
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
        }
        bool valid = len != 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
        for (std::size_t k = 2; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        if (!valid) {
            out.invalid_at = i;
            return out;
        }
        i += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) { return check_utf8(bytes).invalid_at == std::string_view::npos; }

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The encoding of 16 or 32 bits a text starts in, told by its byte-order mark or by the bytes
// of its first '<' (a text in one of them holds zero bytes beside its ASCII): a description, or
// empty for none.
std::string_view wide_encoding(std::string_view head) {
    const auto starts = [&](std::string_view bytes) { return head.starts_with(bytes); };
    using namespace std::string_view_literals;
    // The four-byte forms first: the UTF-32 little-endian mark begins as UTF-16's does.
    if (starts("\xFF\xFE\0\0"sv) || starts("<\0\0\0"sv)) return "UTF-32 (little-endian)";
    if (starts("\0\0\xFE\xFF"sv) || starts("\0\0\0<"sv)) return "UTF-32 (big-endian)";
    if (starts("\xFF\xFE"sv) || starts("<\0"sv)) return "UTF-16 (little-endian)";
    if (starts("\xFE\xFF"sv) || starts("\0<"sv)) return "UTF-16 (big-endian)";
    return {};
}

// The encoding the XML declaration at the start of a text names (a view into head; empty when
// there is no declaration or it names none). more is set when head ends inside the declaration.
std::string_view declared_encoding(std::string_view head, bool& more) {
    more = false;
    std::size_t i = head.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    if (!head.substr(i).starts_with("<?xml") || i + 5 >= head.size() || !is_xml_space(head[i + 5])) {
        more = head.size() < i + 6 && std::string_view("<?xml").starts_with(head.substr(i));
        return {};
    }
    const std::size_t close = head.find("?>", i);
    if (close == std::string_view::npos) more = true;
    const std::string_view decl = head.substr(0, close);
    // The pseudo-attribute after white space: encoding, optional white space, '=', a quoted name.
    for (std::size_t at = decl.find("encoding", i); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
        if (!is_xml_space(decl[at - 1])) continue;
        std::size_t p = at + 8;
        while (p < decl.size() && is_xml_space(decl[p])) ++p;
        if (p >= decl.size() || decl[p] != '=') continue;
        ++p;
        while (p < decl.size() && is_xml_space(decl[p])) ++p;
        if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) continue;
        const std::size_t end = decl.find(decl[p], p + 1);
        if (end == std::string_view::npos) return {};
        return decl.substr(p + 1, end - p - 1);
    }
    return {};
}

bool names_utf8(std::string_view encoding) {
    return equals_ignoring_case(encoding, "UTF-8") || equals_ignoring_case(encoding, "UTF8");
}

// Names of encodings of 16 or 32 bits, which a text of 8-bit bytes is not in.
bool names_wide_encoding(std::string_view encoding) {
    return starts_with_ignoring_case(encoding, "UTF-16") || starts_with_ignoring_case(encoding, "UTF-32") ||
           starts_with_ignoring_case(encoding, "UTF16") || starts_with_ignoring_case(encoding, "UTF32") ||
           starts_with_ignoring_case(encoding, "UCS-2") || starts_with_ignoring_case(encoding, "UCS-4") ||
           starts_with_ignoring_case(encoding, "UCS2") || starts_with_ignoring_case(encoding, "UCS4");
}

}  // namespace

std::optional<DecodeError> head_encoding_error(std::string_view head, bool& declares_other, bool& more) {
    declares_other = false;
    if (const std::string_view wide = wide_encoding(head); !wide.empty()) {
        more = false;
        return DecodeError(format_text(error_texts::kWideEncoding, {wide}), 0);
    }
    const std::string_view encoding = declared_encoding(head, more);
    if (encoding.empty() || names_utf8(encoding)) return std::nullopt;
    if (names_wide_encoding(encoding)) {
        return DecodeError(format_text(error_texts::kDeclaredWideEncoding, {encoding, encoding}),
                           static_cast<std::size_t>(encoding.data() - head.data()));
    }
    declares_other = true;
    return std::nullopt;
}

std::optional<DecodeError> encoding_error(std::string_view bytes) {
    bool declares_other = false;
    bool more = false;
    if (auto error = head_encoding_error(bytes, declares_other, more)) return error;
    Utf8Check check = check_utf8(bytes);
    // A UTF-8 byte-order mark is no character of the text.
    if (declares_other && check.first_non_ascii == 0 && bytes.starts_with(kUtf8Bom)) {
        check = check_utf8(bytes.substr(kUtf8Bom.size()));
        if (check.invalid_at != std::string_view::npos) check.invalid_at += kUtf8Bom.size();
        if (check.first_non_ascii != std::string_view::npos) check.first_non_ascii += kUtf8Bom.size();
    }
    if (declares_other && check.first_non_ascii != std::string_view::npos) {
        bool unused = false;
        return DecodeError(format_text(error_texts::kDeclaredEncoding, {declared_encoding(bytes, unused)}),
                           check.first_non_ascii);
    }
    if (check.invalid_at != std::string_view::npos) {
        return DecodeError(std::string(error_texts::kInvalidUtf8), check.invalid_at);
    }
    return std::nullopt;
}

std::optional<DecodeError> open_regular(const std::string& path, FileHandle& handle, std::size_t& size) {
    int fd;
    // Non-blocking, so that opening a FIFO nobody writes to returns at once and is refused below.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    handle.reset(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    // Only regular files have an end: a FIFO may block for ever and a device such as
    // /dev/zero never ends, so either would hang the caller or exhaust memory.
    if (!S_ISREG(info.st_mode)) return DecodeError(std::string(error_texts::kNotARegularFile));
    size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return std::nullopt;
}

TextResult read_to_end(int fd, std::size_t size_hint) {
    std::string data;
    // Room for the whole file and the final read that finds its end, so it is never copied.
    if (size_hint > 0) data.reserve(size_hint + kReadChunk);
    std::size_t used = 0;
    while (true) {
        if (data.size() - used < kReadChunk) data.resize(std::max(data.capacity(), used + kReadChunk));
        const ssize_t got = ::read(fd, data.data() + used, data.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(used);
    return data;
}

int read_range(int fd, char* out, std::size_t offset, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

namespace {

// The bytes of a file, not yet checked to be UTF-8.
TextResult read_file_bytes(const std::string& path) {
    FileHandle file(-1);
    std::size_t size = 0;
    if (auto error = open_regular(path, file, size)) return std::move(*error);
    return read_to_end(file.get(), size);
}

}  // namespace

TextResult read_utf8_file(const std::string& path) {
    TextResult data = read_file_bytes(path);
    if (!data) return data;
    if (std::optional<DecodeError> error = encoding_error(*data)) {
        error->locate(*data);
        return std::move(*error);
    }
    return data;
}

std::uintmax_t file_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

bool part_encoding_invalid(std::string_view text, bool at_file_start, bool declares_other) {
    const Utf8Check check = check_utf8(text);
    // (A UTF-8 byte-order mark at the start is no character of the text.)
    bool non_ascii = check.first_non_ascii != std::string_view::npos;
    if (declares_other && non_ascii && check.first_non_ascii == 0 && at_file_start && text.starts_with(kUtf8Bom)) {
        non_ascii = check_utf8(text.substr(kUtf8Bom.size())).first_non_ascii != std::string_view::npos;
    }
    return check.invalid_at != std::string_view::npos || (declares_other && non_ascii);
}

}  // namespace pelmost
