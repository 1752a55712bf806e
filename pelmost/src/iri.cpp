/*
 * Resolves relative IRI references against a base, as text alone and with no state kept between
 * calls. resolve_reference cuts both into views, asks has_scheme whether the base opens with a
 * scheme, picks the path by the form of the reference and joins the pieces in a new string. Rooted
 * and merged paths go through remove_dot_segments on the way. strip_fragment stands apart and cuts
 * a text at its last '#'.
 */
#include "pelmost/iri.hpp"

#include <algorithm>
#include <cctype>

namespace pelmost {
namespace {

// A path with its "." and ".." segments taken out, as IRIs are resolved.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const std::size_t slash = out.rfind('/');
            // With no segment left to take back, out is simply empty, so a ".." too many is
            // dropped.
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading '/' stays with its segment: "/a/b" gives
            // "/a", then "/b". At least one byte goes each time, so the loop ends.
            const std::size_t next = in.find('/', 1);
            const std::size_t take = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, take));
            in.remove_prefix(take);
        }
    }
    return out;
}

}  // namespace

std::string resolve_reference(std::string_view base, std::string_view ref) {
    base = base.substr(0, std::min(base.find('#'), base.size()));
    const std::size_t colon = has_scheme(base) ? base.find(':') : std::string_view::npos;
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : base.substr(0, colon + 1);
    std::string_view rest = base.substr(scheme.size());
    std::string_view authority;
    if (rest.starts_with("//")) {
        const std::size_t end = std::min(rest.find_first_of("/?", 2), rest.size());
        authority = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    const std::size_t query_at = std::min(rest.find('?'), rest.size());
    const std::string_view base_path = rest.substr(0, query_at);
    const std::string_view base_query = rest.substr(query_at);
    std::string out(scheme);
    if (ref.starts_with("//")) return out.append(ref);
    out.append(authority);
    const std::size_t ref_query_at = std::min(ref.find('?'), ref.size());
    const std::string_view ref_path = ref.substr(0, ref_query_at);
    const std::string_view ref_query = ref.substr(ref_query_at);
    if (ref_path.empty()) return out.append(base_path).append(ref_query.empty() ? base_query : ref_query);
    if (ref_path.starts_with('/')) return out.append(remove_dot_segments(ref_path)).append(ref_query);
    std::string merged;
    if (!authority.empty() && base_path.empty()) {
        merged = "/";
    } else {
        const std::size_t slash = base_path.rfind('/');
        if (slash != std::string_view::npos) merged.assign(base_path.substr(0, slash + 1));
    }
    merged.append(ref_path);
    return out.append(remove_dot_segments(merged)).append(ref_query);
}

bool has_scheme(std::string_view ref) {
    if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
    for (std::size_t i = 1; i < ref.size(); ++i) {
        const auto c = static_cast<unsigned char>(ref[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string_view strip_fragment(std::string_view text) {
    const std::size_t hash = text.rfind('#');
    return hash == std::string_view::npos ? text : text.substr(hash + 1);
}

}  // namespace pelmost
