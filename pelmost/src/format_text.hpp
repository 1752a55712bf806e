#pragma once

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

}  // namespace pelmost
