#include "cpu_limits.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

namespace runtime::detail {
namespace {

// The text of a small file, or nothing.
bool read_text(const std::string& path, std::string& out) {
    try {
        std::ifstream in(path);
        if (!in) return false;
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    } catch (...) {
        return false;
    }
}

// "QUOTA PERIOD" of a cpu.max file, as CPUs rounded up; 0 for "max" or anything else.
std::size_t cpus_of_cpu_max(std::string_view text) {
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const std::string line(text.substr(0, text.find('\n')));
    if (std::sscanf(line.c_str(), "%llu %llu", &quota, &period) != 2 || quota == 0 || period == 0) return 0;
    return static_cast<std::size_t>(std::max(1ull, (quota + period - 1) / period));
}

}  // namespace

std::size_t cpus_in_affinity() noexcept {
    // A mask large enough for the machine's CPUs (the fixed cpu_set_t holds 1024).
    for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            if (count > 0) return static_cast<std::size_t>(count);
            break;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t cpus_of_quota(const std::string& cgroup_root, const std::string& self_cgroup) noexcept {
    try {
        // The v2 hierarchy's line is "0::PATH".
        std::string listing;
        if (!read_text(self_cgroup, listing)) return 0;
        std::string path;
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = std::min(listing.find('\n', at), listing.size());
            const std::string_view line(listing.data() + at, end - at);
            if (line.starts_with("0::")) path = std::string(line.substr(3));
            at = end + 1;
        }
        if (path.empty() || path.front() != '/') return 0;
        std::size_t least = 0;
        // The cgroup's own limit and those of its parents; a container's namespace shows its own
        // cgroup as "/", whose cpu.max then is at the root.
        for (;;) {
            std::string text;
            const std::string dir = path == "/" ? cgroup_root : cgroup_root + path;
            if (read_text(dir + "/cpu.max", text)) {
                const std::size_t cpus = cpus_of_cpu_max(text);
                if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
            }
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        return least;
    } catch (...) {
        return 0;
    }
}

std::size_t usable_cpus() noexcept {
    std::size_t cpus = cpus_in_affinity();
    if (const std::size_t quota = cpus_of_quota(); quota != 0) cpus = std::min(cpus, quota);
    return std::max<std::size_t>(1, cpus);
}

}  // namespace runtime::detail
