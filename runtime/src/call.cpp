#include "runtime/call.hpp"

#include "runtime/executor.hpp"

namespace runtime {
namespace {

thread_local Call* current = nullptr;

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
    poll_(poll_context_);
}

void Call::poll_now() {
    if (poll_ == nullptr || std::this_thread::get_id() != origin_) return;
    next_poll_ = std::chrono::steady_clock::now() + kPollInterval;
    poll_(poll_context_);
}

Call* current_call() noexcept { return current; }

CallScope::CallScope(Call* call) noexcept : previous_(current) { current = call; }

CallScope::~CallScope() { current = previous_; }

void stop_point() {
    Call* call = current;
    if (call == nullptr) return;
    call->poll_if_due();
    if (call->stop_requested()) throw Stopped();
}

bool stop_requested() noexcept {
    const Call* call = current;
    return call != nullptr && call->stop_requested();
}

std::size_t call_budget() noexcept {
    const Call* call = current;
    return call != nullptr ? call->budget() : hardware_threads();
}

}  // namespace runtime
