#include "runtime/call.hpp"

#include "runtime/context.hpp"
#include "runtime/executor.hpp"
#include "thread_context.hpp"

namespace runtime {
namespace {

// The clock is read once every this many stop points.
constexpr std::uint32_t kStopPointsPerClockRead = 32;

}  // namespace

Call::Call(std::size_t budget) : budget_(budget == 0 ? hardware_threads() : budget) {}

void Call::set_poll(Poll poll, void* context) noexcept {
    poll_ = poll;
    poll_context_ = context;
    origin_ = std::this_thread::get_id();
    next_poll_ = std::chrono::steady_clock::now() + kPollInterval;
}

void Call::poll_if_due() {
    if (poll_ == nullptr || std::this_thread::get_id() != origin_) return;
    if (countdown_ != 0) {
        --countdown_;
        return;
    }
    countdown_ = kStopPointsPerClockRead;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return;
    next_poll_ = now + kPollInterval;
    run_poll();
}

void Call::poll_now() {
    if (poll_ == nullptr || std::this_thread::get_id() != origin_) return;
    next_poll_ = std::chrono::steady_clock::now() + kPollInterval;
    run_poll();
}

bool Call::polls_here() const noexcept { return poll_ != nullptr && std::this_thread::get_id() == origin_; }

void Call::run_poll() {
    // The poll is the host's code, not the call's: it runs with no call, no arena and no extras
    // current, so that what it allocates never lands in the arena the work is building, and a
    // call it makes (a signal handler that decodes) is a call of its own.
    const OutsideContext outside;
    poll_(poll_context_);
}

Call* current_call() noexcept { return detail::thread_context.call; }

CallScope::CallScope(Call* call) noexcept : previous_(detail::exchange_call(call)) {}

CallScope::~CallScope() { detail::exchange_call(previous_); }

void stop_point() {
    Call* call = detail::thread_context.call;
    if (call == nullptr) return;
    call->poll_if_due();
    if (call->stop_requested()) throw Stopped();
}

bool stop_requested() noexcept {
    const Call* call = detail::thread_context.call;
    return call != nullptr && call->stop_requested();
}

std::size_t call_budget() noexcept {
    const Call* call = detail::thread_context.call;
    return call != nullptr ? call->budget() : hardware_threads();
}

}  // namespace runtime
