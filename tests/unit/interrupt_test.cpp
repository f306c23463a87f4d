// SPDX-License-Identifier: MIT
// The POSIX interrupt service: the first interrupt sets a flag and ends a wait for input,
// whichever thread the signal lands on; the second ends the process as the signal does.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// One test, one process: the flag, once set, stays for the life of the process.
TEST(Interrupt, FirstSetsTheFlagAndEndsTheWaitSecondEndsTheProcess) {
  ASSERT_TRUE(platform::catch_interrupts());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* const input = fdopen(ends[0], "rb");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(platform::interrupt_signal(), 0);

  const char byte = 'x';
  ASSERT_EQ(write(ends[1], &byte, 1), 1);
  EXPECT_EQ(platform::wait_for_input(input), platform::InputWait::kReady);
  char taken = 0;
  ASSERT_EQ(read(ends[0], &taken, 1), 1);

  // The signal lands on another thread, so the wait in this one is not interrupted by it: only
  // the handler's own pipe can end it. Should that fail, the other thread ends the wait after a
  // while by other means, and says so, instead of leaving it hanging.
  sigset_t terminate{};
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, nullptr), 0);
  static std::atomic<bool> woken_otherwise{false};
  std::thread signaller([terminate, write_end = ends[1], byte] {
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Twice at once, as timeout(1) delivers it: one request, which must not end the process.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    woken_otherwise = true;
    ASSERT_EQ(write(write_end, &byte, 1), 1);
  });
  EXPECT_EQ(platform::wait_for_input(input), platform::InputWait::kInterrupted);
  EXPECT_FALSE(woken_otherwise) << "the interrupt did not end the wait";
  EXPECT_EQ(platform::interrupt_signal(), SIGTERM);
  signaller.detach();  // it sleeps out its watch; the process ends first

  // With the flag set, the next interrupt ends the process as if it were not caught. Under
  // ThreadSanitizer the default action of a signal raised in its own handler does not happen:
  // its run-time stands between the two.
#if !defined(__SANITIZE_THREAD__)
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // no longer the same request
  EXPECT_EXIT(raise(SIGINT), testing::KilledBySignal(SIGINT), "");
#endif
}

}  // namespace
