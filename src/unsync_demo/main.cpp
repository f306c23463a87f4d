// unsync_demo: a worker fills the shared buffer while the main thread prints it, with nothing to
// coordinate the two, so that the lines show torn snapshots: the five values of one line can come
// from different passes of the worker.
#include "common/demo_failure.h"
#include "common/output_policy.h"
#include "common/sample_buffer.h"
#include "platform/system_error.h"
#include "unsync_demo/fill_worker.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr char kProgramName[] = "unsync_demo";

// Prints snapshots as fast as standard output takes them, until it takes no more.
[[noreturn]] void print_loop() {
  while (print_snapshot()) {
  }
  exit_with_failure(kProgramName, "standard output", std::strerror(errno));
}

}  // namespace

int main() {
  prepare_output();
  if (!start_worker(fill_worker)) {
    exit_with_failure(kProgramName, "cannot start the worker thread",
                      platform::describe_error(platform::last_error()));
  }
  print_loop();
}
