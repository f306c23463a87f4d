// SPDX-License-Identifier: MIT
// The pieces both demos are made of: the sample buffer `g_slots` that the two threads share, the
// worker's wrapping counter (counter.h), the fill and snapshot steps and the start of the worker.
// The top of src/common/: a snapshot's line is made in snapshot_line.h and goes out through
// output_policy.h, neither of which knows the sample buffer.
#pragma once

#include "common/counter.h"
#include "common/snapshot_format.h"
#include "platform/cache_line.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// One slot for each value of the line a snapshot prints.
inline constexpr std::size_t kSlotCount = kSnapshotFieldCount;

// The sample buffer's type: kSlotCount slots, each a std::atomic<std::int32_t> on its own;
// nothing spans the five. Aligned to platform::kDestructiveInterferenceSize, and so padded to it
// too (an object's size is a multiple of its alignment): no other object can share the slots'
// cache line, nor the neighbour that x86 prefetches with it. Otherwise the main thread's writes to
// that object would take the slots' cache line away from the worker at every line printed (false
// sharing), and the worker's next store would take it back.
class alignas(platform::kDestructiveInterferenceSize) SampleBuffer {
 public:
  [[nodiscard]] std::atomic<std::int32_t>& operator[](std::size_t slot) noexcept {
    return slots_[slot];
  }
  [[nodiscard]] auto begin() noexcept { return slots_.begin(); }
  [[nodiscard]] auto end() noexcept { return slots_.end(); }

 private:
  std::array<std::atomic<std::int32_t>, kSlotCount> slots_{};
};

// The sample buffer. Written only by the worker (fill_slots), read only by the main thread
// (print_snapshot). Zero before any code runs (constant-initialised) and alive for the whole
// process.
extern SampleBuffer g_slots;

// Stores `counter` into slot 0, 1, 2, 3, 4, in that order, each a release store: a thread that
// loads a slot with acquire and finds a value also sees that value in every lower slot.
void fill_slots(std::int32_t counter) noexcept;

// Loads slot 4, 3, 2, 1, 0, in that order, each an acquire load: once the load of a slot finds a
// pass of the worker, every lower slot is found at that pass or a later one. Inline, so that the
// loads sit in the printing loop itself; written out rather than as a loop, so that they are five
// instructions in a row, with nothing between them that could stretch the snapshot.
[[nodiscard]] inline SnapshotValues load_snapshot() noexcept {
  static_assert(kSlotCount == 5, "one load per slot below");
  SnapshotValues values;
  values[4] = g_slots[4].load(std::memory_order_acquire);
  values[3] = g_slots[3].load(std::memory_order_acquire);
  values[2] = g_slots[2].load(std::memory_order_acquire);
  values[1] = g_slots[1].load(std::memory_order_acquire);
  values[0] = g_slots[0].load(std::memory_order_acquire);
  return values;
}

// Takes a snapshot (load_snapshot), all five loads before any formatting, then hands its line to
// standard output. Returns false once standard output has failed (errno tells why).
[[nodiscard]] bool print_snapshot() noexcept;

// Starts the worker thread running `routine`. Returns false if it did not start;
// platform::last_error() then tells why.
[[nodiscard]] bool start_worker(platform::ThreadRoutine routine) noexcept;
