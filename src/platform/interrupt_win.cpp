// SPDX-License-Identifier: MIT
// Win32 backend of the interrupt service: a console control handler. The system runs it on a
// thread of its own while the main thread may be blocked reading a pipe; it cancels that read
// until the main thread has seen the flag.
#include "platform/interrupt.h"
#include "platform/interrupt_test_points.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace platform {
namespace {

// The C run-time's number for Ctrl-Break, which <csignal> may leave out.
constexpr int kSignalBreak = 21;
// How long the handler goes on cancelling the main thread's read: a run-time that does not let
// the read be cancelled still ends the wait when the next bytes arrive.
constexpr int kCancelAttempts = 500;
constexpr DWORD kCancelPauseMs = 10;

std::atomic<int> g_interrupt_signal{0};
std::atomic<bool> g_seen{false};
HANDLE g_main_thread = nullptr;
// Set (manual reset) once the handler has stopped cancelling the main thread's reads: until
// then one more cancel may be on its way, and it would cancel whatever the main thread does
// next, the report's write included.
HANDLE g_cancelling_over = nullptr;
// The thread that ran the handler for a Ctrl-C or Ctrl-Break, set before g_cancelling_over (whose
// wait orders the two): the main thread waits for its end before it goes on. A process that
// exits while that thread is still on its way out stops it wherever it is, a lock of the
// run-time's heap or loader held, and then under Wine the exit waits for that lock for ever, or
// the server kills the process half a second on.
HANDLE g_handler_thread = nullptr;
std::atomic<interrupt_test_points::BeforeCancel> g_before_cancel{nullptr};

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return kSignalBreak;
    default:
      return 1;  // SIGHUP's number: the console closes, or the session ends
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  int expected = 0;
  if (!g_interrupt_signal.compare_exchange_strong(expected, signal_of(event))) {
    return FALSE;  // the second: the default handler ends the process at once
  }
  for (int attempt = 0; attempt < kCancelAttempts && !g_seen.load(); ++attempt) {
    if (const interrupt_test_points::BeforeCancel hook = g_before_cancel.load()) {
      hook();
    }
    // Fails with ERROR_NOT_FOUND while the main thread is not in a read; it is tried again.
    if (CancelSynchronousIo(g_main_thread) == 0 && GetLastError() != ERROR_NOT_FOUND) {
      break;
    }
    Sleep(kCancelPauseMs);
  }
  const bool ends_process =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  HANDLE self = nullptr;
  if (!ends_process && DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                       &self, SYNCHRONIZE, FALSE, 0) != 0) {
    g_handler_thread = self;
  }
  if (SetEvent(g_cancelling_over) == 0) {
    // The main thread would wait for this for ever, and nothing is left to tell it why: leave
    // the event to the default handler, which ends the process, as the user asked.
    return FALSE;
  }
  if (ends_process) {
    // The system ends the process as soon as this returns: give the main thread the time it
    // has (a few seconds) to print its report and exit.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

bool catch_interrupts() {
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread,
                      0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return false;
  }
  g_cancelling_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return g_cancelling_over != nullptr && SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

int interrupt_signal() {
  const int signal_number = g_interrupt_signal.load();
  if (signal_number != 0 && !g_seen.exchange(true)) {
    // No more cancelling: the main thread knows. It goes on once the handler has stopped, and
    // its thread has ended.
    // Both handles are ours and open until the process ends, so a wait on them fails only in a
    // broken process, and this call has no way to say so: going on could lose the report to a
    // late cancel, or end the process under a thread on its way out. Stop here instead.
    if (WaitForSingleObject(g_cancelling_over, INFINITE) != WAIT_OBJECT_0) {
      std::abort();
    }
    if (g_handler_thread != nullptr) {
      if (WaitForSingleObject(g_handler_thread, INFINITE) != WAIT_OBJECT_0) {
        std::abort();
      }
      CloseHandle(g_handler_thread);
      g_handler_thread = nullptr;
    }
  }
  return signal_number;
}

InputWait wait_for_input(std::FILE* /*stream*/) {
  // A pipe cannot be waited for alongside an event; the read waits, and the handler cancels it.
  return interrupt_signal() != 0 ? InputWait::kInterrupted : InputWait::kReady;
}

namespace interrupt_test_points {

bool deliver_console_event(unsigned long event) { return on_console_event(event) != 0; }

void set_before_cancel(BeforeCancel hook) { g_before_cancel.store(hook); }

bool forget_interrupt() {
  if (ResetEvent(g_cancelling_over) == 0) {
    return false;
  }
  g_interrupt_signal.store(0);
  g_seen.store(false);
  return true;
}

}  // namespace interrupt_test_points

}  // namespace platform
