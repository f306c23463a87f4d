// SPDX-License-Identifier: MIT
// A demo's way out when the platform or its output fails.
#include "common/demo_failure.h"

#include "platform/process.h"
#include "platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Set by the first thread on its way out. Both threads may fail at once (a platform that refuses
// every futex call fails the worker's wait and the printer's set together), and the program must
// still say one thing, once, without the two contending for standard error's lock.
std::atomic_flag g_leaving = ATOMIC_FLAG_INIT;

// Returns in the first thread on its way out only; any other waits, without a lock, for that one
// to end the process. What follows runs in one thread alone, which is what describing an error
// requires.
void wait_unless_first_to_leave() noexcept {
  if (g_leaving.test_and_set(std::memory_order_acquire)) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
}

[[noreturn]] void write_message_and_exit(const char* program, const char* what,
                                         const char* reason) noexcept {
  // One write, so that the message stays whole on an unbuffered standard error.
  char message[512];
  if (reason != nullptr) {
    std::snprintf(message, sizeof message, "%s: %s: %s\n", program, what, reason);
  } else {
    std::snprintf(message, sizeof message, "%s: %s\n", program, what);
  }
  std::fputs(message, stderr);
  std::fflush(stderr);  // a Windows run-time may hold it back even on an unbuffered stream
  platform::end_process(EXIT_FAILURE);
}

}  // namespace

void exit_with_failure(const char* program, const char* what, const char* reason) noexcept {
  wait_unless_first_to_leave();
  write_message_and_exit(program, what, reason);
}

void exit_with_platform_failure(const char* program, const char* what) noexcept {
  const int error = platform::last_error();  // before any other call can replace it
  wait_unless_first_to_leave();
  write_message_and_exit(program, what, platform::describe_error(error));
}

void exit_with_output_failure(const char* program) noexcept {
  const int error = errno;
  wait_unless_first_to_leave();
  write_message_and_exit(program, "standard output", platform::describe_errno(error));
}
