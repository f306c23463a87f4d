// SPDX-License-Identifier: MIT
// Requests from outside to stop (Ctrl-C, a termination request, a hang-up), turned into a flag
// that the program reads when it is ready, and a wait for input that such a request ends.
#pragma once

#include <cstdio>

namespace platform {

// From now on the first interrupt only sets a flag: SIGINT, SIGTERM or SIGHUP on POSIX; on
// Windows the console's Ctrl-C (as SIGINT), Ctrl-Break (as SIGBREAK) and close, log-off and
// shut-down events (as SIGHUP). A second one ends the process at once, as if none were caught;
// on POSIX one that comes within a tenth of a second of the first is taken as the same request
// delivered twice (timeout(1) signals the process and then its process group). On POSIX,
// SIGPIPE is ignored from now on too: a write to a pipe whose reader has gone fails with EPIPE,
// as it does on Windows, instead of ending the process without a word.
// Returns false when the platform refused (last_error() says why).
[[nodiscard]] bool catch_interrupts();

// The number of the signal that interrupted the process (SIGINT, SIGTERM, SIGHUP, or on Windows
// SIGBREAK as the C run-time numbers it), 0 while none has. Safe to call from any thread. On
// Windows the first call that sees an interrupt returns once the handler has stopped cancelling
// the main thread's reads (a few milliseconds), so that nothing the main thread does next is
// cancelled.
[[nodiscard]] int interrupt_signal();

enum class InputWait { kReady, kInterrupted, kFailed };

// Waits until the file under `stream` has bytes to read, or has ended, or an interrupt comes;
// kFailed when the wait itself failed (errno says why). A read that follows a kReady does not
// wait. On Windows a read of a pipe that is under way when an interrupt comes fails instead.
[[nodiscard]] InputWait wait_for_input(std::FILE* stream);

}  // namespace platform
