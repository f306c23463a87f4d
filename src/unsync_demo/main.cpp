// SPDX-License-Identifier: MIT
// unsync_demo: a worker fills the sample buffer while the main thread prints it, with nothing to
// coordinate the two, so that the lines show torn snapshots: the five values of one line can come
// from different passes of the worker.
#include "common/demo_failure.h"
#include "common/output_policy.h"
#include "common/sample_buffer.h"
#include "unsync_demo/fill_worker.h"

namespace {

constexpr char kProgramName[] = "unsync_demo";

// Prints snapshots as fast as standard output takes them, until it takes no more.
[[noreturn]] void print_loop() {
  while (print_snapshot()) {
  }
  exit_with_output_failure(kProgramName);
}

}  // namespace

int main() {
  prepare_output();
  if (!start_worker(fill_worker)) {
    exit_with_platform_failure(kProgramName, "cannot start the worker thread");
  }
  print_loop();
}
