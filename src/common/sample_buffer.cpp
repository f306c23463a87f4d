// SPDX-License-Identifier: MIT
// The sample buffer, the fill and snapshot steps, and the start of the worker.
#include "common/sample_buffer.h"

#include "common/output_policy.h"
#include "common/snapshot_line.h"

// constinit, so that it is zero before any code runs, whatever order files are initialised in.
constinit SampleBuffer g_slots;

namespace {

// The main thread's alone: the last line, which the next one is made from.
constinit SnapshotLineFormatter g_line_formatter;

}  // namespace

void fill_slots(std::int32_t counter) noexcept {
  for (std::atomic<std::int32_t>& slot : g_slots) {
    slot.store(counter, std::memory_order_release);
  }
}

bool print_snapshot() noexcept {
  const SnapshotValues values = load_snapshot();
  // The line is formatted where it will be written from, so that it is not copied again; only
  // the end of a line that runs past a block's end moves, to the start of the next block.
  char* const line = reserve_output_line();
  return commit_output_line(g_line_formatter.format(values, line));
}

bool start_worker(platform::ThreadRoutine routine) noexcept {
  return platform::start_detached_thread(routine);
}
