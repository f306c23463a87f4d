// SPDX-License-Identifier: MIT
// Test points of the Win32 interrupt backend: the console's control events, which nothing can
// raise where the tests run (Wine never sends them), delivered to the handler directly.
#pragma once

namespace platform::interrupt_test_points {

// Runs the console control handler that catch_interrupts() installed for `event` (a
// CTRL_*_EVENT value) on the calling thread, as the system runs it on a thread of its own, and
// returns what it returned: true when it took the event, false when it left it to the default
// handler, which ends the process. For a close, log-off or shut-down event it returns only when
// the process ends, as the system ends it once the handler returns.
bool deliver_console_event(unsigned long event);

// Called on the handler's thread before each cancel of the main thread's read; null: nothing.
using BeforeCancel = void (*)();
void set_before_cancel(BeforeCancel hook);

// Forgets the interrupt seen so far, so that one process can deliver each event in turn. Only
// once interrupt_signal() has seen it, by when the handler has stopped cancelling reads. False
// when the platform refused (last_error() says why).
[[nodiscard]] bool forget_interrupt();

}  // namespace platform::interrupt_test_points
