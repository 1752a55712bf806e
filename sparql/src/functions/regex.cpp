/*
 * Compiles regular expressions on first use and keeps them by pattern and flags, so repeated use
 * of one pair need not compile again. Flags become RE2 options, an inline prefix or a change to
 * the pattern text. Failures are kept as null pointers, so a bad pattern is not retried on each
 * call.
 */
#include <re2/re2.h>

#include "functions/function_context.hpp"

namespace sparql {

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

// Returns null for an unknown flag or a pattern RE2 rejects. The cache owns the result, and a
// later call with a new key may clear it, so use the pointer before calling get again.
const re2::RE2* RegexCache::get(const std::string& pattern, const std::string& flags) {
    auto key = std::make_pair(pattern, flags);
    if (auto it = cache_.find(key); it != cache_.end()) {
        return it->second.get();
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    std::string prefix;
    bool extended = false;
    bool literal = false;
    bool ok = true;
    for (char f : flags) {
        switch (f) {
            case 'i': options.set_case_sensitive(false); break;
            case 's': options.set_dot_nl(true); break;
            case 'm': prefix += "(?m)"; break;
            case 'x': extended = true; break;
            case 'q': literal = true; break;
            default: ok = false;
        }
    }
    std::unique_ptr<re2::RE2> compiled;
    if (ok) {
        std::string text;
        // q wins over x: a quoted pattern keeps its whitespace.
        if (literal) {
            text = re2::RE2::QuoteMeta(pattern);
        } else if (extended) {
            // The x flag drops whitespace outside character classes.
            bool in_class = false;
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                const char c = pattern[i];
                // An escaped character is copied with its backslash, so an escaped space survives
                // and an escaped bracket does not open a class.
                if (c == '\\' && i + 1 < pattern.size()) {
                    text += c;
                    text += pattern[++i];
                    continue;
                }
                if (c == '[') {
                    in_class = true;
                } else if (c == ']') {
                    in_class = false;
                }
                if (!in_class && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                    continue;
                }
                text += c;
            }
        } else {
            text = pattern;
        }
        compiled = std::make_unique<re2::RE2>(prefix + text, options);
        if (!compiled->ok()) {
            compiled.reset();
        }
    }
    // Patterns may come from the data, one per solution: keep the cache bounded.
    constexpr std::size_t kMaxCached = 1024;
    if (cache_.size() >= kMaxCached) {
        cache_.clear();
    }
    // Taken before the move below empties compiled.
    const re2::RE2* out = compiled.get();
    cache_.emplace(std::move(key), std::move(compiled));
    return out;
}

}  // namespace sparql
