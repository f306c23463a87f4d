// SPDX-License-Identifier: MIT
// The Win32 interrupt service: the console control handler, given each event directly, as
// nothing raises them where the tests run. Each event is the signal the manual names, a second
// one is left to the default handler (which ends the process), a close waits for the report,
// and a Ctrl-C cancels a read of a pipe that is under way.
#include "platform/interrupt.h"
#include "platform/interrupt_test_points.h"
#include "platform/stdio_read.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using platform::interrupt_test_points::deliver_console_event;
using platform::interrupt_test_points::forget_interrupt;
using namespace std::chrono_literals;

constexpr int kSignalBreak = 21;  // the C run-time's SIGBREAK
constexpr int kSignalHangUp = 1;
// Far more than a healthy step takes under an emulator on a loaded machine; only a hang reaches
// them. A read that Ctrl-C does not cancel is one.
constexpr auto kHang = 20s;
constexpr auto kReadHang = 5s;

class ConsoleInterrupt : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::catch_interrupts()); }
  void SetUp() override { ASSERT_TRUE(forget_interrupt()); }

  // The handler's run for one event on a thread of its own, as the system runs it: a native
  // thread, as the system's is. Not a detached std::thread: under Wine, winpthreads now and then
  // let such a thread, made just after others had ended, never run its function at all.
  class Delivery {
   public:
    explicit Delivery(DWORD event) : state_(new State{event}) {
      thread_ = CreateThread(nullptr, 0, &run, state_, 0, nullptr);
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() {
      if (thread_ == nullptr) {
        delete state_;
        return;
      }
      // A close event's handler never returns: its thread keeps the state until the process ends.
      if (WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0) {
        delete state_;
      }
      CloseHandle(thread_);
    }
    bool started() const { return thread_ != nullptr; }
    // Whether the handler returned within `limit`.
    bool returned_within(std::chrono::milliseconds limit) const {
      return thread_ != nullptr &&
             WaitForSingleObject(thread_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    // What the handler returned, once it has.
    bool handled() const { return state_->handled.load(); }

   private:
    struct State {
      DWORD event;
      std::atomic<bool> handled{false};
    };
    static DWORD WINAPI run(void* state) {
      auto* const s = static_cast<State*>(state);
      s->handled.store(deliver_console_event(s->event));
      return 0;
    }
    State* state_;
    HANDLE thread_ = nullptr;
  };

  // The signal number the handler has set, once it has set one, read as the main thread reads
  // it (which tells the handler that the interrupt has been seen, and waits until the handler
  // has stopped cancelling this thread's reads).
  static int seen_signal() {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (platform::interrupt_signal() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return platform::interrupt_signal();
  }
};

struct EventCase {
  const char* name;
  DWORD event;
  int signal_number;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class EachEvent : public ConsoleInterrupt, public testing::WithParamInterface<EventCase> {};

// The first event is taken (and named as the manual says); the second, whichever it is, goes
// to the default handler.
TEST_P(EachEvent, IsItsSignalAndASecondOneEndsTheProcess) {
  const EventCase& c = GetParam();
  const bool closes = c.event != CTRL_C_EVENT && c.event != CTRL_BREAK_EVENT;
  const Delivery first(c.event);
  ASSERT_TRUE(first.started());
  EXPECT_EQ(seen_signal(), c.signal_number);
  if (closes) {
    // The system ends the process as soon as the handler returns: it must wait while the main
    // thread prints the report, which the process's exit ends.
    EXPECT_FALSE(first.returned_within(300ms))
        << "the handler returned before the report was written";
  } else {
    ASSERT_TRUE(first.returned_within(kHang)) << "the handler did not return";
    EXPECT_TRUE(first.handled()) << "the first interrupt was left to the default handler";
  }
  for (const DWORD second : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, c.event}) {
    const Delivery again(second);
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(again.returned_within(kHang)) << "a second interrupt's handler did not return";
    EXPECT_FALSE(again.handled()) << "a second interrupt (" << second << ") was swallowed";
  }
  EXPECT_EQ(platform::interrupt_signal(), c.signal_number) << "a second one changed the first";
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleInterrupt, EachEvent,
    testing::Values(EventCase{"ctrl_c", CTRL_C_EVENT, SIGINT},
                    EventCase{"ctrl_break", CTRL_BREAK_EVENT, kSignalBreak},
                    EventCase{"close", CTRL_CLOSE_EVENT, kSignalHangUp},
                    EventCase{"log_off", CTRL_LOGOFF_EVENT, kSignalHangUp},
                    EventCase{"shut_down", CTRL_SHUTDOWN_EVENT, kSignalHangUp}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// A process that exits while the handler's thread is still on its way out stops that thread
// wherever it is, a lock of the run-time held, and the exit may then wait for ever: the main
// thread goes on from an interrupt only once that thread has ended, here a thread slow to end.
TEST_F(ConsoleInterrupt, IsSeenOnlyOnceTheHandlersThreadHasEnded) {
  std::atomic<bool> ended{false};
  std::thread handler_thread([&ended] {
    EXPECT_TRUE(deliver_console_event(CTRL_C_EVENT));
    std::this_thread::sleep_for(300ms);
    ended = true;
  });
  EXPECT_EQ(seen_signal(), SIGINT);
  EXPECT_TRUE(ended) << "the main thread went on while the handler's thread still ran";
  handler_thread.join();
}

// A pipe whose read end is a C stream, as the checker reads its input; both ends are closed
// when it goes. `input` is null when the pipe could not be made.
struct InputPipe {
  InputPipe() {
    HANDLE read_end = nullptr;
    if (CreatePipe(&read_end, &write_end, nullptr, 0) == 0) {
      write_end = nullptr;
      return;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY);
    if (descriptor == -1) {
      CloseHandle(read_end);
      return;
    }
    input = _fdopen(descriptor, "rb");
    if (input == nullptr) {
      _close(descriptor);
    }
  }
  ~InputPipe() {
    if (input != nullptr) {
      std::fclose(input);
    }
    if (write_end != nullptr) {
      CloseHandle(write_end);
    }
  }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  HANDLE write_end = nullptr;
  std::FILE* input = nullptr;
};

// The main thread waits in a read of a pipe that nothing writes to; Ctrl-C ends the read. Should
// it not, a write after kReadHang ends it, and the test says so.
TEST_F(ConsoleInterrupt, CtrlCCancelsAReadOfAPipe) {
  const InputPipe pipe;
  ASSERT_NE(pipe.input, nullptr);
  std::FILE* const input = pipe.input;
  const HANDLE write_end = pipe.write_end;

  // The handler cancels the read until the main thread has seen the interrupt, whether the read
  // had begun when the event came or begins after.
  std::atomic<bool> read_returned{false};
  std::atomic<bool> woken_otherwise{false};
  std::optional<Delivery> handler;
  std::thread interrupter([&] {
    handler.emplace(CTRL_C_EVENT);
    const auto deadline = std::chrono::steady_clock::now() + kReadHang;
    while (!read_returned && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (!read_returned) {
      woken_otherwise = true;
      DWORD written = 0;
      WriteFile(write_end, "x", 1, &written, nullptr);
    }
  });
  char byte = 0;
  const long got = platform::read_available(input, &byte, 1);
  read_returned = true;
  const int signal_number = platform::interrupt_signal();  // seen, as the checker sees it
  interrupter.join();
  EXPECT_FALSE(woken_otherwise) << "Ctrl-C did not end the read";
  EXPECT_LE(got, 0) << "the read took a byte that nobody wrote before the interrupt";
  EXPECT_EQ(signal_number, SIGINT);
  ASSERT_TRUE(handler->started());
  ASSERT_TRUE(handler->returned_within(kHang)) << "the handler did not return";
  EXPECT_TRUE(handler->handled());
  // Once the interrupt is seen, nothing cancels this thread's reads any more.
  DWORD written = 0;
  ASSERT_NE(WriteFile(write_end, "y", 1, &written, nullptr), 0);
  EXPECT_EQ(platform::read_available(input, &byte, 1), 1);
}

// A cancel that the handler had on its way when the main thread saw the interrupt must not
// land on what the main thread does next: here, a read of a pipe that a byte reaches a little
// later. The handler is held before its cancel until the main thread has gone on (or, as it
// should, waits for the handler), then let go while that read is under way.
std::atomic<bool> g_main_went_on{false};

void hold_until_the_main_thread_goes_on() {
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  while (!g_main_went_on && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (g_main_went_on) {
    std::this_thread::sleep_for(50ms);  // the main thread is in its read by now
  }
}

TEST_F(ConsoleInterrupt, NothingIsCancelledOnceTheInterruptIsSeen) {
  const InputPipe pipe;
  ASSERT_NE(pipe.input, nullptr);
  std::FILE* const input = pipe.input;
  const HANDLE write_end = pipe.write_end;

  g_main_went_on = false;
  platform::interrupt_test_points::set_before_cancel(hold_until_the_main_thread_goes_on);
  const Delivery handler(CTRL_C_EVENT);
  ASSERT_TRUE(handler.started());
  EXPECT_EQ(seen_signal(), SIGINT);
  g_main_went_on = true;
  std::thread writer([write_end] {
    std::this_thread::sleep_for(150ms);
    DWORD written = 0;
    WriteFile(write_end, "z", 1, &written, nullptr);
  });
  char byte = 0;
  EXPECT_EQ(platform::read_available(input, &byte, 1), 1)
      << "a read after the interrupt was cancelled";
  writer.join();
  ASSERT_TRUE(handler.returned_within(kHang)) << "the handler did not return";
  platform::interrupt_test_points::set_before_cancel(nullptr);
}

}  // namespace
