// SPDX-License-Identifier: MIT
// The pieces both demos are made of: the five-slot buffer the two threads share, the worker's
// wrapping counter, the fill and snapshot steps and the start of the worker. The line a snapshot
// prints is in snapshot_line.h, where it goes in output_policy.h.
#pragma once

#include "common/snapshot_format.h"
#include "platform/thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// One slot for each value of the line a snapshot prints.
inline constexpr std::size_t kSlotCount = kSnapshotFieldCount;

// What the processor moves between cores in one piece, as far as sharing is concerned: a 64-byte
// line, and on x86 the neighbouring line that its prefetcher fetches with it. Data that the main
// thread writes must not share these 128 bytes with the slots, or every line printed would take
// the slots' line away from the worker (and the worker's next store would take it back).
inline constexpr std::size_t kSharingBlock = 128;

// The shared buffer. Written only by the worker (fill_slots), read only by the main thread
// (print_snapshot). Each slot is atomic on its own; nothing spans the five. Zero before any code
// runs (constant-initialised) and alive for the whole process.
extern std::atomic<std::int32_t> g_slots[kSlotCount];

// The counter after `counter`. It wraps modulo 2^32: after 2147483647 comes -2147483648. The
// increment is done in unsigned arithmetic, where wrapping is defined.
[[nodiscard]] constexpr std::int32_t next_counter(std::int32_t counter) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1U);
}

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
