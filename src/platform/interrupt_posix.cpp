// SPDX-License-Identifier: MIT
// POSIX backend of the interrupt service: signal handlers that set a flag and write a byte to a
// pipe of our own, which poll(2) watches beside the input; a handler does nothing else that is
// not async-signal-safe.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace platform {
namespace {

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_interrupt_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");
// The pipe a handler writes to, so that a poll that started before the signal still ends.
int g_wake_read = -1;
int g_wake_write = -1;

// Interrupts that come this soon after the first are the same request: timeout(1), and a shell
// that signals a whole process group, deliver one interrupt to the process twice, microseconds
// apart. A person who presses Ctrl-C twice takes far longer.
constexpr long long kSameRequestNanoseconds = 100'000'000;
// When the first interrupt came, in nanoseconds on the monotonic clock (clock_gettime is
// async-signal-safe); 0 until its handler has read the clock.
std::atomic<long long> g_first_interrupt_ns{0};
static_assert(std::atomic<long long>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

long long monotonic_nanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return 0;
  }
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// A later interrupt is the first one's twin: its handler is still running (on another thread),
// or it came within kSameRequestNanoseconds of it.
bool same_request_as_first() {
  const long long first = g_first_interrupt_ns.load();
  return first == 0 || monotonic_nanoseconds() - first < kSameRequestNanoseconds;
}

void on_interrupt(int signal_number) {
  int expected = 0;
  if (!g_interrupt_signal.compare_exchange_strong(expected, signal_number)) {
    if (same_request_as_first()) {
      return;
    }
    // The second: end as the signal ends a process that does not catch it. The signal is
    // blocked while its handler runs, so it arrives the moment this one returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    return;
  }
  const int saved_errno = errno;
  g_first_interrupt_ns.store(monotonic_nanoseconds());
  const char byte = 0;
  // Full or not, the pipe then holds a byte for poll to see; nothing to do when this fails.
  [[maybe_unused]] const ssize_t written = write(g_wake_write, &byte, 1);
  errno = saved_errno;
}

}  // namespace

bool catch_interrupts() {
  int ends[2];
  if (pipe(ends) != 0) {
    return false;
  }
  g_wake_read = ends[0];
  g_wake_write = ends[1];
  for (const int end : ends) {
    if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK) != 0) {
      return false;
    }
  }
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCaughtSignals) {
    sigaddset(&action.sa_mask, signal_number);  // one handler at a time
  }
  action.sa_flags = SA_RESTART;  // the poll below hears of the signal through the pipe
  for (const int signal_number : kCaughtSignals) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      return false;
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int interrupt_signal() { return g_interrupt_signal.load(); }

InputWait wait_for_input(std::FILE* stream) {
  pollfd watched[] = {{fileno(stream), POLLIN, 0}, {g_wake_read, POLLIN, 0}};
  for (;;) {
    if (interrupt_signal() != 0) {
      return InputWait::kInterrupted;
    }
    // Without catch_interrupts() the pipe is -1, which poll passes over.
    const int ready = poll(watched, 2, -1);
    if (ready < 0 && errno != EINTR) {
      return InputWait::kFailed;
    }
    // Readable, ended (POLLHUP) or failed (POLLERR, POLLNVAL): the read says which.
    if (ready > 0 && watched[0].revents != 0 && interrupt_signal() == 0) {
      return InputWait::kReady;
    }
  }
}

}  // namespace platform
