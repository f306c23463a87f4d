// SPDX-License-Identifier: MIT
// Test points of the Linux event backend: the places between its steps where a test may pause a
// thread, and the futex calls it makes, reported to a hook. Only a build of the backend with
// AUTO_RESET_EVENT_TEST_POINTS defined (the unit test's) reports them; every other build
// compiles them away.
#pragma once

#include <cstdint>

namespace platform::event_test_points {

enum class Point : std::uint8_t {
  // A wait, under the lock, found no signal and is about to list itself.
  kWaitFoundNoSignal,
  // A wait has listed itself and unlocked the event (whether or not the kernel made the unlock's
  // wake), and has not yet loaded its word.
  kWaitListed,
  // A timed wait's sleep ran out; it has not yet given up its record.
  kWaitTimedOut,
  // A set, under the lock, has taken the first waiter off the list.
  kSetClaimed,
  // A set, under the lock, found nobody listed; it has yet to unlock and turn the signal on.
  kSetFoundNobody,
  // A set has unlocked and turned the signal on, and not yet woken the threads asleep on the lock.
  kSetSignalled,
  // A set has unlocked the event and not yet released the waiter it claimed.
  kSetUnlocked,
  // A set has released its waiter and not yet woken it.
  kSetReleased,
  // A FUTEX_WAIT is about to be made without a timeout, or with one; one has returned.
  kSleepUntimed,
  kSleepTimed,
  kSleepReturned,
};

// Called at every point by the thread that reaches it, with the event concerned (for the
// sleeps, null). Null: no hook.
using Hook = void (*)(Point point, const void* event);

// Installs `hook` for every thread; returns the one it replaces. Not to be called while another
// thread is inside an event call.
Hook install(Hook hook);

}  // namespace platform::event_test_points
