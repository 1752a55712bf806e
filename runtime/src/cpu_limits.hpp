#pragma once

// How many CPUs the process may use at once, which sizes the executor.

#include <cstddef>
#include <string>

namespace runtime::detail {

// The CPUs of the process's affinity mask (taskset, a container's cpuset), or the machine's
// when the mask cannot be read.
std::size_t cpus_in_affinity() noexcept;

// The CPU quota of the process's cgroup (v2), rounded up: the least of cpu.max over its cgroup
// and every parent up to cgroup_root ("max": none); 0 when no quota is set or none can be read.
// self_cgroup is the process's /proc/self/cgroup.
std::size_t cpus_of_quota(const std::string& cgroup_root = "/sys/fs/cgroup",
                          const std::string& self_cgroup = "/proc/self/cgroup") noexcept;

// What the process may use: the affinity mask, bounded by the quota where one is set; at least 1.
std::size_t usable_cpus() noexcept;

}  // namespace runtime::detail
