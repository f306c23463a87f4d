// SPDX-License-Identifier: MIT
// Auto-reset event service, procedural like the kernel object it stands for.
//
// An event is either signalled or not. set_event() releases one thread blocked in a wait on the
// event, if there is one, and the event stays not signalled: once set_event() has returned, a
// wait that starts afterwards (the setter's own included) blocks or times out. With nobody
// blocked, the event becomes signalled and stays so until one wait takes the signal; setting an
// event that is already signalled changes nothing (sets do not add up). Any number of threads
// may wait on one event (on Linux up to 256 blocked at once in the process, see Failures), and
// any number may set it: k sets while k threads are blocked release all k, each once. A set and
// the wait it releases order memory: what the setting thread wrote before set_event() is visible
// to the released thread after its wait returns.
//
// Which of several blocked threads a set releases: on Linux the one that has been blocked the
// longest; on Windows the kernel's choice, which is not promised to be first come, first served.
//
// Time. wait_event_for(event, 0) takes a signal that is there or times out at once: it never
// sleeps and never waits for another thread, not even for one stalled inside a call on the same
// event. A wait with a limit returns within its limit plus the scheduler's delay, whatever other
// threads do on the event (one may be stalled holding the Linux backend's lock, or inside the set
// that released this waiter), and never before its limit unless it takes a signal. wait_event()
// and set_event() promise no time: they may wait for another thread's call on the same event.
//
// The end of an event's life: a wait's return happens after the set_event() that released it
// has finished with the event. Once wait_event() or wait_event_for() has returned signalled, the
// caller may close the event at once, and a new event may take its storage, even while the
// setting thread is still inside set_event(). ("Wait for the other thread to finish, then free
// what we shared" is the commonest use of an event.) close_event() itself needs the event
// unused: no thread may be waiting on it, or be about to set it, and the handle is not used
// afterwards. Debug builds (NDEBUG not defined) of the Linux backend stop with a message on the
// misuse they can see: closing an event that a thread waits on or whose lock a call holds, and a
// wait, set or close of an event that is closed.
//
// What remains of a set after its waiter returned: on Linux, the set's wake of the thread it
// released may come after that thread has returned. It goes to the address where the thread
// slept, a record of the backend's own that a later wait (on any event) may be using by then:
// that wait sees a spurious wake-up, looks again, and sleeps on. Likewise a set that turned the
// signal on may wake the threads asleep on the event's lock after a wait has taken the signal
// and closed the event: a new event in the same storage may see a spurious wake-up there. No
// memory is touched by either.
//
// Across fork(): an event is not shared with the child. The child gets a copy of every event as
// it was at the fork, which may be locked, or list waiters, by threads that do not exist in the
// child; sets in one process never reach the other. The child may use only events it creates
// after the fork (and must not close those it inherited).
//
// Failures. A call fails only when the platform refuses it (on Linux, one of the futex calls the
// event sleeps and wakes with, or, for a wait, more threads blocked in the process at once than
// the backend has records for); it returns false (or WaitResult::kFailed) and leaves the reason
// where platform::last_error() finds it. Every refused call is reported by the call that met it:
// none is turned into a success. The event stays consistent: it may be set, waited on and closed
// as before. What a failed call did is not known: a failed set may have released a waiter or
// turned the signal on, a failed wait may have taken the signal or a set's release, and a thread
// blocked on the event may stay blocked, because the wake the kernel refused was its own. So a
// failed set is not to be repeated as if it had not happened, nor a failed wait; a caller that
// cannot go on without its handshake (the demos) ends instead.
#pragma once

#include <cstdint>

namespace platform {

struct EventObject;  // Defined by each backend; callers only hold handles.

// Handle to an event. A null handle means "no event".
using EventHandle = EventObject*;

enum class InitialState : std::uint8_t { kNotSignalled, kSignalled };

// The timeout of wait_event_for() that never runs out, on every backend (Windows' INFINITE).
// Every other value is a limit in milliseconds, the largest about 49.7 days.
inline constexpr std::uint32_t kWaitForever = 0xFFFF'FFFF;

// Creates an event in the given initial state. Returns a null handle when no event can be had.
[[nodiscard]] EventHandle create_auto_reset_event(InitialState initial_state);

// Releases one blocked waiter, or with none makes the event signalled. Returns false only if
// the platform refused. It may wait for other threads' calls on the event.
[[nodiscard]] bool set_event(EventHandle event);

// Blocks, using no processor time, until released by a set or the event is signalled, then
// takes the signal. Returns false only if the platform refused the wait; it never gives up
// otherwise.
[[nodiscard]] bool wait_event(EventHandle event);

enum class WaitResult : std::uint8_t { kSignalled, kTimedOut, kFailed };

// As wait_event(), but gives up after `timeout_ms` milliseconds, give or take the scheduler's
// delay, without taking a signal (never, with kWaitForever), whatever other threads do on the
// event. A timeout of 0 takes a signal that is there and never blocks or waits for any thread.
[[nodiscard]] WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms);

// Releases the event. No thread may be waiting on it or be about to set it (a released waiter
// may close it while its setter is still returning), and nobody uses the handle afterwards;
// debug builds of the Linux backend stop on what of this they can see.
void close_event(EventHandle event);

}  // namespace platform
