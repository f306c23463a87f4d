/* SPDX-License-Identifier: MIT */
/* event_demo under release/acquire (memory_model.pml): the event of event_model.pml, with its lock's
 * acquire and release, the set's release store of the signal and the wait's acquire exchange of
 * it, the set's release compare-and-swap of the waiter's word and the waiter's acquire load of
 * it, driving fill_worker and print_loop of src/event_demo/main.cpp over fill_slots and
 * load_snapshot (release stores, acquire loads). Change them together.
 *
 * Checked for ROUNDS fills, every interleaving and every message each load may read:
 *  - no invalid end state (no lost wake-up);
 *  - the printer sees all five slots of each fill: the lines read 0, 1, 2, ... in every
 *    field, although nothing but the events makes the worker's stores reach the printer.
 * The worker counts from 1, not from 0 as the program does, so that every fill stores a value
 * the slots did not hold before: a line that missed a fill cannot pass for the one before.
 *
 * Seeded faults, each of which the check must catch here, while the interleaving model (the
 * same file with SC) cannot:
 *  RELAXED_SET     the set's compare-and-swap of the waiter's word is relaxed
 *  RELAXED_WAIT    the waiter's load of its word is relaxed
 *  RELAXED_SIGNAL  the set's store of the signal is relaxed
 *  RELAXED_TAKE    the wait's exchange that takes the signal is relaxed
 * One event's set or wait alone is made relaxed by event_model.pml's WEAK_SET or WEAK_WAIT set to
 * PRINT_EVENT or FILL_EVENT; run_models.sh says which of those this check sees.
 */

#ifndef ROUNDS
#define ROUNDS 3
#endif
#define SLOTS 5
#define NLOC SLOTS
#define NMSG (ROUNDS + 1)
#define NTHR 2
#define NEVENT 2
#define NREC 2
#define NWORD (2 * NEVENT + NREC)
#define PRINTER 0
#define WORKER 1
#define PRINT_EVENT 0
#define FILL_EVENT 1
#define FIRST_FILL 1
#define VIEWS

#include "memory_model.pml"
#include "event_model.pml"

#define SCRATCH result, rec, seen, c, k, slept, refused
#define DECLARE_SCRATCH byte result, rec, seen, c, k, slept; bool refused

proctype printer() {
  byte line = 1;
  byte value[SLOTS];
  byte slot, expected;
  DECLARE_SCRATCH;
  do
  :: line <= ROUNDS + 1 ->
     wait_event(PRINTER, PRINT_EVENT, 0, SCRATCH);
     result = 0;
     slot = SLOTS;
     do  /* load_snapshot: slot 4 down to slot 0 */
     :: slot > 0 -> slot--; load(PRINTER, slot, true, value[slot])
     :: else -> break
     od;
     expected = (line == 1 -> 0 : FIRST_FILL + line - 2);
     slot = 0;
     do
     :: slot < SLOTS -> assert(value[slot] == expected); slot++
     :: else -> break
     od;
     slot = 0;
     line++;
     set_event(PRINTER, FILL_EVENT, 0, SCRATCH)
  :: else -> break
  od
}

proctype worker() {
  byte counter = FIRST_FILL;
  byte slot;
  DECLARE_SCRATCH;
  do
  :: counter < FIRST_FILL + ROUNDS ->
     wait_event(WORKER, FILL_EVENT, 0, SCRATCH);
     result = 0;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> store(WORKER, slot, counter, true); slot++
     :: else -> break
     od;
     slot = 0;
     set_event(WORKER, PRINT_EVENT, 0, SCRATCH);
     counter++
  :: else -> break
  od
}

init {
  atomic {
    init_event_model();
    word[EVENT_WORD(PRINT_EVENT)] = SIGNAL_BIT;
    granted[PRINT_EVENT] = 1;
    run printer();
    run worker()
  }
}
