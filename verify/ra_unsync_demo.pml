/* unsync_demo under release/acquire (views.pml): fill_slots and load_snapshot of
 * src/common/sample_buffer.{h,cpp} as fill_worker (src/unsync_demo/fill_worker.cpp) and the
 * print loop run them, with nothing between the two threads. Change them together.
 *
 * Checked for PASSES fills and SNAPSHOTS snapshots, every interleaving and every message each
 * load may read:
 *  - no printed value is ahead of the one to its left (the counter does not wrap in so few
 *    passes);
 *  - no slot goes back from one snapshot to the next.
 * That is the claim of the demo: slot k loaded with acquire and found at pass n brings with it
 * the worker's view when it stored slot k, in which every lower slot holds pass n or later.
 *
 * Seeded faults, each of which the check must catch here, while the interleaving model (the
 * same file with SC) cannot:
 *  RELAXED_STORE  the store to slot 2 is relaxed
 *  RELAXED_LOAD   the load of slot 2 is relaxed
 */

#ifndef PASSES
#define PASSES 3
#endif
#ifndef SNAPSHOTS
#define SNAPSHOTS 3
#endif
#define SLOTS 5
#define NLOC SLOTS
#define NMSG (PASSES + 1)
#define NTHR 2
#define NWORD 1
#define WORKER 0
#define PRINTER 1
#define WEAK_SLOT 2

#include "views.pml"

proctype worker() {
  byte counter = 0;
  byte slot;
  do
  :: counter < PASSES ->
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4, each a release store */
     :: slot < SLOTS ->
#ifdef RELAXED_STORE
        store(WORKER, slot, counter, slot != WEAK_SLOT);
#else
        store(WORKER, slot, counter, true);
#endif
        slot++
     :: else -> break
     od;
     slot = 0;
     counter++
  :: else -> break
  od
}

proctype printer() {
  byte snapshot = 0;
  byte value[SLOTS];
  byte previous[SLOTS];
  byte slot;
  do
  :: snapshot < SNAPSHOTS ->
     slot = SLOTS;
     do  /* load_snapshot: slot 4 down to slot 0, each an acquire load */
     :: slot > 0 ->
        slot--;
#ifdef RELAXED_LOAD
        load(PRINTER, slot, slot != WEAK_SLOT, value[slot])
#else
        load(PRINTER, slot, true, value[slot])
#endif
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
     slot = 0;
     snapshot++
  :: else -> break
  od
}

init {
  atomic {
    run worker();
    run printer()
  }
}
