// SPDX-License-Identifier: MIT
// event_demo: the same worker and printer as unsync_demo, handing the sample buffer back and forth
// with two auto-reset events, so that every line shows five equal values, one line per fill.
//
// The events pass one token between the threads. The print event starts signalled, so the first
// line shows the sample buffer before any fill: "0 0 0 0 0" twice, then 1, 2, 3, ... one line each.
#include "common/demo_failure.h"
#include "common/output_policy.h"
#include "common/sample_buffer.h"
#include "platform/auto_reset_event.h"

#include <cstdint>

namespace {

constexpr char kProgramName[] = "event_demo";

// Set by the worker after each fill; the main thread waits on it before each snapshot.
platform::EventHandle g_print_event = nullptr;
// Set by the main thread after each snapshot; the worker waits on it before each fill.
platform::EventHandle g_fill_event = nullptr;

[[noreturn]] void fill_worker() {
  std::int32_t counter = 0;
  for (;;) {
    if (!platform::wait_event(g_fill_event)) {
      exit_with_platform_failure(kProgramName, "cannot wait on the fill event");
    }
    fill_slots(counter);
    if (!platform::set_event(g_print_event)) {
      exit_with_platform_failure(kProgramName, "cannot set the print event");
    }
    counter = next_counter(counter);
  }
}

[[noreturn]] void print_loop() {
  for (;;) {
    if (!platform::wait_event(g_print_event)) {
      exit_with_platform_failure(kProgramName, "cannot wait on the print event");
    }
    if (!print_snapshot()) {
      exit_with_output_failure(kProgramName);
    }
    if (!platform::set_event(g_fill_event)) {
      exit_with_platform_failure(kProgramName, "cannot set the fill event");
    }
  }
}

}  // namespace

int main() {
  prepare_output();
  g_print_event = platform::create_auto_reset_event(platform::InitialState::kSignalled);
  if (g_print_event == nullptr) {
    exit_with_platform_failure(kProgramName, "cannot create the print event");
  }
  g_fill_event = platform::create_auto_reset_event(platform::InitialState::kNotSignalled);
  if (g_fill_event == nullptr) {
    exit_with_platform_failure(kProgramName, "cannot create the fill event");
  }
  if (!start_worker(fill_worker)) {
    exit_with_platform_failure(kProgramName, "cannot start the worker thread");
  }
  print_loop();
}
