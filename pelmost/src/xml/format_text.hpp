#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pelmost {

// Replaces each "{}" of pattern, left to right, with the next argument.
inline std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
            out.append(*arg++);
            i += 2;
            continue;
        }
        out.push_back(pattern[i++]);
    }
    return out;
}

// A code point in lower-case hexadecimal, without leading zeros.
inline std::string hex_text(std::uint32_t code) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    return out;
}

}  // namespace pelmost
