// A demo's way out when the platform or its output fails.
#include "common/demo_failure.h"

#include "platform/process.h"
#include "platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Set by the first thread on its way out. Both threads may fail at once (a platform that refuses
// every futex call fails the worker's wait and the printer's set together), and the program must
// still say one thing, once, without the two contending for standard error's lock.
std::atomic_flag g_leaving = ATOMIC_FLAG_INIT;

}  // namespace

void exit_with_failure(const char* program, const char* what, const char* reason) noexcept {
  if (g_leaving.test_and_set(std::memory_order_acquire)) {
    // The other thread is ending the process; this one waits for the end without a lock.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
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

void exit_with_platform_failure(const char* program, const char* what) noexcept {
  exit_with_failure(program, what, platform::describe_error(platform::last_error()));
}

void exit_with_output_failure(const char* program) noexcept {
  exit_with_failure(program, "standard output", std::strerror(errno));
}
