// SPDX-License-Identifier: MIT
// The shared buffer, the fill and snapshot steps, and the start of the worker.
#include "common/sample_buffer.h"

#include "common/output_policy.h"
#include "common/sharing_block.h"
#include "common/snapshot_line.h"

// A sharing block of its own (the other objects of src/common/ and of the programs are aligned to
// one too, so that none of them can follow in the same block, wherever the linker puts them; the
// order check fails on any other object there); constinit, so that it is zero before any code
// runs, whatever order files are initialised in.
alignas(kSharingBlock) constinit std::atomic<std::int32_t> g_slots[kSlotCount]{};

namespace {

// The main thread writes it at every line: a sharing block of its own, away from the slots.
alignas(kSharingBlock) constinit SnapshotLineFormatter g_line_formatter;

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
