/* The auto-reset event of event.pml in every interleaving of its atomic steps, in two settings.
 *
 * The handshake (default): the event driving the handshake of src/event_demo/main.cpp
 * (fill_worker, print_loop) over fill_slots and print_snapshot of src/common/sample_buffer.cpp,
 * one slot access per step, for ROUNDS fills. Checked:
 *  - no invalid end state: no deadlock, so no lost wake-up;
 *  - every snapshot shows five equal values, and the lines read 0, 0, 1, 2, ...;
 *  - a wait never returns with a signal no set granted;
 *  - the two threads never touch the slots at the same time.
 *
 * SHARED: two threads wait on one event, one with no time limit and one with a timed wait that
 * may give up at any moment (wait_event_for), while a third sets it twice, the second time once
 * the first signal has been taken. Checked:
 *  - no invalid end state: the thread with no time limit is always released;
 *  - one set releases one wait, never two, and a set while signalled adds nothing;
 *  - when all is over, every waiter has counted itself out of the word.
 *
 * Seeded faults (see event.pml), and for the handshake:
 *  SWAPPED_INITIAL  the fill event starts signalled and the print event does not
 */

#ifndef ROUNDS
#define ROUNDS 3
#endif
#define SLOTS 5

#ifdef SHARED
#define NTHR 3
#define NWORD 1
#else
#define NTHR 2
#define NWORD 2
#endif
byte word[NWORD];

#include "event.pml"

#ifdef SHARED

#define EVENT 0
#define UNBOUNDED 0
#define TIMED 1
#define SETTER 2

proctype waiter(byte self; bool timed) {
  byte found, result;
  bool timed_out;
  wait_event(self, EVENT, timed, found, result, timed_out);
  assert(timed || result == TOOK)
}

proctype setter() {
  byte before;
  set_event(SETTER, EVENT, before);
  ((word[EVENT] & SIGNAL) == 0);  /* the first signal has been taken */
  set_event(SETTER, EVENT, before)
}

init {
  atomic {
    run waiter(UNBOUNDED, false);
    run waiter(TIMED, true);
    run setter()
  }
  (_nr_pr == 1);  /* all three have ended */
  assert(word[EVENT] / WAITER_UNIT == 0)  /* nobody is still counted in */
}

#else

#define PRINT_EVENT 0
#define FILL_EVENT 1
#define PRINTER 0
#define WORKER 1

byte slots[SLOTS];
bool filling;
bool printing;

proctype printer() {
  byte line = 1;
  byte value[SLOTS];
  byte slot, expected, found, result, before;
  bool timed_out;
  do
  :: line <= ROUNDS + 1 ->
     wait_event(PRINTER, PRINT_EVENT, false, found, result, timed_out);
     printing = true;
     slot = SLOTS;
     do  /* print_snapshot: slot 4 down to slot 0 */
     :: slot > 0 -> slot--; assert(!filling); value[slot] = slots[slot]
     :: else -> break
     od;
     printing = false;
     expected = (line <= 2 -> 0 : line - 2);
     slot = 0;
     do
     :: slot < SLOTS -> assert(value[slot] == expected); slot++
     :: else -> break
     od;
     line++;
     set_event(PRINTER, FILL_EVENT, before)
  :: else -> break
  od
}

proctype worker() {
  byte counter = 0;
  byte slot, found, result, before;
  bool timed_out;
  do
  :: counter < ROUNDS ->
     wait_event(WORKER, FILL_EVENT, false, found, result, timed_out);
     filling = true;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> assert(!printing); slots[slot] = counter; slot++
     :: else -> break
     od;
     filling = false;
     set_event(WORKER, PRINT_EVENT, before);
     counter++  /* after the set, as in fill_worker */
  :: else -> break
  od
}

init {
  atomic {
#ifdef SWAPPED_INITIAL
    word[FILL_EVENT] = SIGNAL;
    granted[FILL_EVENT] = 1;
#else
    word[PRINT_EVENT] = SIGNAL;
    granted[PRINT_EVENT] = 1;
#endif
    run printer();
    run worker()
  }
}

#endif
