// The auto-reset event's semantics: what a set leaves behind, how many waits it releases, and a
// long handshake between two threads. Waits that must succeed use a generous timeout, so that a
// broken event fails the test instead of hanging it; waits that must block use a short one.
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using platform::EventHandle;
using platform::WaitResult;

constexpr std::uint32_t kMustSucceedMs = 30'000;
constexpr std::uint32_t kMustBlockMs = 100;

// Owns an event for one test.
class Event {
 public:
  explicit Event(bool initially_signalled)
      : handle_(platform::create_auto_reset_event(initially_signalled)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { platform::close_event(handle_); }
  [[nodiscard]] EventHandle get() const { return handle_; }

 private:
  EventHandle handle_;
};

enum class Step : std::uint8_t { kSet, kWaitIsSignalled, kWaitBlocks };

struct SequenceCase {
  const char* name;
  bool initially_signalled;
  std::vector<Step> steps;
};

TEST(AutoResetEvent, SequencesOnOneThread) {
  using enum Step;
  const SequenceCase cases[] = {
      {"created signalled: one wait takes it", true, {kWaitIsSignalled, kWaitBlocks}},
      {"created not signalled: a wait blocks", false, {kWaitBlocks}},
      {"a set before the wait is kept", false, {kSet, kWaitIsSignalled, kWaitBlocks}},
      {"two sets, then one wait; a second wait blocks",
       false,
       {kSet, kSet, kWaitIsSignalled, kWaitBlocks}},
      {"setting a signalled event changes nothing", true, {kSet, kWaitIsSignalled, kWaitBlocks}},
      {"a wait that timed out leaves the event usable",
       false,
       {kWaitBlocks, kSet, kWaitIsSignalled, kSet, kWaitIsSignalled}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event(c.initially_signalled);
    ASSERT_NE(event.get(), nullptr);
    for (const Step step : c.steps) {
      switch (step) {
        case kSet:
          EXPECT_TRUE(platform::set_event(event.get()));
          break;
        case kWaitIsSignalled:
          EXPECT_EQ(platform::wait_event_for(event.get(), kMustSucceedMs), WaitResult::kSignalled);
          break;
        case kWaitBlocks:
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

// Every set, made while several threads wait, releases exactly one of them.
TEST(AutoResetEvent, EachSetReleasesExactlyOneOfSeveralWaiters) {
  constexpr int kWaiters = 4;
  const Event event(false);
  ASSERT_NE(event.get(), nullptr);
  std::atomic<int> released{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> waiters;
  waiters.reserve(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (platform::wait_event_for(event.get(), kMustSucceedMs) == WaitResult::kSignalled) {
        released.fetch_add(1);
      } else {
        failed.fetch_add(1);
      }
    });
  }
  // Let the waiters block; a waiter that is late finds the set kept instead, which changes
  // nothing below.
  std::this_thread::sleep_for(std::chrono::milliseconds(kMustBlockMs));
  for (int sets = 1; sets <= kWaiters; ++sets) {
    ASSERT_TRUE(platform::set_event(event.get()));
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kMustSucceedMs);
    while (released.load() < sets && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    ASSERT_EQ(released.load(), sets) << "a set released nobody";
    // Give a second release, if the event would wrongly make one, time to happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(kMustBlockMs));
    EXPECT_EQ(released.load(), sets) << "one set released more than one wait";
  }
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(failed.load(), 0);
}

// The handshake of event_demo: two events pass one token back and forth. The counter is a plain
// int on purpose: only the events order the two threads' accesses to it.
TEST(AutoResetEvent, PingPongHandsOffWithoutLosingAWakeUp) {
#ifdef _WIN32
  constexpr int kRounds = 50'000;  // kernel calls cost more under emulation
#else
  constexpr int kRounds = 500'000;  // a million handoffs
#endif
  const Event ping(true);
  const Event pong(false);
  ASSERT_NE(ping.get(), nullptr);
  ASSERT_NE(pong.get(), nullptr);
  int shared_counter = 0;
  std::atomic<bool> lost{false};

  // The watchdog: a wait that does not return within kMustSucceedMs fails the test.
  const auto take_turns = [&](EventHandle mine, EventHandle theirs, int parity) {
    for (int round = 0; round < kRounds && !lost.load(std::memory_order_relaxed); ++round) {
      if (platform::wait_event_for(mine, kMustSucceedMs) != WaitResult::kSignalled) {
        lost.store(true);
        break;
      }
      if (shared_counter % 2 != parity) {
        lost.store(true);
      }
      ++shared_counter;
      if (!platform::set_event(theirs)) {
        lost.store(true);
      }
    }
  };
  std::thread other(take_turns, pong.get(), ping.get(), 1);
  take_turns(ping.get(), pong.get(), 0);
  other.join();

  EXPECT_FALSE(lost.load()) << "a wait timed out, or a thread ran out of turn";
  EXPECT_EQ(shared_counter, 2 * kRounds);
}

#ifndef _WIN32
// Events come from a fixed pool; creation beyond it returns a null handle, as the kernel does
// when it has no more objects, and a closed event can be had again.
TEST(AutoResetEvent, CreationBeyondThePoolReturnsNull) {
  std::vector<EventHandle> events;
  for (EventHandle event; (event = platform::create_auto_reset_event(false)) != nullptr;) {
    events.push_back(event);
    ASSERT_LT(events.size(), 100'000U) << "creation never fails";
  }
  EXPECT_GE(events.size(), 2U);
  // Closed while signalled, the event must not carry that signal into its next life.
  ASSERT_TRUE(platform::set_event(events.back()));
  platform::close_event(events.back());
  const EventHandle again = platform::create_auto_reset_event(false);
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
