// Auto-reset event service, procedural like the kernel object it stands for.
//
// An event is either signalled or not. set_event() makes it signalled; a waiting thread is then
// released and the event drops back to not signalled at once, so one set releases exactly one
// wait. With nobody waiting the event stays signalled until the next wait takes the signal;
// setting an event that is already signalled changes nothing (sets do not add up). Any number of
// threads may wait on one event. A set and the wait it releases order memory: what the setting
// thread wrote before set_event() is visible to the released thread after its wait returns.
//
// A call that fails returns false (or WaitResult::kFailed) and leaves the reason where
// platform::last_error() finds it.
#pragma once

#include <cstdint>

namespace platform {

struct EventObject;  // Defined by each backend; callers only hold handles.

// Handle to an event. A null handle means "no event".
using EventHandle = EventObject*;

enum class InitialState : std::uint8_t { kNotSignalled, kSignalled };

// Creates an event in the given initial state. Returns a null handle when no event can be had.
[[nodiscard]] EventHandle create_auto_reset_event(InitialState initial_state);

// Makes the event signalled. Returns false only if the platform refused.
[[nodiscard]] bool set_event(EventHandle event);

// Blocks, using no processor time, until the event is signalled, then takes the signal.
// Returns false only if the platform refused the wait; it never gives up otherwise.
[[nodiscard]] bool wait_event(EventHandle event);

enum class WaitResult : std::uint8_t { kSignalled, kTimedOut, kFailed };

// As wait_event(), but gives up after about `timeout_ms` milliseconds without taking a signal.
[[nodiscard]] WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms);

// Releases the event. No thread may be waiting on it or use the handle afterwards.
void close_event(EventHandle event);

}  // namespace platform
