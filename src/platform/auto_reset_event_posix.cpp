// POSIX backend of the auto-reset event, for Linux: one 32-bit state word per event, blocking on
// a futex.
//
// The state word holds the signal in bit 0 and, above it, the number of threads inside a wait
// that have not yet left it. set: turn the signal on (release); if it was off and somebody is
// waiting, wake one sleeper. wait: clear the signal (acquire); if it was on, it is ours.
// Otherwise count yourself in, and sleep for as long as the word still holds the value that the
// clearing found; whenever you wake, clear the signal again and look at what you found. Count
// yourself out when you leave.
//
// No wake-up is lost: the kernel puts a thread to sleep only if the word still holds the value
// that thread saw, and a set changes the word before it wakes anybody. One set never releases
// two waits: of all the clearings that follow a set, only the first finds the bit it turned on.
// A woken thread that finds the signal already taken by another simply goes back to sleep.
// The set is the only OR on the word and the taking of the signal the only AND: each is a single
// read-modify-write with the order it needs, which is what a check of the machine code can find.
#include "platform/auto_reset_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace platform {

// Each event gets its own cache line, so that events that unrelated threads use do not contend
// for one. (Within one handshake it makes no measurable difference: see bench/README.md.)
struct alignas(64) EventObject {
  std::atomic<std::uint32_t> state{0};
  std::atomic<bool> in_use{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSignalled = 1;
constexpr std::uint32_t kWaiterUnit = 2;

// Events live in static storage; creation claims a free one. The size bounds how many events a
// process can hold at once, which the programs (two events) and tests stay far below.
constexpr std::size_t kEventPoolSize = 64;
EventObject g_event_pool[kEventPoolSize];

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the kernel waits on the word itself");

enum class SleepResult : std::uint8_t { kLookAgain, kTimedOut, kFailed };

// Sleeps while `word` holds `expected`, until woken, a signal arrives or the deadline passes.
// Spurious returns are fine: callers look again.
SleepResult sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                              const Clock::time_point* deadline) {
  timespec remaining{};
  timespec* timeout = nullptr;
  if (deadline != nullptr) {
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return SleepResult::kTimedOut;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    remaining.tv_sec = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    remaining.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    timeout = &remaining;
  }
  if (syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0) == 0) {
    return SleepResult::kLookAgain;
  }
  switch (errno) {
    case EAGAIN:  // the word no longer held `expected`
    case EINTR:   // a signal handler ran
      return SleepResult::kLookAgain;
    case ETIMEDOUT:
      return SleepResult::kTimedOut;
    default:
      // Anything else means the call cannot work at all (a word the kernel cannot read, futexes
      // refused): going round again would spin for ever. errno keeps the reason.
      return SleepResult::kFailed;
  }
}

bool wake_one(std::atomic<std::uint32_t>& word) {
  return syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) >= 0;
}

// Clears the signal; true when it was on, and so has been taken by this thread. `found` gets
// the word as it was, which is also the word as it is now when the signal was off.
bool take_signal(std::atomic<std::uint32_t>& state, std::uint32_t& found) {
  found = state.fetch_and(~kSignalled, std::memory_order_acquire);
  return (found & kSignalled) != 0;
}

WaitResult wait_until(EventHandle event, const Clock::time_point* deadline) {
  if (event == nullptr) {
    errno = EINVAL;
    return WaitResult::kFailed;
  }
  std::atomic<std::uint32_t>& state = event->state;
  std::uint32_t found = 0;
  // Fast path: a signal that is already there is taken without counting ourselves in.
  if (take_signal(state, found)) {
    return WaitResult::kSignalled;
  }
  // Counted in, so that a set knows to wake somebody; counted out on every way out. Only the
  // word's own changes need ordering with the sets, and those are the taking and the futex.
  state.fetch_add(kWaiterUnit, std::memory_order_relaxed);
  WaitResult result = WaitResult::kSignalled;
  for (;;) {
    if (take_signal(state, found)) {
      result = WaitResult::kSignalled;
      break;
    }
    const SleepResult slept = sleep_while_equal(state, found, deadline);
    if (slept == SleepResult::kTimedOut) {
      // A set that came with the timeout still counts: look once more before giving up.
      result = take_signal(state, found) ? WaitResult::kSignalled : WaitResult::kTimedOut;
      break;
    }
    if (slept == SleepResult::kFailed) {
      result = WaitResult::kFailed;
      break;
    }
  }
  state.fetch_sub(kWaiterUnit, std::memory_order_relaxed);  // no call: errno keeps its reason
  return result;
}

}  // namespace

EventHandle create_auto_reset_event(InitialState initial_state) {
  for (EventObject& candidate : g_event_pool) {
    bool expected = false;
    if (candidate.in_use.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
      // The handle is handed to other threads by the caller, with its own ordering.
      candidate.state.store(initial_state == InitialState::kSignalled ? kSignalled : 0,
                            std::memory_order_relaxed);
      return &candidate;
    }
  }
  errno = EMFILE;  // what a process out of kernel objects is told
  return nullptr;
}

bool set_event(EventHandle event) {
  if (event == nullptr) {
    errno = EINVAL;
    return false;
  }
  // Always a release read-modify-write, even when the signal is already on: a wait that takes
  // the signal later then also sees what this thread wrote before setting it.
  const std::uint32_t before = event->state.fetch_or(kSignalled, std::memory_order_release);
  if ((before & kSignalled) == 0 && before >= kWaiterUnit) {
    return wake_one(event->state);
  }
  return true;
}

bool wait_event(EventHandle event) { return wait_until(event, nullptr) == WaitResult::kSignalled; }

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return wait_until(event, &deadline);
}

void close_event(EventHandle event) {
  if (event != nullptr) {
    event->in_use.store(false, std::memory_order_release);
  }
}

}  // namespace platform
