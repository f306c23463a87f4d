// The auto-reset event's semantics: what a set leaves behind, how many waits it releases, and a
// long handshake between two threads.
//
// A lost wake-up must fail fast and surely. Waits that must return are unbounded (wait_event, as
// the demos wait), and a watchdog ends the test when they do not return in time; a wait that
// must take a signal already there is a timed wait of zero. The windows granted here are seconds,
// the waits they guard unbounded, so a timed-out wait can never pass for a released one.
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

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
