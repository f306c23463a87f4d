// The auto-reset event's semantics: what a set leaves behind, how many waits it releases, and a
// long handshake between two threads.
//
// A lost wake-up must fail fast and surely. Waits that must return are unbounded (wait_event, as
// the demos wait), and a watchdog ends the test when they do not return in time; a wait that
// must take a signal already there is a timed wait of zero. The windows granted here are seconds,
// the waits they guard unbounded, so a timed-out wait can never pass for a released one.
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platform::EventHandle;
using platform::InitialState;
using platform::WaitResult;

using Clock = std::chrono::steady_clock;

// How long a released wait may take to return, or a step of the handshake to come round. Far
// more than a healthy event ever needs, even on a loaded two-core machine or under Wine.
constexpr auto kWindow = std::chrono::seconds(5);
constexpr std::uint32_t kMustBlockMs = 100;

// Ends the test process at once, failed, saying what hung: threads stuck in an unbounded wait
// cannot be joined, so returning from the test is no way out.
[[noreturn]] void fail_hung(const std::string& what) {
  std::fprintf(stderr, "FAILED, hung: %s\n", what.c_str());
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

// Fails the test with fail_hung(what) unless disarmed, by going out of scope, within `limit`.
class Watchdog {
 public:
  Watchdog(std::string what, Clock::duration limit)
      : thread_([this, what = std::move(what), limit] {
          std::unique_lock lock(mutex_);
          if (!disarmed_condition_.wait_for(lock, limit, [this] { return disarmed_; })) {
            fail_hung(what);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    disarmed_condition_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_condition_;
  bool disarmed_ = false;
  std::thread thread_;  // last: it uses the members above
};

// Owns an event for one test.
class Event {
 public:
  explicit Event(InitialState initial_state)
      : handle_(platform::create_auto_reset_event(initial_state)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { platform::close_event(handle_); }
  [[nodiscard]] EventHandle get() const { return handle_; }

 private:
  EventHandle handle_;
};

enum class Step : std::uint8_t {
  kSet,
  kWait,               // the unbounded wait returns
  kTimedWaitTakesIt,   // a timed wait of zero finds the signal and takes it
  kTimedWaitTimesOut,  // a timed wait finds no signal and gives up
};

struct SequenceCase {
  const char* name;
  InitialState initial_state;
  std::vector<Step> steps;
};

TEST(AutoResetEvent, SequencesOnOneThread) {
  using enum Step;
  constexpr auto kOff = InitialState::kNotSignalled;
  constexpr auto kOn = InitialState::kSignalled;
  const SequenceCase cases[] = {
      {"created signalled: one wait takes it", kOn, {kWait, kTimedWaitTimesOut}},
      {"created signalled: a timed wait takes it", kOn, {kTimedWaitTakesIt, kTimedWaitTimesOut}},
      {"created not signalled: a wait blocks", kOff, {kTimedWaitTimesOut}},
      {"a set before the wait is kept", kOff, {kSet, kWait, kTimedWaitTimesOut}},
      {"two sets, then one wait; a second wait blocks",
       kOff,
       {kSet, kSet, kTimedWaitTakesIt, kTimedWaitTimesOut}},
      {"setting a signalled event changes nothing", kOn, {kSet, kWait, kTimedWaitTimesOut}},
      {"a wait that timed out leaves the event usable",
       kOff,
       {kTimedWaitTimesOut, kSet, kWait, kSet, kTimedWaitTakesIt, kTimedWaitTimesOut}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event(c.initial_state);
    ASSERT_NE(event.get(), nullptr);
    for (const Step step : c.steps) {
      switch (step) {
        case kSet:
          EXPECT_TRUE(platform::set_event(event.get()));
          break;
        case kWait: {
          const Watchdog watchdog(std::string("a wait on a signalled event: ") + c.name, kWindow);
          EXPECT_TRUE(platform::wait_event(event.get()));
          break;
        }
        case kTimedWaitTakesIt:
          EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled);
          break;
        case kTimedWaitTimesOut:
          EXPECT_EQ(platform::wait_event_for(event.get(), kMustBlockMs), WaitResult::kTimedOut);
          break;
      }
    }
  }
}

TEST(AutoResetEvent, NullHandleIsRefused) {
  EXPECT_FALSE(platform::set_event(nullptr));
  EXPECT_FALSE(platform::wait_event(nullptr));
  EXPECT_EQ(platform::wait_event_for(nullptr, kMustBlockMs), WaitResult::kFailed);
}

// Waits until `count` reaches `target` or the window has passed; returns the count then.
int await_count(const std::atomic<int>& count, int target) {
  const auto give_up = Clock::now() + kWindow;
  while (count.load() < target && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count.load();
}

// Every set, made while several threads wait, releases exactly one of them; and threads that
// wait with a timeout, or gave up on one, change none of that.
TEST(AutoResetEvent, EachSetReleasesExactlyOneOfSeveralWaiters) {
  struct Case {
    const char* name;
    int unbounded_waiters;
    int timed_waiters;  // wait with a timeout far beyond the test's window
  };
  const Case cases[] = {
      {"one waiter", 1, 0},
      {"four waiters", 4, 0},
      {"timed and unbounded waiters together", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event(InitialState::kNotSignalled);
    ASSERT_NE(event.get(), nullptr);
    // A waiter that timed out before the others came must leave the event as it found it.
    ASSERT_EQ(platform::wait_event_for(event.get(), 1), WaitResult::kTimedOut);

    const int waiter_count = c.unbounded_waiters + c.timed_waiters;
    std::atomic<int> released{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> waiters;
    waiters.reserve(static_cast<std::size_t>(waiter_count));
    for (int i = 0; i < waiter_count; ++i) {
      const bool timed = i >= c.unbounded_waiters;
      waiters.emplace_back([&, timed] {
        const bool signalled =
            timed ? platform::wait_event_for(event.get(), 3'600'000) == WaitResult::kSignalled
                  : platform::wait_event(event.get());
        (signalled ? released : failed).fetch_add(1);
      });
    }
    // Let the waiters go to sleep; a waiter that is late finds the set kept instead, which
    // changes nothing below.
    std::this_thread::sleep_for(std::chrono::milliseconds(kMustBlockMs));
    for (int sets = 1; sets <= waiter_count; ++sets) {
      ASSERT_TRUE(platform::set_event(event.get()));
      if (await_count(released, sets) < sets) {
        fail_hung(std::string(c.name) + ": set " + std::to_string(sets) + " of " +
                  std::to_string(waiter_count) + " released no waiter (a lost wake-up)");
      }
      // Give a second release, if the event would wrongly make one, time to happen.
      std::this_thread::sleep_for(std::chrono::milliseconds(kMustBlockMs));
      ASSERT_EQ(released.load(), sets) << "one set released more than one wait";
    }
    for (std::thread& waiter : waiters) {
      waiter.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
        << "the signal outlived the wait it released";
  }
}

// The handshake of event_demo: two events pass one token back and forth. The counter is a plain
// int on purpose: only the events order the two threads' accesses to it.
TEST(AutoResetEvent, PingPongHandsOffWithoutLosingAWakeUp) {
#ifdef _WIN32
  constexpr int kRounds = 50'000;  // kernel calls cost more under emulation
#else
  constexpr int kRounds = 500'000;  // a million handoffs
#endif
  const Event ping(InitialState::kSignalled);
  const Event pong(InitialState::kNotSignalled);
  ASSERT_NE(ping.get(), nullptr);
  ASSERT_NE(pong.get(), nullptr);
  int shared_counter = 0;
  std::atomic<int> handoffs{0};
  std::atomic<bool> out_of_turn{false};

  const auto take_turns = [&](EventHandle mine, EventHandle theirs, int parity) {
    for (int round = 0; round < kRounds; ++round) {
      if (!platform::wait_event(mine)) {
        fail_hung("a wait failed");
      }
      if (shared_counter % 2 != parity) {
        out_of_turn.store(true);
      }
      ++shared_counter;
      handoffs.fetch_add(1, std::memory_order_relaxed);
      if (!platform::set_event(theirs)) {
        fail_hung("a set failed");
      }
    }
  };
  std::thread other(take_turns, pong.get(), ping.get(), 1);
  // The watchdog of the handshake: it must keep moving. A lost wake-up stops it for good.
  std::thread progress_watch([&] {
    int seen = -1;
    while (seen < 2 * kRounds) {
      const int now = await_count(handoffs, seen + 1);
      if (now == seen) {
        fail_hung("the handshake stopped after " + std::to_string(now) +
                  " handoffs (a lost wake-up)");
      }
      seen = now;
    }
  });
  take_turns(ping.get(), pong.get(), 0);
  other.join();
  progress_watch.join();

  EXPECT_FALSE(out_of_turn.load()) << "a thread ran out of turn";
  EXPECT_EQ(shared_counter, 2 * kRounds);
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
// Makes every FUTEX_WAIT of the calling thread (and only of it) fail with ENOSYS, as a kernel
// that refuses futexes would, while FUTEX_WAKE still works. Returns false where no filter can be
// installed (under an emulator).
bool refuse_futex_waits_on_this_thread() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
  constexpr auto kAllow = 7;  // the index of the last instruction
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, kAllow - 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, kAllow - 4),
      // The operation is the second argument; its low 32 bits come first on these machines.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<std::uint32_t>(FUTEX_CMD_MASK)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FUTEX_WAIT, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static_assert(sizeof filter / sizeof filter[0] == kAllow + 2);
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// A wait that the kernel refuses fails, with the kernel's reason, instead of going round and
// round; it leaves the event as it found it.
TEST(AutoResetEvent, AWaitTheKernelRefusesFailsWithItsReason) {
#if defined(__SANITIZE_THREAD__)
  constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
  constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
  constexpr bool kThreadSanitizer = false;
#endif
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's own locks wait on futexes, which the filter refuses";
  }
  const Event event(InitialState::kNotSignalled);
  ASSERT_NE(event.get(), nullptr);
  enum Outcome : int { kRunning, kFailed, kReturned, kNoFilter };
  std::atomic<int> outcome{kRunning};
  std::atomic<int> done{0};
  int error = 0;
  // The thread never ends: with its futex waits refused, glibc's own exit path would spin.
  // It sleeps, detached, until the process ends, and touches nothing once `done` is set.
  std::thread([&] {
    if (!refuse_futex_waits_on_this_thread()) {
      outcome = kNoFilter;
    } else {
      const bool returned = platform::wait_event(event.get());
      error = errno;
      const WaitResult timed = platform::wait_event_for(event.get(), 3'600'000);
      outcome = returned || timed != WaitResult::kFailed ? kReturned : kFailed;
    }
    done = 1;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }).detach();
  if (await_count(done, 1) < 1) {
    fail_hung("a wait that the kernel refused went round again instead of failing");
  }
  if (outcome == kNoFilter) {
    GTEST_SKIP() << "no seccomp filter can be installed here (an emulator?)";
  }
  EXPECT_EQ(outcome, kFailed);
  EXPECT_EQ(error, ENOSYS);
  ASSERT_TRUE(platform::set_event(event.get()));
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled)
      << "the failed waits left the event in another state";
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut);
}
#endif

#ifndef _WIN32
// Events come from a fixed pool; creation beyond it returns a null handle, as the kernel does
// when it has no more objects, and a closed event can be had again.
TEST(AutoResetEvent, CreationBeyondThePoolReturnsNull) {
  std::vector<EventHandle> events;
  for (EventHandle event;
       (event = platform::create_auto_reset_event(InitialState::kNotSignalled)) != nullptr;) {
    events.push_back(event);
    ASSERT_LT(events.size(), 100'000U) << "creation never fails";
  }
  EXPECT_GE(events.size(), 2U);
  // Closed while signalled, the event must not carry that signal into its next life.
  ASSERT_TRUE(platform::set_event(events.back()));
  platform::close_event(events.back());
  const EventHandle again = platform::create_auto_reset_event(InitialState::kNotSignalled);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(platform::wait_event_for(again, kMustBlockMs), WaitResult::kTimedOut);
  platform::close_event(again);
  events.pop_back();
  for (EventHandle event : events) {
    platform::close_event(event);
  }
}
#endif

}  // namespace
