/* fill_slots and load_snapshot of src/common/sample_buffer.{h,cpp} as unsync_demo runs them
 * (fill_worker in src/unsync_demo/fill_worker.cpp, print_loop in src/unsync_demo/main.cpp), one
 * slot access per step, with no coordination at all. Change them together.
 *
 * Checked for every interleaving of PASSES fills and SNAPSHOTS snapshots:
 *  - no printed value is ahead of the one to its left (the counter does not wrap in so few
 *    passes), and no slot goes back from one snapshot to the next;
 *  - every printed value is the slot's initial zero or one the worker stored in that slot.
 *
 * This model runs each thread's accesses in program order and lets the other thread see each
 * store at once (sequential consistency), so it proves the directions of the fill and the
 * snapshot right, and nothing about the orders of the accesses: relaxed ones would pass here
 * too. That release stores and acquire loads are what carries the order over on real hardware
 * is checked by ra_unsync_demo.pml, under release/acquire.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  READ_UPWARD    the snapshot loads slot 0 first
 *  FILL_DOWNWARD  the fill stores slot 4 first
 */

#ifndef PASSES
#define PASSES 3
#endif
#ifndef SNAPSHOTS
#define SNAPSHOTS 3
#endif
#define SLOTS 5

byte slots[SLOTS];
byte stored[SLOTS];  /* per slot, bit v set: the slot has held value v */

proctype worker() {
  byte counter = 0;
  byte step;
  do
  :: counter < PASSES ->
     step = 0;
     do
     :: step < SLOTS ->
#ifdef FILL_DOWNWARD
        atomic { slots[SLOTS - 1 - step] = counter;
                 stored[SLOTS - 1 - step] = stored[SLOTS - 1 - step] | (1 << counter) }
#else
        atomic { slots[step] = counter; stored[step] = stored[step] | (1 << counter) }
#endif
        step++
     :: else -> break
     od;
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
     do
     :: step < SLOTS ->
#ifdef READ_UPWARD
        slot = step;
#else
        slot = SLOTS - 1 - step;
#endif
        atomic { value[slot] = slots[slot]; assert((stored[slot] & (1 << value[slot])) != 0) }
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
    run worker();
    run printer()
  }
}
