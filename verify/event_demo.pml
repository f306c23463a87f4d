/* SPDX-License-Identifier: MIT */
/* event_demo under release/acquire (views.pml): the event of event_model.pml, with its lock's acquire
 * and release, the set's release store of the waiter's word and the waiter's acquire load of it,
 * driving fill_worker and print_loop of
 * src/event_demo/main.cpp over fill_slots and load_snapshot (release stores, acquire loads).
 * Change them together.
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
 *  RELAXED_SET     the set's store of the waiter's word is relaxed
 *  RELAXED_WAIT    the waiter's load of its word is relaxed
 *  RELAXED_UNLOCK  the event's unlock is relaxed
 *  RELAXED_LOCK    the event's lock is taken relaxed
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
#define NWORD (2 * NEVENT + NTHR)
#define PRINTER 0
#define WORKER 1
#define PRINT_EVENT 0
#define FILL_EVENT 1
#define FIRST_FILL 1
#define VIEWS

#include "views.pml"
#include "event_model.pml"

proctype printer() {
  byte line = 1;
  byte value[SLOTS];
  byte slot, expected, result, target, seen, c;
  bool claimed, refused;
  byte slept;
  do
  :: line <= ROUNDS + 1 ->
     wait_until(PRINTER, PRINT_EVENT, 0, false, false, result, claimed, c, slept, refused);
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
     set_event(PRINTER, FILL_EVENT, 0, result, target, seen, c, slept, refused)
  :: else -> break
  od
}

proctype worker() {
  byte counter = FIRST_FILL;
  byte slot, result, target, seen, c;
  bool claimed, refused;
  byte slept;
  do
  :: counter < FIRST_FILL + ROUNDS ->
     wait_until(WORKER, FILL_EVENT, 0, false, false, result, claimed, c, slept, refused);
     result = 0;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> store(WORKER, slot, counter, true); slot++
     :: else -> break
     od;
     slot = 0;
     set_event(WORKER, PRINT_EVENT, 0, result, target, seen, c, slept, refused);
     counter++
  :: else -> break
  od
}

init {
  atomic {
    word[IN_USE_WORD(PRINT_EVENT)] = true;
    word[IN_USE_WORD(FILL_EVENT)] = true;
    signalled[PRINT_EVENT] = true;
    granted[PRINT_EVENT] = 1;
    run printer();
    run worker()
  }
}
