// What a validation call built (the merged dataset, the files' class lists) is freed on the
// process's freeing thread (morvane/release.hpp), so that the call returns without walking
// millions of small allocations first.

#include <memory>
#include <utility>

#include "dravelin/pipeline.hpp"
#include "dravelin/stop.hpp"
#include "morvane/release.hpp"
#include "src/pipeline_impl.hpp"

namespace dravelin {

void wait_for_release() { morvane::wait_for_releases(); }

namespace detail {

void wait_for_release_unless_stopped() {
    if (!morvane::wait_for_releases_unless_stopped()) stop_if_requested();
}

void release_later(std::shared_ptr<void> leftovers) { morvane::release_later(std::move(leftovers)); }

}  // namespace detail

}  // namespace dravelin
