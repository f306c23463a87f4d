// SPDX-License-Identifier: MIT
// POSIX backend of the auto-reset event, for Linux: a futex lock around each event's signal and
// its first-come list of blocked waiters, each waiter sleeping on a futex word of its own.
//
// wait: under the lock, a signal that is there is taken; otherwise the waiter appends its record
// (in its own stack frame) and sleeps on the record's word until a set marks it released.
// set: under the lock, the first listed waiter is taken off the list and marked released, or,
// with nobody listed, the signal is turned on; the released waiter is woken after the lock is
// let go, so that it never wakes only to wait for the setter's lock.
//
// The marking of a waiter's word is a release store and the waiter's reading of it an acquire
// load: they carry the setter's writes to the released thread. The lock's acquire and release
// carry them along the other way a set reaches a wait, through the signal.
#include "platform/auto_reset_event.h"

#include <linux/futex.h>
#include <sched.h>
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

// A blocked waiter, in its wait's stack frame; listed while it waits unreleased.
struct Waiter {
  std::atomic<std::uint32_t> word{0};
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

// Wakes one thread sleeping on the word at `address`. The address is a key only: the kernel
// neither reads nor writes the memory there for a private wake.
bool wake_one(const void* address) {
  return syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) >= 0;
}

// Takes the event's lock, sleeping while another thread holds it. False, with errno, only when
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
    if (sleep_while_equal(event.lock, kLockedWithSleepers, nullptr) == SleepResult::kFailed) {
      return false;
    }
  }
  return true;
}

// As lock_event(), for a waiter whose record is listed and must come off the list before its
// frame goes: it cannot leave without the lock. Should the kernel refuse the sleep, it yields
// instead; the lock is held only for a few instructions that never block, so that ends soon.
void lock_event_to_leave(EventObject& event) {
  if (lock_event(event)) {
    return;
  }
  const int reason = errno;
  for (;;) {
    std::uint32_t found = kUnlocked;
    if (event.lock.compare_exchange_weak(found, kLockedWithSleepers, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      break;
    }
    sched_yield();
  }
  errno = reason;
}

// Lets go of the lock, waking one thread that sleeps on it. False, with errno, only when the
// kernel refuses the wake; the lock is let go all the same.
bool unlock_event(EventObject& event) {
  if (event.lock.exchange(kUnlocked, std::memory_order_release) == kLockedWithSleepers) {
    return wake_one(&event.lock);
  }
  return true;
}

void append(EventObject& event, Waiter& waiter) {
  waiter.previous = event.last;
  waiter.next = nullptr;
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
}

// Leaves a wait that ended without being seen released (timed out, or the sleep refused):
// a set may have released this waiter in the meantime, and then the release is ours. Otherwise
// the waiter takes itself off the list, so that no later set is spent on it.
WaitResult leave_unreleased(EventObject& event, Waiter& waiter, WaitResult outcome) {
  const int reason = errno;
  lock_event_to_leave(event);
  const bool released = waiter.word.load(std::memory_order_acquire) == kReleased;
  if (!released) {
    unlink(event, waiter);
  }
  const bool unlocked = unlock_event(event);
  if (released) {
    return unlocked ? WaitResult::kSignalled : WaitResult::kFailed;
  }
  if (unlocked) {
    errno = reason;
  }
  return unlocked ? outcome : WaitResult::kFailed;
}

WaitResult wait_until(EventHandle handle, const Clock::time_point* deadline, bool may_block) {
  if (handle == nullptr) {
    errno = EINVAL;
    return WaitResult::kFailed;
  }
  EventObject& event = *handle;
  if (!lock_event(event)) {
    return WaitResult::kFailed;
  }
  if (event.signalled || !may_block) {
    const bool took = event.signalled;
    event.signalled = false;
    if (!unlock_event(event)) {
      // The event is consistent, but a thread asleep on the lock may stay so: the caller hears of
      // it, and a signal taken goes with the failed call.
      return WaitResult::kFailed;
    }
    return took ? WaitResult::kSignalled : WaitResult::kTimedOut;
  }
  Waiter waiter;
  append(event, waiter);
  if (!unlock_event(event)) {
    return leave_unreleased(event, waiter, WaitResult::kFailed);
  }
  for (;;) {
    if (waiter.word.load(std::memory_order_acquire) == kReleased) {
      return WaitResult::kSignalled;
    }
    switch (sleep_while_equal(waiter.word, kWaiting, deadline)) {
      case SleepResult::kLookAgain:
        break;
      case SleepResult::kTimedOut:
        return leave_unreleased(event, waiter, WaitResult::kTimedOut);
      case SleepResult::kFailed:
        return leave_unreleased(event, waiter, WaitResult::kFailed);
    }
  }
}

}  // namespace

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
  const void* released_word = nullptr;
  if (released != nullptr) {
    unlink(event, *released);
    released_word = &released->word;
    // The last touch of the record: once the waiter sees this it may return, and its frame goes.
    released->word.store(kReleased, std::memory_order_release);
  } else {
    event.signalled = true;
  }
  const bool unlocked = unlock_event(event);
  if (released_word == nullptr) {
    return unlocked;
  }
  // By now the released waiter may have seen its word and returned, so that the word is gone.
  // That is sound: a private futex wake uses the address only as the key of a sleeper to look
  // for and never reads or writes the memory there. The worst it can do is wake a later sleeper
  // on the same address early, and every sleeper here takes a wake as "look again".
  const bool woken = wake_one(released_word);
  return unlocked && woken;
}

bool wait_event(EventHandle event) {
  return wait_until(event, nullptr, true) == WaitResult::kSignalled;
}

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  if (timeout_ms == kWaitForever) {
    return wait_until(event, nullptr, true);
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return wait_until(event, &deadline, timeout_ms != 0);
}

void close_event(EventHandle event) {
  if (event != nullptr) {
    event->in_use.store(false, std::memory_order_release);
  }
}

}  // namespace platform
