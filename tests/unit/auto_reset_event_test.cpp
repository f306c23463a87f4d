// SPDX-License-Identifier: MIT
// The auto-reset event's semantics: what a set leaves behind, how many waits it releases, what a
// wait promises about time, the end of an event's life, the futex calls the kernel refuses, the
// misuse that debug builds stop on, and a long handshake between two threads.
//
// A lost wake-up must fail fast and surely. Waits that must return are unbounded (wait_event, as
// the demos wait), and a watchdog ends the test when they do not return in time; a wait that
// must take a signal already there is a timed wait of zero. The windows granted here are seconds,
// the waits they guard unbounded, so a timed-out wait can never pass for a released one.
#include "platform/auto_reset_event.h"
#include "platform/auto_reset_event_test_points.h"
#include "platform/unique_event.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/ucontext.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
// Results print as their names in the tests' messages.
void PrintTo(WaitResult result, std::ostream* out) {
  switch (result) {
    case WaitResult::kSignalled:
      *out << "kSignalled";
      break;
    case WaitResult::kTimedOut:
      *out << "kTimedOut";
      break;
    case WaitResult::kFailed:
      *out << "kFailed";
      break;
  }
}
}  // namespace platform

namespace {

using platform::EventHandle;
using platform::InitialState;
using platform::WaitResult;
using Event = platform::UniqueEvent;

using Clock = std::chrono::steady_clock;

// How long a released wait may take to return, or a step of the handshake to come round. Far
// more than a healthy event ever needs, even on a loaded two-core machine or under Wine.
constexpr auto kWindow = std::chrono::seconds(5);
constexpr std::uint32_t kMustBlockMs = 100;
// How long a test holds a thread at a step of its own to show that another does not wait for it.
constexpr auto kStall = std::chrono::seconds(1);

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

// ---- The rules with several threads, whatever the timing --------------------------------------
//
// "Blocked" is established positively where the platform lets a test see it: on Linux, natively
// and under qemu-user (which runs each guest thread on a host thread and its futex calls as the
// host's), the waiting thread's own /proc entry says it sleeps in a futex wait. A waiter is
// brought into its wait alone, the others already asleep, so that nothing but the wait itself can
// put it to sleep there. Windows has no such view of another thread; there a waiter announces
// that it is entering the wait and a pause lets it get there. A pause that is too short can only
// make a correct event look wrong (a set with nobody waiting yet is kept or absorbed, which every
// case here sees), never hide a fault. No case pauses between two sets.

#if defined(__linux__)
std::string first_line(const std::string& path) {
  std::string line;
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, file) != nullptr) {
      line = buffer;
    }
    std::fclose(file);
  }
  return line;
}

// The kernel's view of a thread of this process: sleeping, in a futex wait.
bool asleep_in_futex_wait(int tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
  const std::string stat = first_line(task + "stat");
  const std::size_t after_name = stat.rfind(") ");
  if (after_name == std::string::npos || after_name + 2 >= stat.size() ||
      stat[after_name + 2] != 'S') {
    return false;
  }
  if (first_line(task + "wchan").find("futex") != std::string::npos) {
    return true;
  }
  // Where wchan is hidden, the system call being made says it natively (under an emulator
  // the number is the host's, and then only wchan can tell).
  const std::string call = first_line(task + "syscall");
  return call.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}
#endif

// How a waiter waits: the unbounded wait, the timed one that never runs out, one with a limit
// far beyond the test's window, or one with a limit of the caller's.
enum class WaitKind : std::uint8_t { kUnbounded, kForever, kLong, kTimed };

class BlockedWaiter {
 public:
  BlockedWaiter(EventHandle event, WaitKind kind, std::atomic<int>& released,
                std::uint32_t timeout_ms = 0)
      : thread_([this, event, kind, &released, timeout_ms] {
#if defined(__linux__)
          tid_.store(static_cast<int>(syscall(SYS_gettid)));
#endif
          entering_.store(true);
          switch (kind) {
            case WaitKind::kUnbounded:
              result_ = platform::wait_event(event) ? WaitResult::kSignalled : WaitResult::kFailed;
              break;
            case WaitKind::kForever:
              result_ = platform::wait_event_for(event, platform::kWaitForever);
              break;
            case WaitKind::kLong:
              result_ = platform::wait_event_for(event, 3'600'000);
              break;
            case WaitKind::kTimed:
              result_ = platform::wait_event_for(event, timeout_ms);
              break;
          }
          returned_.store(true);
          if (result_ == WaitResult::kSignalled) {
            released.fetch_add(1);
          }
        }) {
  }
  BlockedWaiter(const BlockedWaiter&) = delete;
  BlockedWaiter& operator=(const BlockedWaiter&) = delete;
  ~BlockedWaiter() { thread_.join(); }

  // Returns once the waiter is asleep in its wait; ends the test if it never gets there.
  void await_blocked(const std::string& what) const {
    if (!blocked_before_returning(what)) {
      fail_hung(what + ": the wait returned instead of blocking");
    }
  }

  // True once the waiter is seen asleep in its wait, false if its wait returned first (a timed
  // one may); ends the test if neither happens within the window.
  [[nodiscard]] bool blocked_before_returning(const std::string& what) const {
    const auto give_up = Clock::now() + kWindow;
    while (!entering_.load()) {
      if (Clock::now() > give_up) {
        fail_hung(what + ": the waiter never entered its wait");
      }
      std::this_thread::yield();
    }
#if defined(__linux__)
    // Seen twice in a row, so that a passing sleep on some other lock is not taken for it.
    int seen = 0;
    while (seen < 2) {
      if (returned_.load()) {
        return false;
      }
      if (Clock::now() > give_up) {
        fail_hung(what + ": the waiter was never seen asleep in its wait");
      }
      seen = asleep_in_futex_wait(tid_.load()) ? seen + 1 : 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(kMustBlockMs));
    return !returned_.load();
#endif
  }

  [[nodiscard]] bool returned() const { return returned_.load(); }
#if defined(__linux__)
  [[nodiscard]] int tid() const { return tid_.load(); }
#endif
  [[nodiscard]] WaitResult result() const { return result_; }  // once returned() or joined

 private:
#if defined(__linux__)
  std::atomic<int> tid_{0};
#endif
  std::atomic<bool> entering_{false};
  std::atomic<bool> returned_{false};
  WaitResult result_ = WaitResult::kFailed;
  std::thread thread_;  // last: it uses the members above
};

enum class Rule : std::uint8_t {
  // A new waiter enters wait_event(), wait_event_for(kWaitForever) or wait_event_for() with a
  // limit of an hour, and is seen blocked.
  kBlockUnbounded,
  kBlockForever,
  kBlockLong,
  // This thread sets the event; or two other threads do, started together; or this thread does,
  // and another, already running, makes a wait_event_for(0) right after it, which times out.
  kSet,
  kSetTwiceAtOnce,
  kSetThenOtherZeroWaitTimesOut,
  // Several other threads, started together, each make a wait_event_for(0): exactly one of them
  // takes the signal that is there, and the others time out.
  kZeroWaitsAtOnceTakeOne,
  // This thread's wait_event_for(0) takes the signal; or finds none and times out.
  kZeroWaitTakes,
  kZeroWaitTimesOut,
  // The waiters released so far reach this count within the window.
  kReleasedBecomes1,
  kReleasedBecomes2,
  kReleasedBecomes3,
};

struct RuleCase {
  const char* id;    // the test's name
  const char* name;  // what it shows
  InitialState initial_state;
  std::vector<Rule> steps;  // at the end every waiter must have been released, each once
  // Rounds on a fresh event each: more than one where a faulty event gets away with it in some
  // rounds, because the race it loses is not always run the same way.
  int rounds = 1;
};

// Lets `count` threads make a zero-time wait at once; returns how many took a signal (a failed
// wait counts as none, and fails the test).
int zero_waits_at_once(EventHandle event, int count) {
  std::atomic<int> ready{0};
  std::atomic<int> took{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < count) {
        std::this_thread::yield();
      }
      switch (platform::wait_event_for(event, 0)) {
        case WaitResult::kSignalled:
          took.fetch_add(1);
          break;
        case WaitResult::kTimedOut:
          break;
        case WaitResult::kFailed:
          failed.fetch_add(1);
          break;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed.load(), 0);
  return took.load();
}

// Lets two threads go at once: each counts itself in and waits until both have.
void set_from_two_threads_at_once(EventHandle event) {
  std::atomic<int> ready{0};
  std::atomic<int> refused{0};
  const auto set_when_both_ready = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
      std::this_thread::yield();
    }
    if (!platform::set_event(event)) {
      refused.fetch_add(1);
    }
  };
  std::thread first(set_when_both_ready);
  std::thread second(set_when_both_ready);
  first.join();
  second.join();
  EXPECT_EQ(refused.load(), 0);
}

const RuleCase kRuleCases[] = {
    {"TwoBlockedTwoSetsInARow",
     "two blocked, two sets in a row: both leave",
     InitialState::kNotSignalled,
     {Rule::kBlockUnbounded, Rule::kBlockUnbounded, Rule::kSet, Rule::kSet, Rule::kReleasedBecomes2,
      Rule::kZeroWaitTimesOut}},
    {"ThreeBlockedThreeSetsInARow",
     "three blocked, in each kind of wait, three sets in a row: all leave",
     InitialState::kNotSignalled,
     {Rule::kBlockUnbounded, Rule::kBlockForever, Rule::kBlockLong, Rule::kSet, Rule::kSet,
      Rule::kSet, Rule::kReleasedBecomes3, Rule::kZeroWaitTimesOut}},
    {"TwoBlockedTwoSettersAtOnce",
     "two blocked, two setters at once: both leave",
     InitialState::kNotSignalled,
     {Rule::kBlockLong, Rule::kBlockUnbounded, Rule::kSetTwiceAtOnce, Rule::kReleasedBecomes2,
      Rule::kZeroWaitTimesOut}},
    {"SetterCannotTakeBackItsRelease",
     "a set releases the sleeper, not the setter's own zero-time wait",
     InitialState::kNotSignalled,
     {Rule::kBlockUnbounded, Rule::kSet, Rule::kZeroWaitTimesOut, Rule::kReleasedBecomes1,
      Rule::kZeroWaitTimesOut}},
    {"OtherThreadCannotTakeTheRelease",
     "a set releases the sleeper, not another thread's zero-time wait",
     InitialState::kNotSignalled,
     {Rule::kBlockForever, Rule::kSetThenOtherZeroWaitTimesOut, Rule::kReleasedBecomes1,
      Rule::kZeroWaitTimesOut},
     20},
    {"OneSetReleasesOneOfTwo",
     "a set releases one of two sleepers and leaves no signal",
     InitialState::kNotSignalled,
     {Rule::kBlockUnbounded, Rule::kBlockLong, Rule::kSet, Rule::kReleasedBecomes1,
      Rule::kZeroWaitTimesOut, Rule::kSet, Rule::kReleasedBecomes2, Rule::kZeroWaitTimesOut}},
    {"SetsWithNobodyBlockedDoNotAddUp",
     "with nobody blocked a set is kept and a second adds nothing",
     InitialState::kNotSignalled,
     {Rule::kSet, Rule::kSet, Rule::kZeroWaitTakes, Rule::kZeroWaitTimesOut, Rule::kBlockUnbounded,
      Rule::kSet, Rule::kReleasedBecomes1, Rule::kZeroWaitTimesOut}},
    {"SeveralWaitsAgainstOneSignalOneTakesIt",
     "four zero-time waits started against one signal: exactly one takes it",
     InitialState::kNotSignalled,
     {Rule::kSet, Rule::kZeroWaitsAtOnceTakeOne, Rule::kZeroWaitTimesOut, Rule::kBlockUnbounded,
      Rule::kSet, Rule::kReleasedBecomes1, Rule::kZeroWaitTimesOut},
     200},
    {"InitialSignalIsTakenOnce",
     "a signal left by creation and a set is taken once, then waits block",
     InitialState::kSignalled,
     {Rule::kSet, Rule::kZeroWaitTakes, Rule::kBlockForever, Rule::kBlockUnbounded, Rule::kSet,
      Rule::kSet, Rule::kReleasedBecomes2, Rule::kZeroWaitTimesOut}},
};

// One round of a case, on an event of its own.
void hold_once(const RuleCase& c) {
  const Watchdog watchdog(std::string("the rules: ") + c.name, 4 * kWindow);
  const Event event(c.initial_state);
  ASSERT_NE(event.get(), nullptr);
  std::atomic<int> released{0};
  std::vector<std::unique_ptr<BlockedWaiter>> waiters;
  const auto block = [&](WaitKind kind) {
    waiters.push_back(std::make_unique<BlockedWaiter>(event.get(), kind, released));
    waiters.back()->await_blocked(std::string(c.name) + ", waiter " +
                                  std::to_string(waiters.size()));
  };
  const auto await_released = [&](int target) {
    if (await_count(released, target) < target) {
      fail_hung(std::string(c.name) + ": " + std::to_string(released.load()) + " of " +
                std::to_string(target) + " waiters released; a release was lost");
    }
  };
  for (const Rule step : c.steps) {
    switch (step) {
      case Rule::kBlockUnbounded:
        block(WaitKind::kUnbounded);
        break;
      case Rule::kBlockForever:
        block(WaitKind::kForever);
        break;
      case Rule::kBlockLong:
        block(WaitKind::kLong);
        break;
      case Rule::kSet:
        EXPECT_TRUE(platform::set_event(event.get()));
        break;
      case Rule::kSetTwiceAtOnce:
        set_from_two_threads_at_once(event.get());
        break;
      case Rule::kZeroWaitsAtOnceTakeOne:
        EXPECT_EQ(zero_waits_at_once(event.get(), 4), 1)
            << "several waits against one signal: exactly one must take it";
        break;
      case Rule::kZeroWaitTakes:
        EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled);
        break;
      case Rule::kZeroWaitTimesOut:
        EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
            << "the event was left signalled";
        break;
      case Rule::kSetThenOtherZeroWaitTimesOut: {
        // The other thread is running before the set, so that its wait follows it at once.
        std::atomic<bool> set_done{false};
        WaitResult other = WaitResult::kFailed;
        std::thread other_thread([&] {
          while (!set_done.load()) {
            std::this_thread::yield();
          }
          other = platform::wait_event_for(event.get(), 0);
        });
        EXPECT_TRUE(platform::set_event(event.get()));
        set_done.store(true);
        other_thread.join();
        EXPECT_EQ(other, WaitResult::kTimedOut) << "another thread took the sleeper's release";
        break;
      }
      case Rule::kReleasedBecomes1:
        await_released(1);
        break;
      case Rule::kReleasedBecomes2:
        await_released(2);
        break;
      case Rule::kReleasedBecomes3:
        await_released(3);
        break;
    }
  }
  // A set that released two waits shows up above: the next set leaves a signal behind, or the
  // last waiter is never released.
  if (released.load() != static_cast<int>(waiters.size())) {
    fail_hung(std::string(c.name) + ": a waiter was never released");
  }
  for (const auto& waiter : waiters) {
    EXPECT_EQ(waiter->result(), WaitResult::kSignalled);
  }
}

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.id; }

class EventRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EventRules, Hold) {
  const RuleCase& c = GetParam();
  SCOPED_TRACE(c.name);
  for (int round = 0; round < c.rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    hold_once(c);
  }
}

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, EventRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.id);
                         });

#ifndef _WIN32
// On Linux a set releases the waiter that has been blocked the longest (on Windows the kernel
// chooses, and no order is promised). Each release is awaited before the next set here: the
// order is the point, not sets in a row.
TEST(AutoResetEvent, ReleasesTheLongestBlockedFirst) {
  const Watchdog watchdog("the longest blocked first", 4 * kWindow);
  const Event event(InitialState::kNotSignalled);
  ASSERT_NE(event.get(), nullptr);
  std::atomic<int> released{0};
  std::vector<std::unique_ptr<BlockedWaiter>> waiters;
  for (const WaitKind kind : {WaitKind::kLong, WaitKind::kUnbounded, WaitKind::kForever}) {
    waiters.push_back(std::make_unique<BlockedWaiter>(event.get(), kind, released));
    waiters.back()->await_blocked("waiter " + std::to_string(waiters.size()));
  }
  for (std::size_t next = 0; next < waiters.size(); ++next) {
    ASSERT_TRUE(platform::set_event(event.get()));
    const int target = static_cast<int>(next) + 1;
    if (await_count(released, target) < target) {
      fail_hung("the longest blocked first: set " + std::to_string(target) + " released nobody");
    }
    for (std::size_t other = 0; other < waiters.size(); ++other) {
      EXPECT_EQ(waiters[other]->returned(), other <= next)
          << "set " << target << ", waiter " << other + 1;
    }
  }
}
#endif

// A timed waiter whose time runs out just as a set arrives: either the set goes to it and it
// returns signalled, or it times out and the set went elsewhere (to the other sleeper, or, with
// nobody else, into the signal); never both, never neither. Each round moves the set a little
// against the deadline, so that the rounds fall on both sides of it and onto it.
struct RaceCase {
  const char* id;
  bool another_sleeper;  // an unbounded waiter is blocked as well
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.id; }

class TimedWaiterRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TimedWaiterRace, SpendsTheSetExactlyOnce) {
#if defined(_WIN32) || defined(__aarch64__)
  constexpr int kRounds = 60;  // kernel calls cost more under emulation
#else
  constexpr int kRounds = 300;
#endif
  const RaceCase& c = GetParam();
  int taken_by_timed = 0;
  int raced = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const std::string what = std::string(c.id) + ", round " + std::to_string(round);
    SCOPED_TRACE(what);
    const Watchdog watchdog("the timed waiter's race: " + what, 4 * kWindow);
    const Event event(InitialState::kNotSignalled);
    ASSERT_NE(event.get(), nullptr);
    std::atomic<int> released{0};
    std::atomic<int> released_timed{0};
    std::unique_ptr<BlockedWaiter> other;
    const auto add_other_sleeper = [&] {
      other = std::make_unique<BlockedWaiter>(event.get(), WaitKind::kUnbounded, released);
      other->await_blocked("the other sleeper, " + what);
    };
    // Where the platform lets the test see it, the timed waiter is listed first, so that the
    // set goes to it if it is still there; elsewhere the other sleeper's pause comes first.
#if !defined(__linux__)
    if (c.another_sleeper) {
      add_other_sleeper();
    }
#endif
    const std::uint32_t timeout_ms =
        (c.another_sleeper ? 20 : 1) + static_cast<std::uint32_t>(round % 3);
    const auto entered = Clock::now();
    BlockedWaiter timed(event.get(), WaitKind::kTimed, released_timed, timeout_ms);
#if defined(__linux__)
    if (c.another_sleeper) {
      if (!timed.blocked_before_returning(what)) {
        continue;  // it ran out before the other could join: no race this round
      }
      add_other_sleeper();
    }
#endif
    // From a millisecond before the deadline to a millisecond after it, in steps of 0.1 ms.
    std::this_thread::sleep_until(entered + std::chrono::milliseconds(timeout_ms - 1) +
                                  std::chrono::microseconds(100 * (round % 21)));
    ASSERT_TRUE(platform::set_event(event.get()));
    while (!timed.returned()) {  // bounded by its own timeout, and the watchdog
      std::this_thread::yield();
    }
    ++raced;
    ASSERT_NE(timed.result(), WaitResult::kFailed);
    const bool timed_took_it = timed.result() == WaitResult::kSignalled;
    const bool signal_left = platform::wait_event_for(event.get(), 0) == WaitResult::kSignalled;
    if (timed_took_it) {
      ++taken_by_timed;
      EXPECT_FALSE(signal_left) << "the set went to the timed waiter and left a signal too";
    }
    if (!c.another_sleeper) {
      EXPECT_TRUE(timed_took_it || signal_left)
          << "the timed waiter timed out and the set was lost";
      continue;
    }
    EXPECT_FALSE(signal_left) << "a set left a signal while a waiter was blocked";
    if (!timed_took_it) {
      if (await_count(released, 1) < 1) {
        fail_hung("the timed waiter timed out and the set released nobody: " + what);
      }
    } else {
      // The other sleeper must still be there for a set of its own, and that set must be all it
      // takes: a double release by the first set would leave this one's signal behind.
      ASSERT_TRUE(platform::set_event(event.get()));
      if (await_count(released, 1) < 1) {
        fail_hung("the other sleeper was not released by a set of its own: " + what);
      }
      EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
          << "the first set had released both waiters";
    }
  }
  // Not a pass condition (timing and placement decide), but a run that never lands on each side
  // of the deadline has tested less than it says.
  std::printf("%s: of %d rounds raced, the set went to the timed waiter in %d\n", c.id, raced,
              taken_by_timed);
}

const RaceCase kRaceCases[] = {{"Alone", false}, {"WithAnotherSleeper", true}};

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, TimedWaiterRace, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.id);
                         });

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

#if defined(__linux__)
// ---- Interleavings steered at the backend's test points ---------------------------------------
//
// The unit test's build of the Linux backend reports its test points to the hook below. A thread
// arms up to two points for itself; when it reaches one it pauses there, once, until the test
// resumes it. Every other thread passes. So a test can hold a set between two of its steps and
// run a wait to its end in between, which no amount of timing makes sure of.

namespace points = platform::event_test_points;

// One thread's pause at one point: the thread arrives and is held, the test resumes it. Both
// sides poll with short naps instead of sleeping on a futex, so that a thread whose futex calls
// the kernel refuses (below) can be parked here too, even from a signal handler.
class Gate {
 public:
  void arrive_and_hold() {
    arrived_.store(true);
    while (!resumed_.load()) {
      nap();
    }
  }
  // Ends the test if the thread does not arrive within the window.
  void await_arrival(const std::string& what) const {
    const auto give_up = Clock::now() + kWindow;
    while (!arrived_.load()) {
      if (Clock::now() > give_up) {
        fail_hung(what + ": never reached its test point");
      }
      nap();
    }
  }
  [[nodiscard]] bool arrived() const { return arrived_.load(); }
  void resume() { resumed_.store(true); }

 private:
  static void nap() {
    const timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
  }
  std::atomic<bool> arrived_{false};
  std::atomic<bool> resumed_{false};
};

struct ThreadPoints {
  struct Pause {
    points::Point point;
    Gate* gate;
  };
  std::optional<Pause> pauses[2];  // the first armed is met first
  int untimed_sleeps = 0;          // FUTEX_WAIT calls of this thread, without and with a timeout
  int timed_sleeps = 0;
};
thread_local ThreadPoints t_points;

void on_test_point(points::Point point, const void* /*event*/) {
  if (point == points::Point::kSleepUntimed) {
    ++t_points.untimed_sleeps;
  } else if (point == points::Point::kSleepTimed) {
    ++t_points.timed_sleeps;
  }
  if (t_points.pauses[0] && t_points.pauses[0]->point == point) {
    Gate* const gate = t_points.pauses[0]->gate;
    t_points.pauses[0] = t_points.pauses[1];
    t_points.pauses[1].reset();
    gate->arrive_and_hold();
  }
}

const points::Hook g_previous_hook = points::install(&on_test_point);

// The calling thread pauses at `point` the next time it reaches it (after any pause armed
// before), at `gate`.
void pause_at(points::Point point, Gate& gate) {
  auto& slot = t_points.pauses[0] ? t_points.pauses[1] : t_points.pauses[0];
  slot = ThreadPoints::Pause{point, &gate};
}

// Waits until `done` is set or the thread `tid` is seen asleep in a futex wait, twice in a row.
void await_asleep_or_done(int tid, const std::atomic<bool>& done, const std::string& what) {
  const auto give_up = Clock::now() + kWindow;
  int seen = 0;
  while (seen < 2 && !done.load()) {
    if (Clock::now() > give_up) {
      fail_hung(what + ": neither returned nor blocked");
    }
    seen = asleep_in_futex_wait(tid) ? seen + 1 : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int this_thread_tid() { return static_cast<int>(syscall(SYS_gettid)); }

// Waits until `flag` is set or `limit` has passed; returns the flag then.
bool await_flag(const std::atomic<bool>& flag, Clock::duration limit = kWindow) {
  const auto give_up = Clock::now() + limit;
  while (!flag.load() && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag.load();
}

// A thread whose wait or set the test holds at a test point, running on: the point it stalls
// at, and its result once it has returned.
class SteeredCall {
 public:
  enum class Kind : std::uint8_t { kUnboundedWait, kSet };
  SteeredCall(EventHandle event, Kind kind, points::Point stall_at)
      : thread_([this, event, kind, stall_at] {
          tid_.store(this_thread_tid());
          pause_at(stall_at, gate_);
          ok_ = kind == Kind::kSet ? platform::set_event(event) : platform::wait_event(event);
          done_.store(true);
        }) {
    gate_.await_arrival("the stalled call");
  }
  SteeredCall(const SteeredCall&) = delete;
  SteeredCall& operator=(const SteeredCall&) = delete;
  ~SteeredCall() {
    gate_.resume();
    thread_.join();
  }
  void resume() { gate_.resume(); }
  [[nodiscard]] bool done() const { return done_.load(); }
  [[nodiscard]] bool ok() const { return ok_; }  // once done()
  [[nodiscard]] int tid() const { return tid_.load(); }
  [[nodiscard]] const std::atomic<bool>& done_flag() const { return done_; }

 private:
  Gate gate_;
  std::atomic<int> tid_{0};
  std::atomic<bool> done_{false};
  bool ok_ = false;
  std::thread thread_;  // last: it uses the members above
};
#endif

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
// ---- Futex calls the kernel refuses -----------------------------------------------------------

enum class Refusal : std::uint8_t {
  kFail,           // the call fails with ENOSYS
  kStallThenFail,  // the call traps; the thread may be held in the trap, then it fails with ENOSYS
};

// Makes every futex call of the calling thread (and only of it) whose command is `command`
// (FUTEX_WAIT, FUTEX_WAKE) fail with ENOSYS, as a kernel that refuses futexes would, while the
// others still work. Returns false where no filter can be installed (under an emulator).
bool refuse_futex_calls_on_this_thread(std::uint32_t command, Refusal refusal) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
  const std::uint32_t refuse =
      refusal == Refusal::kFail ? SECCOMP_RET_ERRNO | ENOSYS : SECCOMP_RET_TRAP;
  constexpr auto kAllow = 8;  // the index of the last instruction
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, kAllow - 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, kAllow - 4),
      // The operation is the second argument; its low 32 bits come first on these machines.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<std::uint32_t>(FUTEX_CMD_MASK)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, command, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static_assert(sizeof filter / sizeof filter[0] == kAllow + 1);
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The gate that the next trapped call is held at, if any: armed by the test, taken by the trap.
std::atomic<Gate*> g_trap_gate{nullptr};

// SIGSYS, raised instead of a trapped call: the call returns -ENOSYS, as a refused one does,
// after the thread has been held at the armed gate, if there is one.
void on_trapped_call(int /*signal*/, siginfo_t* /*info*/, void* context) {
  if (Gate* const gate = g_trap_gate.exchange(nullptr)) {
    gate->arrive_and_hold();
  }
  auto* const machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  machine->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
#else
  machine->uc_mcontext.regs[0] = static_cast<unsigned long long>(-ENOSYS);
#endif
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

// A thread whose futex calls of one command the kernel refuses, running `body`. It never ends:
// with its futex calls refused, its own exit could strand or spin on glibc's locks. It parks,
// detached, until the process ends, and touches nothing of the test once `body` has returned;
// what it shares with the test lives as long as either needs it.
class RefusedThread {
 public:
  RefusedThread(std::uint32_t command, Refusal refusal, std::function<void()> body)
      : state_(std::make_shared<State>()) {
    std::thread([state = state_, command, refusal, body = std::move(body)] {
      state->tid.store(this_thread_tid());
      if (!refuse_futex_calls_on_this_thread(command, refusal)) {
        state->phase.store(kNoFilter);
      } else {
        state->phase.store(kRunning);
        body();
        state->phase.store(kDone);
      }
      for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
      }
    }).detach();
    while (state_->phase.load() == kStarting) {
      std::this_thread::yield();
    }
  }

  // False where no filter can be had: the test skips, its body never ran.
  [[nodiscard]] bool filtered() const { return state_->phase.load() != kNoFilter; }
  [[nodiscard]] bool done() const { return state_->phase.load() == kDone; }
  [[nodiscard]] int tid() const { return state_->tid.load(); }
  // Ends the test unless the body returns within `limit`.
  void await_done(const std::string& what, Clock::duration limit = kWindow) const {
    const auto give_up = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > give_up) {
        fail_hung(what);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static constexpr const char* kNoFilterReason =
      "no seccomp filter can be installed here (an emulator?)";

 private:
  enum Phase : int { kStarting, kNoFilter, kRunning, kDone };
  struct State {
    std::atomic<int> phase{kStarting};
    std::atomic<int> tid{0};
  };
  std::shared_ptr<State> state_;
};

// Interrupts the sleep of thread `tid` with SIGUSR1, whose handler has no SA_RESTART: the futex
// sleep returns EINTR and its caller looks again. Repeats until `done` says it has moved on.
void interrupt_until(int tid, const std::function<bool()>& done, const std::string& what) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  if (sigaction(SIGUSR1, &interrupt, nullptr) != 0) {
    fail_hung("no handler for SIGUSR1");
  }
  const auto give_up = Clock::now() + kWindow;
  while (!done()) {
    if (Clock::now() > give_up) {
      fail_hung(what);
    }
    syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A wait that the kernel refuses fails, with the kernel's reason, instead of going round and
// round; it leaves the event as it found it.
TEST(AutoResetEventRefused, AWaitTheKernelRefusesFailsWithItsReason) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's own locks wait on futexes, which the filter refuses";
  }
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  bool unbounded = true;
  WaitResult timed = WaitResult::kSignalled;
  int error = 0;
  const RefusedThread waiter(FUTEX_WAIT, Refusal::kFail, [&] {
    unbounded = platform::wait_event(event.get());
    error = errno;
    timed = platform::wait_event_for(event.get(), 3'600'000);
  });
  if (!waiter.filtered()) {
    GTEST_SKIP() << RefusedThread::kNoFilterReason;
  }
  waiter.await_done("a wait that the kernel refused went round again instead of failing");
  EXPECT_FALSE(unbounded);
  EXPECT_EQ(timed, WaitResult::kFailed);
  EXPECT_EQ(error, ENOSYS);
  ASSERT_TRUE(platform::set_event(event.get()));
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled)
      << "the failed waits left the event in another state";
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut);
}

// A set whose wake of the waiter it released the kernel refuses fails, with the kernel's reason,
// as the header says it may, after making its release: the release is the blocked waiter's
// (which returns signalled once anything wakes it) and nothing is left for another wait.
TEST(AutoResetEventRefused, ASetWhoseWakeTheKernelRefusesFailsAfterItsRelease) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer holds back the signal that wakes the waiter here";
  }
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  std::atomic<int> released{0};
  BlockedWaiter waiter(event.get(), WaitKind::kUnbounded, released);
  waiter.await_blocked("the waiter");
  bool set = true;
  int error = 0;
  const RefusedThread setter(FUTEX_WAKE, Refusal::kFail, [&] {
    set = platform::set_event(event.get());
    error = errno;
  });
  if (!setter.filtered()) {
    ASSERT_TRUE(platform::set_event(event.get()));
    GTEST_SKIP() << RefusedThread::kNoFilterReason;
  }
  setter.await_done("the set whose wake was refused never returned");
  EXPECT_FALSE(set);
  EXPECT_EQ(error, ENOSYS);
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
      << "the failed set turned the signal on instead of releasing the waiter";
  // Nothing woke the waiter; an interrupted sleep makes it look again, and it finds its release.
  interrupt_until(
      waiter.tid(), [&] { return waiter.returned(); },
      "the waiter that the failed set released never found its release");
  EXPECT_EQ(waiter.result(), WaitResult::kSignalled);
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut);
}

// A waiter lists itself and unlocks, and the kernel refuses the unlock's wake of the set asleep
// on the lock; the set, woken otherwise, claims and releases the waiter before the waiter moves
// on. The refused wake is reported by the wait that met it, which fails with the kernel's reason
// (a failed wait may have taken a release); it is not turned into a success.
TEST(AutoResetEventRefused, AWaitWhoseUnlockWakeIsRefusedFailsEvenWhenASetThenReleasesIt) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's own locks wait on futexes, which the filter refuses";
  }
  struct sigaction trap {};
  trap.sa_sigaction = on_trapped_call;
  trap.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGSYS, &trap, nullptr), 0);
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  Gate holds_lock;
  Gate in_refused_wake;
  std::atomic<bool> armed{false};
  WaitResult result = WaitResult::kSignalled;
  int error = 0;
  const RefusedThread waiter(FUTEX_WAKE, Refusal::kStallThenFail, [&] {
    while (!armed.load()) {
      std::this_thread::yield();
    }
    pause_at(points::Point::kWaitFoundNoSignal, holds_lock);
    result = platform::wait_event_for(event.get(), platform::kWaitForever);
    error = errno;
  });
  if (!waiter.filtered()) {
    GTEST_SKIP() << RefusedThread::kNoFilterReason;
  }
  armed.store(true);
  holds_lock.await_arrival("the waiter, under the lock");
  // The set finds the lock held and sleeps on it.
  std::atomic<bool> set_done{false};
  bool set_ok = false;
  std::atomic<int> setter_tid{0};
  std::thread setter([&] {
    setter_tid.store(this_thread_tid());
    set_ok = platform::set_event(event.get());
    set_done.store(true);
  });
  while (setter_tid.load() == 0) {
    std::this_thread::yield();
  }
  await_asleep_or_done(setter_tid.load(), set_done, "the set, behind the waiter's lock");
  ASSERT_FALSE(set_done.load()) << "the set did not wait for the lock";
  // The waiter lists itself and unlocks; the unlock's wake of the set is refused, and the waiter
  // is held inside that refused call.
  g_trap_gate.store(&in_refused_wake);
  holds_lock.resume();
  in_refused_wake.await_arrival("the waiter, in its unlock's wake");
  // Nothing woke the set; interrupted, it looks again, takes the free lock and releases the
  // waiter.
  interrupt_until(
      setter_tid.load(), [&] { return set_done.load(); },
      "the set asleep on the unlocked lock never moved on");
  setter.join();
  EXPECT_TRUE(set_ok);
  in_refused_wake.resume();
  waiter.await_done("the waiter whose unlock's wake was refused never returned");
  EXPECT_EQ(result, WaitResult::kFailed) << "the refused wake was turned into a success";
  EXPECT_EQ(error, ENOSYS);
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
      << "the set's release went to the failed wait and left a signal too";
  ASSERT_TRUE(platform::set_event(event.get()));
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled)
      << "the event was left unusable";
}

// A listed waiter whose sleeps the kernel refuses fails with the kernel's reason at once: it
// gives its record up without the lock, so another thread held under the lock cannot keep it,
// and it cannot spin. The event is left as it was: the next set goes to the holder.
TEST(AutoResetEventRefused, AWaiterThatCannotSleepLeavesAtOnceWhileTheLockIsHeld) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's own locks wait on futexes, which the filter refuses";
  }
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  Gate listed;
  std::atomic<bool> armed{false};
  bool returned = true;
  int error = 0;
  const RefusedThread waiter(FUTEX_WAIT, Refusal::kFail, [&] {
    while (!armed.load()) {
      std::this_thread::yield();
    }
    pause_at(points::Point::kWaitListed, listed);
    returned = platform::wait_event(event.get());
    error = errno;
  });
  if (!waiter.filtered()) {
    GTEST_SKIP() << RefusedThread::kNoFilterReason;
  }
  armed.store(true);
  listed.await_arrival("the waiter whose sleeps are refused");
  // Another waiter takes the lock and is held under it.
  SteeredCall holder(event.get(), SteeredCall::Kind::kUnboundedWait,
                     points::Point::kWaitFoundNoSignal);
  listed.resume();
  waiter.await_done(
      "the waiter whose sleeps are refused did not leave within a second while "
      "another thread held the lock",
      std::chrono::seconds(1));
  EXPECT_FALSE(returned);
  EXPECT_EQ(error, ENOSYS);
  holder.resume();
  await_asleep_or_done(holder.tid(), holder.done_flag(), "the lock's holder");
  ASSERT_TRUE(platform::set_event(event.get()));
  if (!await_flag(holder.done_flag())) {
    fail_hung("the waiter that failed left its record listed: the set went to it");
  }
  EXPECT_TRUE(holder.ok());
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

#if defined(__linux__)

// The commonest use of an event: wait for the other thread to finish, then free what was shared.
// A waiter released by a set closes the event at once, and a new event takes its storage, while
// the set is held just after the step that released the waiter (its release of the listed
// waiter, or its signal, which the waiter takes); then the set goes on. If the set still used
// the event after that step (by unlocking it, say), it would unlock the new event while a second
// waiter holds its lock, and a third thread's set would slip in beside it: the second waiter
// would then block for ever on a signalled event.
struct EndOfLifeCase {
  const char* id;
  bool by_signal;  // the waiter comes after the set and takes its signal, instead of being listed
};

void PrintTo(const EndOfLifeCase& c, std::ostream* out) { *out << c.id; }

class EndOfLife : public ::testing::TestWithParam<EndOfLifeCase> {};

TEST_P(EndOfLife, AReleasedWaiterMayCloseTheEventWhileItsSetterIsInside) {
  const EndOfLifeCase& c = GetParam();
  const Watchdog watchdog(std::string("a released waiter closes the event: ") + c.id, 4 * kWindow);
  EventHandle first = platform::create_auto_reset_event(InitialState::kNotSignalled);
  ASSERT_NE(first, nullptr);

  // The first waiter: on the claim path held after listing itself, so that it reads "released"
  // without a wake; on the signal path it starts once the set has turned the signal on.
  Gate waiter_listed;
  Gate go;
  EventHandle second = nullptr;
  std::thread waiter([&] {
    if (c.by_signal) {
      go.arrive_and_hold();
    } else {
      pause_at(points::Point::kWaitListed, waiter_listed);
    }
    const bool released = platform::wait_event(first);
    platform::close_event(first);
    second = platform::create_auto_reset_event(InitialState::kNotSignalled);
    EXPECT_TRUE(released);
  });
  if (!c.by_signal) {
    waiter_listed.await_arrival("the first waiter");
  }

  // The set, held once it has released the waiter (or turned the signal on).
  Gate set_released;
  std::atomic<bool> set_done{false};
  bool set_ok = false;
  std::thread setter([&] {
    pause_at(c.by_signal ? points::Point::kSetSignalled : points::Point::kSetReleased,
             set_released);
    set_ok = platform::set_event(first);
    set_done.store(true);
  });
  set_released.await_arrival("the set of the first event");
  (c.by_signal ? go : waiter_listed).resume();
  waiter.join();  // released, closed the event and created another
  ASSERT_EQ(second, first) << "the new event did not take the closed one's storage";

  // A second waiter on the new event, held under its lock, having found no signal.
  Gate second_holds_lock;
  std::atomic<bool> second_done{false};
  bool second_released = false;
  std::thread second_waiter([&] {
    pause_at(points::Point::kWaitFoundNoSignal, second_holds_lock);
    second_released = platform::wait_event(second);
    second_done.store(true);
  });
  second_holds_lock.await_arrival("the second waiter");

  set_released.resume();
  setter.join();
  EXPECT_TRUE(set_ok);
  EXPECT_TRUE(set_done.load());

  // A set of the new event must wait for the second waiter's lock.
  std::atomic<int> third_tid{0};
  std::atomic<bool> third_done{false};
  bool third_ok = false;
  std::thread third_setter([&] {
    third_tid.store(this_thread_tid());
    third_ok = platform::set_event(second);
    third_done.store(true);
  });
  while (third_tid.load() == 0) {
    std::this_thread::yield();
  }
  await_asleep_or_done(third_tid.load(), third_done, "the set of the new event");
  second_holds_lock.resume();
  third_setter.join();
  EXPECT_TRUE(third_ok);
  if (!await_flag(second_done)) {
    fail_hung(
        "the second waiter blocks for ever on a signalled event: the first event's set used the "
        "event after the waiter it released had closed it");
  }
  second_waiter.join();
  EXPECT_TRUE(second_released);
  EXPECT_EQ(platform::wait_event_for(second, 0), WaitResult::kTimedOut)
      << "the set of the new event released twice";
  platform::close_event(second);
}

const EndOfLifeCase kEndOfLifeCases[] = {{"ReleasedWhileListed", false}, {"TookTheSignal", true}};

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, EndOfLife, ::testing::ValuesIn(kEndOfLifeCases),
                         [](const ::testing::TestParamInfo<EndOfLifeCase>& info) {
                           return std::string(info.param.id);
                         });

// What a wait asks of the kernel: a zero-time wait makes no sleeping call at all, a wait that
// never runs out passes no timeout, and a timed one does (so that the count can tell).
TEST(AutoResetEventKernelCalls, ZeroTimeWaitsNeverSleepAndForeverWaitsPassNoTimeout) {
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  t_points = ThreadPoints{};
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut);
  ASSERT_TRUE(platform::set_event(event.get()));
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kSignalled);
  EXPECT_EQ(t_points.untimed_sleeps + t_points.timed_sleeps, 0)
      << "a zero-time wait asked the kernel to sleep";

  EXPECT_EQ(platform::wait_event_for(event.get(), 1), WaitResult::kTimedOut);
  EXPECT_GE(t_points.timed_sleeps, 1) << "a timed wait that blocked passed no timeout";

  for (const WaitKind kind : {WaitKind::kForever, WaitKind::kUnbounded}) {
    SCOPED_TRACE(kind == WaitKind::kForever ? "wait_event_for(kWaitForever)" : "wait_event");
    const Watchdog watchdog("a wait without a limit", kWindow);
    ThreadPoints seen;
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      tid.store(this_thread_tid());
      const bool released = kind == WaitKind::kForever
                                ? platform::wait_event_for(event.get(), platform::kWaitForever) ==
                                      WaitResult::kSignalled
                                : platform::wait_event(event.get());
      EXPECT_TRUE(released);
      seen = t_points;
      done.store(true);
    });
    while (tid.load() == 0) {
      std::this_thread::yield();
    }
    await_asleep_or_done(tid.load(), done, "a wait without a limit");
    ASSERT_TRUE(platform::set_event(event.get()));
    waiter.join();
    EXPECT_GE(seen.untimed_sleeps, 1) << "the wait never slept";
    EXPECT_EQ(seen.timed_sleeps, 0) << "a wait without a limit passed the kernel a timeout";
  }
}

// A timed waiter whose sleep has run out, held before it gives up its record, while a set claims
// it: if the set has released it by then, the release is its own; if the set is held between
// its claim and its release, the waiter gives up without waiting for the set, and the set's
// release goes to the next sleeper or into the signal. Never both, never neither. Alone, and
// with another sleeper listed behind it.
struct SteeredCase {
  const char* id;
  bool set_held_before_its_release;  // held between its unlock and its release
  bool another_sleeper;
};

void PrintTo(const SteeredCase& c, std::ostream* out) { *out << c.id; }

class TimedWaiterSteered : public ::testing::TestWithParam<SteeredCase> {};

TEST_P(TimedWaiterSteered, SpendsTheSetOnceWithoutWaitingForIt) {
  const SteeredCase& c = GetParam();
  const Watchdog watchdog(std::string("the steered timed waiter: ") + c.id, 4 * kWindow);
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  Gate timed_out;
  std::atomic<bool> done{false};
  WaitResult result = WaitResult::kFailed;
  std::thread timed([&] {
    pause_at(points::Point::kWaitTimedOut, timed_out);
    result = platform::wait_event_for(event.get(), 1);
    done.store(true);
  });
  timed_out.await_arrival("the timed waiter");
  std::atomic<int> released{0};
  std::unique_ptr<BlockedWaiter> other;
  if (c.another_sleeper) {
    other = std::make_unique<BlockedWaiter>(event.get(), WaitKind::kUnbounded, released);
    other->await_blocked("the other sleeper");
  }
  if (c.set_held_before_its_release) {
    SteeredCall setter(event.get(), SteeredCall::Kind::kSet, points::Point::kSetUnlocked);
    timed_out.resume();
    const bool returned_while_the_set_was_held = await_flag(done, kStall);
    setter.resume();
    timed.join();
    EXPECT_TRUE(returned_while_the_set_was_held)
        << "the timed waiter waited for the set that had claimed it";
    EXPECT_EQ(result, WaitResult::kTimedOut)
        << "the waiter gave up before the set's release, and returned signalled";
  } else {
    ASSERT_TRUE(platform::set_event(event.get()));
    timed_out.resume();
    timed.join();
    EXPECT_EQ(result, WaitResult::kSignalled)
        << "the set released the timed waiter after its timeout, and the release was lost";
  }
  // The set has returned.
  const bool kept_for_another = c.set_held_before_its_release;
  if (c.another_sleeper) {
    if (kept_for_another) {
      if (await_count(released, 1) < 1) {
        fail_hung("the set that the timed waiter gave up on released nobody");
      }
    } else {
      EXPECT_EQ(released.load(), 0) << "one set released both waiters";
      ASSERT_TRUE(platform::set_event(event.get()));
      if (await_count(released, 1) < 1) {
        fail_hung("the other sleeper was not released by a set of its own");
      }
    }
    EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
        << "a set left a signal while a waiter was blocked";
  } else {
    EXPECT_EQ(platform::wait_event_for(event.get(), 0),
              kept_for_another ? WaitResult::kSignalled : WaitResult::kTimedOut)
        << (kept_for_another ? "the set that the timed waiter gave up on was lost"
                             : "the set went to the timed waiter and left a signal too");
  }
}

const SteeredCase kSteeredCases[] = {
    {"SetDoneAlone", false, false},
    {"SetDoneBesideASleeper", false, true},
    {"SetStalledBeforeReleaseAlone", true, false},
    {"SetStalledBeforeReleaseBesideASleeper", true, true},
};

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, TimedWaiterSteered, ::testing::ValuesIn(kSteeredCases),
                         [](const ::testing::TestParamInfo<SteeredCase>& info) {
                           return std::string(info.param.id);
                         });

// A set that comes while a wait, under the lock, has found no signal and is about to list
// itself must wait for the lock and release that wait: had it turned the signal on beside the
// lock, the wait would sleep on a signalled event.
TEST(AutoResetEventSteered, ASetBehindAWaitAboutToListItselfReleasesIt) {
  const Watchdog watchdog("a set behind a wait about to list itself", 4 * kWindow);
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  SteeredCall waiter(event.get(), SteeredCall::Kind::kUnboundedWait,
                     points::Point::kWaitFoundNoSignal);
  std::atomic<bool> set_done{false};
  std::atomic<int> setter_tid{0};
  bool set_ok = false;
  std::thread setter([&] {
    setter_tid.store(this_thread_tid());
    set_ok = platform::set_event(event.get());
    set_done.store(true);
  });
  while (setter_tid.load() == 0) {
    std::this_thread::yield();
  }
  await_asleep_or_done(setter_tid.load(), set_done, "the set behind the waiter");
  waiter.resume();
  setter.join();
  EXPECT_TRUE(set_ok);
  if (!await_flag(waiter.done_flag())) {
    fail_hung("the wait sleeps on a signalled event: the set did not wait for its lock");
  }
  EXPECT_TRUE(waiter.ok());
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut)
      << "the set released the wait and left a signal too";
}

// Two waits asleep on the lock: when it is unlocked, one of them may take a signal and leave
// without ever locking (and so without waking anybody), and the other must still go on, lock the
// event and list itself: an unlock that woke only one sleeper would leave the other asleep on a
// free lock for ever. The lock is held by a set that turns the signal on as it unlocks, or by a
// wait that lists itself, after which two sets release it and turn the signal on while the first
// sleeper, woken, is held before it looks again.
struct LockSleepersCase {
  const char* id;
  bool held_by_set;
};

void PrintTo(const LockSleepersCase& c, std::ostream* out) { *out << c.id; }

class LockSleepers : public ::testing::TestWithParam<LockSleepersCase> {};

TEST_P(LockSleepers, AllGoOnWhenOneTakesTheSignal) {
  const LockSleepersCase& c = GetParam();
  const Watchdog watchdog(std::string("waits asleep on the lock: ") + c.id, 4 * kWindow);
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  std::atomic<int> released{0};
  std::unique_ptr<SteeredCall> holder = std::make_unique<SteeredCall>(
      event.get(), c.held_by_set ? SteeredCall::Kind::kSet : SteeredCall::Kind::kUnboundedWait,
      c.held_by_set ? points::Point::kSetFoundNobody : points::Point::kWaitFoundNoSignal);
  // The first sleeper, if the lock's holder is a wait, is held once woken from the lock.
  Gate woken;
  std::atomic<bool> first_returned{false};
  std::atomic<int> first_tid{0};
  std::thread first([&] {
    first_tid.store(this_thread_tid());
    if (!c.held_by_set) {
      pause_at(points::Point::kSleepReturned, woken);
    }
    if (platform::wait_event(event.get())) {
      released.fetch_add(1);
    }
    first_returned.store(true);
  });
  while (first_tid.load() == 0) {
    std::this_thread::yield();
  }
  await_asleep_or_done(first_tid.load(), first_returned, "the first wait, on the lock");
  BlockedWaiter second(event.get(), WaitKind::kForever, released);
  second.await_blocked("the second wait, on the lock");
  int sets = 0;
  holder->resume();
  if (c.held_by_set) {
    if (await_count(released, 1) < 1) {
      fail_hung("no wait took the signal of the set");
    }
  } else {
    woken.await_arrival("the first sleeper, woken");
    // The holder lists itself; one set releases it, the next finds nobody listed (unless the
    // second sleeper has listed itself by now) and turns the signal on.
    ASSERT_TRUE(platform::set_event(event.get()));
    ASSERT_TRUE(platform::set_event(event.get()));
    sets = 2;
    woken.resume();
    // Sets do not add up: had the second found nobody listed, a third made while its signal is
    // still on would change nothing. So the third comes once a wait has been served, by the
    // signal or by the second set's release.
    if (await_count(released, 1) < 1) {
      fail_hung("no wait took the second set's release or signal");
    }
  }
  if (!await_flag(holder->done_flag())) {
    fail_hung("the lock's holder never returned");
  }
  holder.reset();
  // One set for each wait not yet served: each wait left is listed, or takes the signal
  // later, unless it is asleep on the free lock for ever.
  const int waits = c.held_by_set ? 2 : 3;  // the two sleepers, and a holder that waits
  for (int set = c.held_by_set ? 1 : sets; set < waits; ++set) {
    ASSERT_TRUE(platform::set_event(event.get()));
  }
  if (await_count(released, 2) < 2) {
    fail_hung(std::string(c.id) + ": a wait stayed asleep on the free lock: one sleeper was woken");
  }
  first.join();
  EXPECT_EQ(platform::wait_event_for(event.get(), 0), WaitResult::kTimedOut);
}

const LockSleepersCase kLockSleepersCases[] = {{"HeldByASet", true}, {"HeldByAWait", false}};

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, LockSleepers, ::testing::ValuesIn(kLockSleepersCases),
                         [](const ::testing::TestParamInfo<LockSleepersCase>& info) {
                           return std::string(info.param.id);
                         });

// Waits that give up leave nothing behind: more of them than the backend has records for waiting
// threads (256), on one event, and each on an event closed right after; every one still blocks
// and times out.
TEST(AutoResetEvent, WaitsThatGaveUpLeaveNoRecordBehind) {
  constexpr int kWaits = 300;
  const Event event(InitialState::kNotSignalled);
  ASSERT_TRUE(event.valid());
  for (int i = 0; i < kWaits && !HasFailure(); ++i) {
    EXPECT_EQ(platform::wait_event_for(event.get(), 1), WaitResult::kTimedOut) << "wait " << i;
  }
  for (int i = 0; i < kWaits && !HasFailure(); ++i) {
    const Event closed_after(InitialState::kNotSignalled);
    ASSERT_TRUE(closed_after.valid());
    EXPECT_EQ(platform::wait_event_for(closed_after.get(), 1), WaitResult::kTimedOut)
        << "event " << i;
  }
}

// Misuse that the contract forbids stops a debug build with a message that names it: a call on
// a closed event, a close while a thread waits on the event, a close while a call holds its lock.
#if defined(NDEBUG)
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

class AutoResetEventMisuseDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kDebugBuild) {
      GTEST_SKIP() << "release builds do not look for misuse";
    }
    // The dying child runs the test again from its start, alone, rather than forking this
    // process's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(AutoResetEventMisuseDeathTest, ACallOnAClosedEventStopsTheProcess) {
  const EventHandle closed = platform::create_auto_reset_event(InitialState::kSignalled);
  ASSERT_NE(closed, nullptr);
  platform::close_event(closed);
  EXPECT_DEATH(static_cast<void>(platform::wait_event_for(closed, 0)), "a wait on a closed event");
  EXPECT_DEATH(static_cast<void>(platform::wait_event(closed)), "a wait on a closed event");
  EXPECT_DEATH(static_cast<void>(platform::set_event(closed)), "a set of a closed event");
  EXPECT_DEATH(platform::close_event(closed), "close_event of a closed event");
}

TEST_F(AutoResetEventMisuseDeathTest, ClosingAnEventThatAThreadWaitsOnStopsTheProcess) {
  const EventHandle event = platform::create_auto_reset_event(InitialState::kNotSignalled);
  ASSERT_NE(event, nullptr);
  {
    std::atomic<int> released{0};
    const BlockedWaiter waiter(event, WaitKind::kUnbounded, released);
    waiter.await_blocked("the waiter");
    EXPECT_DEATH(platform::close_event(event), "close_event while a thread waits on the event");
    ASSERT_TRUE(platform::set_event(event));
  }
  platform::close_event(event);
}

TEST_F(AutoResetEventMisuseDeathTest, ClosingAnEventWhoseLockIsHeldStopsTheProcess) {
  const EventHandle event = platform::create_auto_reset_event(InitialState::kNotSignalled);
  ASSERT_NE(event, nullptr);
  {
    SteeredCall holder(event, SteeredCall::Kind::kUnboundedWait, points::Point::kWaitFoundNoSignal);
    EXPECT_DEATH(platform::close_event(event), "close_event while a thread holds the event's lock");
    holder.resume();
    await_asleep_or_done(holder.tid(), holder.done_flag(), "the lock's holder");
    ASSERT_TRUE(platform::set_event(event));
  }
  platform::close_event(event);
}
#endif

// ---- Time -------------------------------------------------------------------------------------
//
// What a wait promises about time, alone and, where the backend's test points let the test hold
// another thread at a step of its own call on the same event (the Linux backend), with that
// neighbour stalled for a second: a zero-time wait returns at once (on Linux without a single
// sleep), a 20 ms wait within its 20 ms and the scheduler's delay, and no wait times out before
// its limit. The bound, a tenth of a second, is far below the neighbour's stall: only a wait that
// waited for the neighbour can miss it, however loaded the machine.

constexpr auto kBound = std::chrono::milliseconds(100);

enum class Neighbour : std::uint8_t {
  kNone,
#if defined(__linux__)
  kWaitHoldingTheLock,          // a wait, under the lock, that found no signal
  kSetHoldingTheLock,           // a set, under the lock, that found nobody listed
  kSetThatHasSignalled,         // a set that has turned the signal on, before its wake
  kSetThatClaimedThisWait,      // a set, under the lock, that has claimed this (listed) wait
  kSetBeforeReleasingThisWait,  // the same set after its unlock, before its release
  kSetAfterReleasingThisWait,   // the same set after its release, before its wake
#endif
};

struct TimingCase {
  const char* id;
  InitialState initial_state;
  std::uint32_t timeout_ms;
  Neighbour neighbour;
  WaitResult expected;
  bool signal_left;  // once the neighbour's call is over, the event is signalled
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.id; }

constexpr auto kOff = InitialState::kNotSignalled;
constexpr auto kOn = InitialState::kSignalled;

const TimingCase kTimingCases[] = {
    {"ZeroWaitWithoutASignalTimesOutAtOnce", kOff, 0, Neighbour::kNone, WaitResult::kTimedOut,
     false},
    {"ZeroWaitTakesASignalAtOnce", kOn, 0, Neighbour::kNone, WaitResult::kSignalled, false},
    {"TimedWaitTimesOutInTimeAndNoEarlier", kOff, 20, Neighbour::kNone, WaitResult::kTimedOut,
     false},
    {"TimedWaitTakesASignalAtOnce", kOn, 20, Neighbour::kNone, WaitResult::kSignalled, false},
#if defined(__linux__)
    {"ZeroWaitBehindAStalledLockHolder", kOff, 0, Neighbour::kWaitHoldingTheLock,
     WaitResult::kTimedOut, false},
    {"TimedWaitBehindAStalledLockHolder", kOff, 20, Neighbour::kWaitHoldingTheLock,
     WaitResult::kTimedOut, false},
    {"ZeroWaitBehindAStalledSetUnderTheLock", kOff, 0, Neighbour::kSetHoldingTheLock,
     WaitResult::kTimedOut, true},
    {"TimedWaitBehindAStalledSetUnderTheLock", kOff, 20, Neighbour::kSetHoldingTheLock,
     WaitResult::kTimedOut, true},
    {"ZeroWaitTakesTheSignalOfAStalledSet", kOff, 0, Neighbour::kSetThatHasSignalled,
     WaitResult::kSignalled, false},
    {"TimedWaitTakesTheSignalOfAStalledSet", kOff, 20, Neighbour::kSetThatHasSignalled,
     WaitResult::kSignalled, false},
    {"ClaimedTimedWaitBehindASetStalledUnderTheLock", kOff, 20, Neighbour::kSetThatClaimedThisWait,
     WaitResult::kTimedOut, true},
    {"ClaimedTimedWaitBehindASetStalledBeforeItsRelease", kOff, 20,
     Neighbour::kSetBeforeReleasingThisWait, WaitResult::kTimedOut, true},
    {"ReleasedTimedWaitBehindASetStalledBeforeItsWake", kOff, 20,
     Neighbour::kSetAfterReleasingThisWait, WaitResult::kSignalled, false},
#endif
};

class TimingRules : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimingRules, Hold) {
  const TimingCase& c = GetParam();
  const Watchdog watchdog(std::string("the timing rules: ") + c.id, 4 * kWindow);
  const Event event(c.initial_state);
  ASSERT_TRUE(event.valid());
#if defined(__linux__)
  std::unique_ptr<SteeredCall> neighbour;
  const auto stall = [&](SteeredCall::Kind kind, points::Point point) {
    neighbour = std::make_unique<SteeredCall>(event.get(), kind, point);
  };
  bool listed_first = false;
  points::Point set_stall = points::Point::kSetClaimed;
  switch (c.neighbour) {
    case Neighbour::kNone:
      break;
    case Neighbour::kWaitHoldingTheLock:
      stall(SteeredCall::Kind::kUnboundedWait, points::Point::kWaitFoundNoSignal);
      break;
    case Neighbour::kSetHoldingTheLock:
      stall(SteeredCall::Kind::kSet, points::Point::kSetFoundNobody);
      break;
    case Neighbour::kSetThatHasSignalled:
      stall(SteeredCall::Kind::kSet, points::Point::kSetSignalled);
      break;
    case Neighbour::kSetThatClaimedThisWait:
      listed_first = true;
      break;
    case Neighbour::kSetBeforeReleasingThisWait:
      listed_first = true;
      set_stall = points::Point::kSetUnlocked;
      break;
    case Neighbour::kSetAfterReleasingThisWait:
      listed_first = true;
      set_stall = points::Point::kSetReleased;
      break;
  }
  Gate listed;
  int sleeps = 0;
#endif
  // The wait runs on a thread of its own, so that one that waits for the neighbour is seen doing
  // so and the neighbour then let go.
  std::atomic<bool> returned{false};
  WaitResult result = WaitResult::kFailed;
  Clock::time_point started;
  Clock::time_point ended;
  std::thread waiter([&] {
#if defined(__linux__)
    t_points = ThreadPoints{};
    if (listed_first) {
      pause_at(points::Point::kWaitListed, listed);
    }
#endif
    started = Clock::now();
    result = platform::wait_event_for(event.get(), c.timeout_ms);
    ended = Clock::now();
#if defined(__linux__)
    sleeps = t_points.untimed_sleeps + t_points.timed_sleeps;
#endif
    returned.store(true);
  });
  // The time a wait may take counts from its start or, for a wait held at its own test point
  // once listed, from when it goes on (its deadline may have passed by then).
  std::atomic<Clock::rep> counted_from{0};
#if defined(__linux__)
  if (listed_first) {
    listed.await_arrival("the wait, listed");
    stall(SteeredCall::Kind::kSet, set_stall);
    counted_from.store(Clock::now().time_since_epoch().count());
    listed.resume();
  }
#endif
  const auto give_up = Clock::now() + kStall;
  while (!returned.load() && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#if defined(__linux__)
  if (neighbour) {
    neighbour->resume();
  }
#endif
  waiter.join();
  const auto from = std::max(started, Clock::time_point(Clock::duration(counted_from.load())));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - from);
  EXPECT_EQ(result, c.expected);
  EXPECT_LT(ended - from, kBound) << "the wait took " << took.count() << " ms";
  if (result == WaitResult::kTimedOut) {
    EXPECT_GE(ended - started, std::chrono::milliseconds(c.timeout_ms)) << "an early timeout";
  }
#if defined(__linux__)
  if (c.timeout_ms == 0) {
    EXPECT_EQ(sleeps, 0) << "a zero-time wait slept";
  }
  if (c.neighbour == Neighbour::kWaitHoldingTheLock) {
    // The holder lists itself and sleeps; a set of ours releases it.
    await_asleep_or_done(neighbour->tid(), neighbour->done_flag(), "the lock's holder");
    ASSERT_TRUE(platform::set_event(event.get()));
    if (!await_flag(neighbour->done_flag())) {
      fail_hung("the stalled lock holder was never released");
    }
  }
  neighbour.reset();  // the neighbour's call is over
#endif
  EXPECT_EQ(platform::wait_event_for(event.get(), 0),
            c.signal_left ? WaitResult::kSignalled : WaitResult::kTimedOut)
      << (c.signal_left ? "a set that released nobody was lost" : "a signal was left behind");
}

INSTANTIATE_TEST_SUITE_P(AutoResetEvent, TimingRules, ::testing::ValuesIn(kTimingCases),
                         [](const ::testing::TestParamInfo<TimingCase>& info) {
                           return std::string(info.param.id);
                         });

}  // namespace
