// SPDX-License-Identifier: MIT
// Linux backend of the auto-reset event: a futex lock around each event's signal and its
// first-come list of blocked waiters, each waiter sleeping on a futex word of its own.
//
// wait: under the lock, a signal that is there is taken; otherwise the waiter appends its record
// (in its own stack frame) and sleeps on the record's word until a set stores "released" there.
// set: under the lock, the first listed waiter is taken off the list (which claims the release
// for it), or, with nobody listed, the signal is turned on. Then the set unlocks the event, and
// only then stores "released" to the claimed waiter's word and wakes it. That store is the set's
// last access to anything the waiter may free: a waiter returns only once it has read it, so
// its wait returns after the set has finished with the event, and the waiter may close it. (A
// wait that takes the signal locks the event after the set's unlock, whose wake of a thread
// asleep on the lock may come later: that wake hands the kernel the lock word's address and
// touches no memory, and a thread asleep on the lock of whatever event uses the storage next
// takes it as a spurious wake-up.) A second set finds the first waiter gone from the list and
// releases the next, so no set is absorbed. A timed waiter that gives up locks the event and
// takes itself off the list; if a set has already taken it off, the release is its own, and it
// sleeps until the set's store of "released" before it returns.
//
// The set's store of "released" is a release store and the waiter's load of its word an acquire
// load: they carry the setter's writes to the released thread. The lock (an acquire
// read-modify-write) and the unlock (a release read-modify-write) carry them the other way a set
// reaches a wait, through the signal.
#include "platform/auto_reset_event.h"
#include "platform/auto_reset_event_test_points.h"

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
namespace {

// A blocked waiter, in its wait's stack frame.
struct Waiter {
  std::atomic<std::uint32_t> word{0};
  // Guarded by the event's lock: listed while no set has claimed the waiter and it has not left.
  bool listed = false;
  Waiter* previous = nullptr;
  Waiter* next = nullptr;
};

constexpr std::uint32_t kWaiting = 0;
constexpr std::uint32_t kReleased = 1;

// The lock word's states.
constexpr std::uint32_t kUnlocked = 0;
constexpr std::uint32_t kLocked = 1;
constexpr std::uint32_t kLockedWithSleepers = 2;

}  // namespace

// Each event gets its own cache line, so that events that unrelated threads use do not contend
// for one. Everything but `lock` and `in_use` is guarded by the lock.
struct alignas(64) EventObject {
  std::atomic<std::uint32_t> lock{kUnlocked};
  bool signalled = false;
  Waiter* first = nullptr;
  Waiter* last = nullptr;
  std::atomic<bool> in_use{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// Events live in static storage; creation claims a free one. The size bounds how many events a
// process can hold at once, which the programs (two events) and tests stay far below.
constexpr std::size_t kEventPoolSize = 64;
EventObject g_event_pool[kEventPoolSize];

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the kernel waits on the word itself");

namespace test_points = event_test_points;

#if defined(AUTO_RESET_EVENT_TEST_POINTS)
std::atomic<test_points::Hook> g_test_point_hook{nullptr};

void reach(test_points::Point point, const void* event) {
  if (const test_points::Hook hook = g_test_point_hook.load(std::memory_order_acquire)) {
    hook(point, event);
  }
}
#else
constexpr void reach(test_points::Point /*point*/, const void* /*event*/) {}
#endif

// How long a wait may sleep: not at all, until a deadline, or for ever.
class Timeout {
 public:
  static constexpr Timeout none() { return {Kind::kNone, {}}; }
  static constexpr Timeout forever() { return {Kind::kForever, {}}; }
  static Timeout after(std::uint32_t milliseconds) {
    if (milliseconds == kWaitForever) {
      return forever();
    }
    if (milliseconds == 0) {
      return none();
    }
    return {Kind::kUntil, Clock::now() + std::chrono::milliseconds(milliseconds)};
  }

  [[nodiscard]] constexpr bool may_sleep() const { return kind_ != Kind::kNone; }
  [[nodiscard]] constexpr bool runs_out() const { return kind_ != Kind::kForever; }
  [[nodiscard]] Clock::duration left() const {
    return kind_ == Kind::kNone ? Clock::duration::zero() : deadline_ - Clock::now();
  }

 private:
  enum class Kind : std::uint8_t { kNone, kUntil, kForever };
  constexpr Timeout(Kind kind, Clock::time_point deadline) : kind_(kind), deadline_(deadline) {}
  Kind kind_;
  Clock::time_point deadline_;
};

enum class SleepResult : std::uint8_t { kLookAgain, kTimedOut, kFailed };

// Sleeps while `word` holds `expected`, until woken, a signal arrives or the timeout runs out.
// Spurious wake-ups are fine: callers look again.
SleepResult sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                              const Timeout& timeout) {
  timespec remaining{};
  timespec* limit = nullptr;
  if (timeout.runs_out()) {
    const auto left = timeout.left();
    if (left <= Clock::duration::zero()) {
      return SleepResult::kTimedOut;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    remaining.tv_sec = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    remaining.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    limit = &remaining;
  }
  reach(limit == nullptr ? test_points::Point::kSleepUntimed : test_points::Point::kSleepTimed,
        nullptr);
  if (syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0) == 0) {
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

// A waiter that cannot return yet, because another thread is a few instructions from unlocking
// the event or releasing it, and whose futex sleep the kernel refuses: it sleeps a millisecond,
// using no processor, and looks again. Only a kernel that refuses futex sleeps brings a thread
// here.
void pause_without_futex() {
  const timespec millisecond{0, 1'000'000};
  nanosleep(&millisecond, nullptr);
}

// Wakes one thread sleeping on the word at `address`. The address is a key only: the kernel
// neither reads nor writes the memory there for a private wake.
bool wake_one(const void* address) {
  return syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) >= 0;
}

// Locks the event, sleeping while another thread holds the lock. False, with errno, only when
// the kernel refuses the sleep; the lock is then not ours and nothing of the event has changed
// (the word may be left saying "with sleepers", which costs its holder one needless wake).
bool lock_event(EventObject& event) {
  std::uint32_t found = kUnlocked;
  if (event.lock.compare_exchange_strong(found, kLocked, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
    return true;
  }
  // Contended: from now the word says "with sleepers", so that whoever unlocks wakes one.
  while (event.lock.exchange(kLockedWithSleepers, std::memory_order_acquire) != kUnlocked) {
    if (sleep_while_equal(event.lock, kLockedWithSleepers, Timeout::forever()) ==
        SleepResult::kFailed) {
      return false;
    }
  }
  return true;
}

// As lock_event(), for a waiter whose record is listed and must come off the list before its
// frame goes: it cannot leave without the lock. Should the kernel refuse the sleep, it pauses
// without a futex between tries; errno keeps the first refusal's reason.
void lock_event_to_leave(EventObject& event) {
  if (lock_event(event)) {
    return;
  }
  const int reason = errno;
  do {
    pause_without_futex();
  } while (!lock_event(event));
  errno = reason;
}

// Unlocks the event, waking one thread that sleeps on the lock. False, with errno, only when the
// kernel refuses the wake; the event is unlocked all the same.
bool unlock_event(EventObject& event) {
  if (event.lock.exchange(kUnlocked, std::memory_order_release) == kLockedWithSleepers) {
    return wake_one(&event.lock);
  }
  return true;
}

void append(EventObject& event, Waiter& waiter) {
  waiter.previous = event.last;
  waiter.next = nullptr;
  waiter.listed = true;
  if (event.last != nullptr) {
    event.last->next = &waiter;
  } else {
    event.first = &waiter;
  }
  event.last = &waiter;
}

void unlink(EventObject& event, Waiter& waiter) {
  (waiter.previous != nullptr ? waiter.previous->next : event.first) = waiter.next;
  (waiter.next != nullptr ? waiter.next->previous : event.last) = waiter.previous;
  waiter.listed = false;
}

// Sleeps until the set that claimed this waiter has stored "released" to its word: until then the
// set may still be using the event, and its release store is still to come.
void await_release(Waiter& waiter) {
  while (waiter.word.load(std::memory_order_acquire) != kReleased) {
    if (sleep_while_equal(waiter.word, kWaiting, Timeout::forever()) == SleepResult::kFailed) {
      pause_without_futex();
    }
  }
}

// Leaves a wait that ended without reading "released" (timed out, or the sleep refused): a set may
// have claimed this waiter in the meantime, and then the release is ours. Otherwise the waiter
// takes itself off the list, so that no later set releases it.
WaitResult leave_unreleased(EventObject& event, Waiter& waiter, WaitResult outcome) {
  const int reason = errno;
  lock_event_to_leave(event);
  const bool claimed = !waiter.listed;
  if (!claimed) {
    unlink(event, waiter);
  }
  const bool unlocked = unlock_event(event);
  const int unlock_error = errno;
  if (claimed) {
    await_release(waiter);
  }
  if (!unlocked) {
    errno = unlock_error;
    return WaitResult::kFailed;
  }
  if (claimed) {
    return WaitResult::kSignalled;
  }
  errno = reason;
  return outcome;
}

WaitResult wait_until(EventHandle handle, const Timeout& timeout) {
  if (handle == nullptr) {
    errno = EINVAL;
    return WaitResult::kFailed;
  }
  EventObject& event = *handle;
  if (!lock_event(event)) {
    return WaitResult::kFailed;
  }
  if (event.signalled || !timeout.may_sleep()) {
    const bool took = event.signalled;
    event.signalled = false;
    if (!unlock_event(event)) {
      return WaitResult::kFailed;  // the signal, if taken, goes with the failed call
    }
    return took ? WaitResult::kSignalled : WaitResult::kTimedOut;
  }
  reach(test_points::Point::kWaitFoundNoSignal, &event);
  Waiter waiter;
  append(event, waiter);
  if (!unlock_event(event)) {
    return leave_unreleased(event, waiter, WaitResult::kFailed);
  }
  reach(test_points::Point::kWaitListed, &event);
  for (;;) {
    if (waiter.word.load(std::memory_order_acquire) == kReleased) {
      return WaitResult::kSignalled;
    }
    switch (sleep_while_equal(waiter.word, kWaiting, timeout)) {
      case SleepResult::kLookAgain:
        break;
      case SleepResult::kTimedOut:
        reach(test_points::Point::kWaitTimedOut, &event);
        return leave_unreleased(event, waiter, WaitResult::kTimedOut);
      case SleepResult::kFailed:
        return leave_unreleased(event, waiter, WaitResult::kFailed);
    }
  }
}

}  // namespace

#if defined(AUTO_RESET_EVENT_TEST_POINTS)
event_test_points::Hook event_test_points::install(Hook hook) {
  return g_test_point_hook.exchange(hook, std::memory_order_acq_rel);
}
#endif

EventHandle create_auto_reset_event(InitialState initial_state) {
  for (EventObject& candidate : g_event_pool) {
    bool expected = false;
    if (candidate.in_use.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
      // The handle is handed to other threads by the caller, with its own ordering.
      candidate.lock.store(kUnlocked, std::memory_order_relaxed);
      candidate.signalled = initial_state == InitialState::kSignalled;
      candidate.first = nullptr;
      candidate.last = nullptr;
      return &candidate;
    }
  }
  errno = EMFILE;  // what a process out of kernel objects is told
  return nullptr;
}

bool set_event(EventHandle handle) {
  if (handle == nullptr) {
    errno = EINVAL;
    return false;
  }
  EventObject& event = *handle;
  if (!lock_event(event)) {
    return false;
  }
  Waiter* const released = event.first;
  if (released != nullptr) {
    unlink(event, *released);  // the claim: no other set, and no timeout, can take it now
    reach(test_points::Point::kSetClaimed, &event);
  } else {
    event.signalled = true;
  }
  const bool unlocked = unlock_event(event);
  if (released == nullptr) {
    return unlocked;
  }
  // From here on the set touches nothing of the event: once the waiter reads "released" it may
  // return and close the event, and a new event may take its storage.
  reach(test_points::Point::kSetUnlocked, &event);
  std::atomic<std::uint32_t>& word = released->word;
  // The last access to the record: once the waiter sees this it may return, and its frame goes.
  word.store(kReleased, std::memory_order_release);
  reach(test_points::Point::kSetStoredRelease, &event);
  // By now the released waiter may have returned, and another thread may sleep at the same
  // address: a later wait of its own, or anything else in this process that sleeps on a private
  // futex in memory that now holds that address. That is sound: the kernel takes the address as
  // a key only and touches no memory there, and futex(2) makes every FUTEX_WAIT caller take a
  // return as "look again", since the word may have changed in the meantime or the wake been
  // meant for another; every private futex sleeper in the process must already live with such
  // wakes, ours and not only ours.
  const bool woken = wake_one(&word);
  return unlocked && woken;
}

bool wait_event(EventHandle event) {
  return wait_until(event, Timeout::forever()) == WaitResult::kSignalled;
}

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  return wait_until(event, Timeout::after(timeout_ms));
}

void close_event(EventHandle event) {
  if (event != nullptr) {
    event->in_use.store(false, std::memory_order_release);
  }
}

}  // namespace platform
