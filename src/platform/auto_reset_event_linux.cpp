// SPDX-License-Identifier: MIT
// Linux backend of the auto-reset event: one futex word holding the event's lock and its signal,
// and under the lock a FIFO list of the blocked waiters, each sleeping on the futex word of a
// record of its own.
//
// The signal is taken by one read-modify-write of the event's word, with or without the lock: a
// wait of zero takes it or times out without ever waiting for another thread. A wait that must
// block takes the lock (sleeping on the word no longer than its deadline allows), and lists a
// record taken from a process-wide pool; then it unlocks and sleeps on the record's word until a
// set stores "released" there or its deadline passes. A set, under the lock, takes the first
// listed record off the list and unlocks, then releases the record's waiter by a compare-and-swap
// from "waiting" to "released" and wakes it; with nobody listed, it unlocks and turns the signal
// on in one exchange of the event's word. Either way that read-modify-write is the set's last
// access to memory that the thread it releases may free: a released waiter may close the event
// at once, and a new event take its storage, while the set is still to make its wake.
//
// A waiter that gives up (its deadline passed, or a futex call refused) leaves by one
// compare-and-swap of its record's word from "waiting" to "abandoned", without the lock: no
// thread stalled anywhere in the event can hold it back. Whoever loses that race knows who won: a
// set that finds "abandoned" released nobody and goes round again to the next waiter (or the
// signal), and a waiter that finds "released" was released. The abandoned record stays listed
// until the lock's next holder takes it off and frees it, or, if a set has already taken it off,
// that set frees it: so records live in static storage, not in the waiter's stack frame.
//
// Late wakes: the set's wake of the waiter it released goes to the record's address, and the
// record may by then serve another wait (of any event); the wake of the threads asleep on the
// lock that a set makes after turning the signal on goes to the event's word, which may by then
// be a new event's. Either is a spurious wake-up there, and its sleepers look again.
//
// Orders: the set's release is a release compare-and-swap and the waiter's load of its word an
// acquire load (an acquire compare-and-swap where it gives up), so what the setter wrote before
// its set is visible to the released thread. The signal is turned on by the set's release
// exchange and taken by an acquire read-modify-write. The lock is taken by an acquire
// compare-and-swap and unlocked by a release exchange.
#include "platform/auto_reset_event.h"
#include "platform/auto_reset_event_test_points.h"
#include "platform/cache_line.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>

#if !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>
#endif

namespace platform {
namespace {

// The states of a record's word. A free record is nobody's; a waiting one is listed on an event
// (or taken off by a set that has yet to release it) and its thread sleeps on it.
constexpr std::uint32_t kWaiting = 0;
constexpr std::uint32_t kReleased = 1;
constexpr std::uint32_t kAbandoned = 2;
constexpr std::uint32_t kFree = 3;

// A blocked waiter's record. A record on its own span of false sharing: its word is written by
// the set that releases it and slept on by its waiter, and no other waiter's record should be
// dragged along.
struct alignas(kDestructiveInterferenceSize) Waiter {
  std::atomic<std::uint32_t> word{kFree};
  // Guarded by the lock of the event the record is listed on: `listed` is true from the append
  // until a set or the lock's holder takes the record off the list.
  bool listed = false;
  Waiter* previous = nullptr;
  Waiter* next = nullptr;
};

// The event's word: the lock, whether threads may sleep on it, and the signal. The signal is
// never on while a wait or a set holds the lock: a set turns it on as it unlocks, and a thread
// that finds it on takes it (a wait) or leaves it (a set) instead of locking.
constexpr std::uint32_t kUnlocked = 0;
constexpr std::uint32_t kLockedBit = 1;
constexpr std::uint32_t kSleepersBit = 2;
constexpr std::uint32_t kSignalBit = 4;

}  // namespace

// Each event on a span of its own, so that events that unrelated threads use do not contend for
// one cache line (see cache_line.h). `first`, `last` and the records they list are guarded by
// the lock.
struct alignas(kDestructiveInterferenceSize) EventObject {
  std::atomic<std::uint32_t> word{kUnlocked};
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

// Waiter records, as many as threads may be blocked in our waits at once in the process (with the
// records of waits that gave up, until the lock's next holder frees them).
constexpr std::size_t kWaiterPoolSize = 256;
Waiter g_waiter_pool[kWaiterPoolSize];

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

// Misuse that the contract forbids stops a debug build with a message; a release build does not
// look.
#if !defined(NDEBUG)
void misuse(const char* what) {
  std::fprintf(stderr, "auto-reset event misused: %s\n", what);
  std::abort();
}
void expect_open(const EventObject& event, const char* call) {
  if (!event.in_use.load(std::memory_order_relaxed)) {
    misuse(call);
  }
}
#else
constexpr void misuse(const char* /*what*/) {}
constexpr void expect_open(const EventObject& /*event*/, const char* /*call*/) {}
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

// Sleeps while `word` holds `expected`, until woken or the timeout runs out. Spurious wake-ups
// are fine: callers look again.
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
  const long slept = syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
  const int reason = errno;
  reach(test_points::Point::kSleepReturned, nullptr);
  if (slept == 0) {
    return SleepResult::kLookAgain;
  }
  errno = reason;
  switch (reason) {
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

// Wakes one thread, or every thread, sleeping on the word at `address`. The address is a key
// only: the kernel neither reads nor writes the memory there for a private wake.
bool wake(const void* address, int count) {
  return syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0) >= 0;
}
bool wake_one(const void* address) { return wake(address, 1); }
// Every sleeper: a thread woken from the lock may take the signal, or time out, and leave without
// the lock, so one wake could end with it while others sleep on a free lock.
bool wake_all(const void* address) { return wake(address, std::numeric_limits<int>::max()); }

enum class LockResult : std::uint8_t { kLocked, kSignalOn, kTimedOut, kFailed };
// Who locks: a wait takes a signal it finds instead, a set leaves it on, a close locks anyway.
enum class Locker : std::uint8_t { kWait, kSet, kClose };

// Locks the event, sleeping while another thread holds the lock, no longer than `timeout`
// allows (with Timeout::none(), one try). kSignalOn: the event was signalled and not locked, and
// a wait took the signal, or a set left it on with a release that changes nothing. kFailed, with
// errno, only when the kernel refuses the sleep. Unless kLocked, the lock is not ours (the word
// may be left saying "sleepers", which costs its holder one needless wake).
LockResult lock_event(EventObject& event, const Timeout& timeout, Locker locker) {
  // The first try takes the word for a free lock without the signal, the likeliest case, so
  // that an uncontended lock is one compare-and-swap; a failure tells what the word holds.
  std::uint32_t seen = kUnlocked;
  std::uint32_t slept = 0;  // kSleepersBit once this thread has slept: others may sleep too
  for (;;) {
    if ((seen & kSignalBit) != 0 && locker != Locker::kClose) {
      const bool take = locker == Locker::kWait;
      if (event.word.compare_exchange_weak(
              seen, take ? seen & ~kSignalBit : seen,
              take ? std::memory_order_acquire : std::memory_order_release,
              std::memory_order_relaxed)) {
        return LockResult::kSignalOn;
      }
    } else if ((seen & kLockedBit) == 0) {
      if (event.word.compare_exchange_weak(seen, seen | kLockedBit | slept,
                                           std::memory_order_acquire, std::memory_order_relaxed)) {
        return LockResult::kLocked;
      }
    } else if (!timeout.may_sleep()) {
      return LockResult::kTimedOut;
    } else if ((seen & kSleepersBit) == 0) {
      // From now the word says "sleepers", so that whoever unlocks wakes them.
      if (event.word.compare_exchange_weak(seen, seen | kSleepersBit, std::memory_order_relaxed,
                                           std::memory_order_relaxed)) {
        seen |= kSleepersBit;
      }
    } else {
      switch (sleep_while_equal(event.word, seen, timeout)) {
        case SleepResult::kLookAgain:
          slept = kSleepersBit;
          seen = event.word.load(std::memory_order_relaxed);
          break;
        case SleepResult::kTimedOut:
          return LockResult::kTimedOut;
        case SleepResult::kFailed:
          return LockResult::kFailed;
      }
    }
  }
}

// Unlocks the event, leaving the signal off, and wakes the threads that sleep on the lock. False,
// with errno, only when the kernel refuses the wake; the event is unlocked all the same.
bool unlock_event(EventObject& event) {
  if ((event.word.exchange(kUnlocked, std::memory_order_release) & kSleepersBit) != 0) {
    return wake_all(&event.word);
  }
  return true;
}

// Takes the signal if it is on: one read-modify-write, so that of several threads at once
// exactly one takes it, with or without the lock.
bool take_signal(EventObject& event) {
  return (event.word.fetch_and(~kSignalBit, std::memory_order_acquire) & kSignalBit) != 0;
}

// The record this thread used last: the first it tries, as it is most likely free again and in
// this processor's cache.
thread_local std::size_t t_last_record = 0;

// A free record from the pool, or null (errno EAGAIN) when every record is in use.
Waiter* take_record() {
  for (std::size_t tried = 0; tried < kWaiterPoolSize; ++tried) {
    const std::size_t index = (t_last_record + tried) % kWaiterPoolSize;
    Waiter& record = g_waiter_pool[index];
    std::uint32_t found = kFree;
    // The load spares the lines of records in use a read-modify-write.
    if (record.word.load(std::memory_order_relaxed) == kFree &&
        record.word.compare_exchange_strong(found, kWaiting, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      t_last_record = index;
      return &record;
    }
  }
  errno = EAGAIN;
  return nullptr;
}

// Returns a record to the pool. Its last user's accesses happen before the next user's take.
void free_record(Waiter& record) { record.word.store(kFree, std::memory_order_release); }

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

// Under the lock: takes the records of waits that gave up off the list, and frees them.
void drop_abandoned(EventObject& event) {
  for (Waiter* record = event.first; record != nullptr;) {
    Waiter* const next = record->next;
    if (record->word.load(std::memory_order_acquire) == kAbandoned) {
      unlink(event, *record);
      free_record(*record);
    }
    record = next;
  }
}

// Leaves a wait that ends without having read "released" (its deadline passed, or a futex call
// refused, with `reason`), without waiting for any other thread: the waiter gives its record up
// by one compare-and-swap, unless a set has released it first. A failure is reported even then
// (the release goes with the failed call); a timeout has one last look at the signal.
WaitResult leave_unreleased(EventObject& event, Waiter& waiter, WaitResult outcome, int reason) {
  std::uint32_t found = kWaiting;
  // Giving the record up releases it: whoever frees it comes after all this wait did with it.
  if (!waiter.word.compare_exchange_strong(found, kAbandoned, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    free_record(waiter);  // released: the set is done with the record
    if (outcome == WaitResult::kFailed) {
      errno = reason;
      return WaitResult::kFailed;
    }
    return WaitResult::kSignalled;
  }
  // The record is the lock's next holder's to free, or the set's that has taken it off the list.
  if (outcome == WaitResult::kFailed) {
    errno = reason;
    return WaitResult::kFailed;
  }
  return take_signal(event) ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

WaitResult wait_until(EventHandle handle, const Timeout& timeout) {
  if (handle == nullptr) {
    errno = EINVAL;
    return WaitResult::kFailed;
  }
  EventObject& event = *handle;
  expect_open(event, "a wait on a closed event");
  if (take_signal(event)) {
    return WaitResult::kSignalled;
  }
  if (!timeout.may_sleep()) {
    return WaitResult::kTimedOut;
  }
  switch (lock_event(event, timeout, Locker::kWait)) {
    case LockResult::kLocked:
      break;
    case LockResult::kSignalOn:
      return WaitResult::kSignalled;
    case LockResult::kTimedOut:
      return take_signal(event) ? WaitResult::kSignalled : WaitResult::kTimedOut;
    case LockResult::kFailed:
      return WaitResult::kFailed;
  }
  reach(test_points::Point::kWaitFoundNoSignal, &event);
  drop_abandoned(event);
  Waiter* const waiter = take_record();
  if (waiter == nullptr) {
    const int reason = errno;
    if (unlock_event(event)) {
      errno = reason;
    }
    return WaitResult::kFailed;
  }
  append(event, *waiter);
  const bool unlocked = unlock_event(event);
  const int unlock_error = errno;
  reach(test_points::Point::kWaitListed, &event);
  if (!unlocked) {
    return leave_unreleased(event, *waiter, WaitResult::kFailed, unlock_error);
  }
  for (;;) {
    if (waiter->word.load(std::memory_order_acquire) == kReleased) {
      free_record(*waiter);
      return WaitResult::kSignalled;
    }
    switch (sleep_while_equal(waiter->word, kWaiting, timeout)) {
      case SleepResult::kLookAgain:
        break;
      case SleepResult::kTimedOut:
        reach(test_points::Point::kWaitTimedOut, &event);
        return leave_unreleased(event, *waiter, WaitResult::kTimedOut, ETIMEDOUT);
      case SleepResult::kFailed:
        return leave_unreleased(event, *waiter, WaitResult::kFailed, errno);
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
      // The handle is handed to other threads by the caller, with its own ordering; the relaxed
      // store ends whatever release sequence the event's last life left on its word.
      candidate.word.store(initial_state == InitialState::kSignalled ? kSignalBit : kUnlocked,
                           std::memory_order_relaxed);
      candidate.first = nullptr;
      candidate.last = nullptr;
      return &candidate;
    }
  }
  errno = EMFILE;  // what a process out of kernel objects is told
  return nullptr;
}

namespace {
// Returns false with errno `reason`, the error of an earlier step that the call reports.
bool failed_with(int reason) {
  errno = reason;
  return false;
}
}  // namespace

bool set_event(EventHandle handle) {
  if (handle == nullptr) {
    errno = EINVAL;
    return false;
  }
  EventObject& event = *handle;
  expect_open(event, "a set of a closed event");
  bool unlocked = true;
  int unlock_error = 0;
  Waiter* released = nullptr;
  while (released == nullptr) {
    switch (lock_event(event, Timeout::forever(), Locker::kSet)) {
      case LockResult::kLocked:
        break;
      case LockResult::kSignalOn:
        return unlocked || failed_with(unlock_error);
      case LockResult::kTimedOut:
      case LockResult::kFailed:
        return false;
    }
    drop_abandoned(event);
    Waiter* const claimed = event.first;
    if (claimed == nullptr) {
      reach(test_points::Point::kSetFoundNobody, &event);
      // Unlocks and turns the signal on: the last access to the event, since a wait may take the
      // signal, return and close the event at once. The wake may reach a new event's sleepers.
      const std::uint32_t before = event.word.exchange(kSignalBit, std::memory_order_release);
      reach(test_points::Point::kSetSignalled, &event);
      if ((before & kSleepersBit) != 0 && !wake_all(&event.word)) {
        return false;
      }
      return unlocked || failed_with(unlock_error);
    }
    unlink(event, *claimed);  // the claim: no other set can take it now
    reach(test_points::Point::kSetClaimed, &event);
    if (!unlock_event(event)) {
      unlocked = false;
      unlock_error = errno;
    }
    reach(test_points::Point::kSetUnlocked, &event);
    std::uint32_t found = kWaiting;
    if (claimed->word.compare_exchange_strong(found, kReleased, std::memory_order_release,
                                              std::memory_order_acquire)) {
      released = claimed;
    } else {
      // The waiter gave up before its release: the set released nobody, frees the record and
      // goes round again, to the next waiter or the signal.
      free_record(*claimed);
    }
  }
  // From here the set touches nothing of the event: the released waiter may have returned and
  // closed it. The wake may reach a later wait that took the record meanwhile, as a spurious
  // wake-up.
  reach(test_points::Point::kSetReleased, &event);
  if (!wake_one(&released->word)) {
    return false;
  }
  return unlocked || failed_with(unlock_error);
}

bool wait_event(EventHandle event) {
  return wait_until(event, Timeout::forever()) == WaitResult::kSignalled;
}

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  return wait_until(event, Timeout::after(timeout_ms));
}

void close_event(EventHandle handle) {
  if (handle == nullptr) {
    return;
  }
  EventObject& event = *handle;
  expect_open(event, "close_event of a closed event");
  // A wait that gave up may have left its record listed: it goes back to the pool here.
  if (lock_event(event, Timeout::none(), Locker::kClose) != LockResult::kLocked) {
    misuse("close_event while a thread holds the event's lock (a wait or set is under way)");
  } else {
    drop_abandoned(event);
    if (event.first != nullptr) {
      misuse("close_event while a thread waits on the event");
    }
    // Nobody sleeps on the lock of an unused event; a signal goes with the event.
    event.word.store(kUnlocked, std::memory_order_release);
  }
  event.in_use.store(false, std::memory_order_release);
}

}  // namespace platform
