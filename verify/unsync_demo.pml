/* SPDX-License-Identifier: MIT */
/* unsync_demo: fill_slots and load_snapshot of src/common/sample_buffer.{h,cpp} as fill_worker
 * (src/unsync_demo/fill_worker.cpp) and print_loop (src/unsync_demo/main.cpp) run them, with
 * nothing between the two threads, on the memory of memory_model.pml: C++20's release and
 * acquire by default, sequential consistency (interleavings) with SC. Change them together.
 *
 * Checked for PASSES fills and SNAPSHOTS snapshots, every interleaving and every message each
 * load may read:
 *  - no printed value is ahead of the one to its left (the counter does not wrap in so few
 *    passes), and no slot goes back from one snapshot to the next;
 *  - every printed value is the slot's initial zero or one the worker stored in that slot.
 * That is the claim of the demo: slot k loaded with acquire and found at pass n brings with it
 * the worker's view when it stored slot k, in which every lower slot holds pass n or later.
 *
 * The worker counts from 1, not from 0 as the program does, so that each pass stores a value
 * the slots did not hold before and a snapshot that saw a pass can be told from one that did
 * not: with the defaults, three passes and four snapshots.
 *
 * Seeded faults, one at a time. Both memory models must catch
 *  READ_UPWARD    the snapshot loads slot 0 first
 *  FILL_DOWNWARD  the fill stores slot 4 first
 * and release/acquire must catch, while interleavings (SC) cannot:
 *  RELAXED_STORE  the store to slot 2 is relaxed
 *  RELAXED_LOAD   the load of slot 2 is relaxed
 */

#ifndef PASSES
#define PASSES 3
#endif
#ifndef SNAPSHOTS
#define SNAPSHOTS 4
#endif
#define FIRST_PASS 1
#define SLOTS 5
#define NLOC SLOTS
#define NMSG (PASSES + 1)
#define NTHR 2
#define NWORD 1
#define WORKER 0
#define PRINTER 1
#define WEAK_SLOT 2

#include "memory_model.pml"

byte stored[SLOTS];  /* per slot, bit v set: the slot has held value v */

proctype worker() {
  byte counter = FIRST_PASS;
  byte step, slot;
  do
  :: counter < FIRST_PASS + PASSES ->
     step = 0;
     do  /* fill_slots: slot 0 up to slot 4, each a release store */
     :: step < SLOTS ->
#ifdef FILL_DOWNWARD
        slot = SLOTS - 1 - step;
#else
        slot = step;
#endif
        atomic {
#ifdef RELAXED_STORE
          store(WORKER, slot, counter, slot != WEAK_SLOT);
#else
          store(WORKER, slot, counter, true);
#endif
          stored[slot] = stored[slot] | (1 << counter)
        }
        step++
     :: else -> break
     od;
     step = 0;
     slot = 0;
     counter++
  :: else -> break
  od
}

proctype printer() {
  byte snapshot = 0;
  byte value[SLOTS];
  byte previous[SLOTS];
  byte step, slot;
  do
  :: snapshot < SNAPSHOTS ->
     step = 0;
     do  /* load_snapshot: slot 4 down to slot 0, each an acquire load */
     :: step < SLOTS ->
#ifdef READ_UPWARD
        slot = step;
#else
        slot = SLOTS - 1 - step;
#endif
#ifdef RELAXED_LOAD
        load(PRINTER, slot, slot != WEAK_SLOT, value[slot]);
#else
        load(PRINTER, slot, true, value[slot]);
#endif
        assert((stored[slot] & (1 << value[slot])) != 0);
        step++
     :: else -> break
     od;
     slot = 1;
     do
     :: slot < SLOTS -> assert(value[slot] <= value[slot - 1]); slot++
     :: else -> break
     od;
     slot = 0;
     do
     :: slot < SLOTS -> assert(value[slot] >= previous[slot]); previous[slot] = value[slot]; slot++
     :: else -> break
     od;
     step = 0;
     slot = 0;
     snapshot++
  :: else -> break
  od
}

init {
  byte slot = 0;
  atomic {
    do  /* the initial zero is a value each slot has held */
    :: slot < SLOTS -> stored[slot] = 1; slot++
    :: else -> break
    od;
    slot = 0;
    run worker();
    run printer()
  }
}
