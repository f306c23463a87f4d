// unsync_demo: a worker fills the shared buffer while the main thread prints it, with nothing to
// coordinate the two, so that the lines show torn snapshots: the five values of one line can come
// from different passes of the worker.
#include "common/sample_buffer.h"

#include <cerrno>
#include <cstdint>

namespace {

constexpr char kProgramName[] = "unsync_demo";

// Fills the buffer with 0, 1, 2, ... at full speed, never pausing.
[[noreturn]] void fill_worker() {
  std::int32_t counter = 0;
  for (;;) {
    fill_slots(counter);
    counter = next_counter(counter);
  }
}

// Prints snapshots as fast as standard output takes them, until it takes no more.
[[noreturn]] void print_loop() {
  while (print_snapshot()) {
  }
  exit_with_failure(kProgramName, "standard output", errno);
}

}  // namespace

int main() {
  prepare_output();
  if (const int error = start_worker(fill_worker); error != 0) {
    exit_with_failure(kProgramName, "cannot start the worker thread", error);
  }
  print_loop();
}
