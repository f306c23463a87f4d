/* SPDX-License-Identifier: MIT */
/* The scenarios that drive the auto-reset event of event_model.pml, in every interleaving of its
 * steps: five of them.
 *
 * The handshake (default): the event driving the handshake of src/event_demo/main.cpp
 * (fill_worker, print_loop) over fill_slots and print_snapshot of src/common/sample_buffer.cpp,
 * one slot access per step, for ROUNDS fills. Checked:
 *  - no invalid end state: no deadlock, so no lost wake-up;
 *  - every snapshot shows five equal values, and the lines read 0, 1, 2, 3, ...;
 *  - a wait never returns with a release no set granted;
 *  - the two threads never touch the slots at the same time.
 * The worker counts from 1, not from 0 as the program does, so that every fill stores a value
 * the slots did not hold before: a line printed before the first fill, or one that missed a
 * fill, cannot pass for the next.
 *
 * TWO_SETS: two threads blocked in unbounded waits on one event (both listed), then a third
 * sets it twice in a row, nothing between the sets. Checked: no invalid end state (both waiters
 * leave), each set released one of them, the first set the one listed first, and nothing is
 * left signalled or listed.
 *
 * SET_ZERO: one thread blocked in a wait; another sets the event and then makes a zero-time
 * wait, and a third makes one once the set has returned. Checked: both zero-time waits time out
 * and the blocked thread leaves.
 *
 * TIMED_RACE: a timed waiter that may give up at any moment, an unbounded one, and a setter
 * that sets the event, and once the timed waiter has left, sets it again so that the unbounded
 * one can always leave. Checked: no invalid end state; every set's release goes exactly once to a
 * waiter or to the signal (taken plus left signalled equals granted), and nobody stays listed.
 *
 * CLOSE: a timed waiter that may give up at any moment, and a setter that sets the event once.
 * A waiter that returns signalled closes the event at once and creates a new one in its
 * storage, and makes a zero-time wait on it. Checked: no step of the set touches the event, or
 * the waiter's record, after the wait it released has returned (event_model.pml's ghost
 * lives); the new event is not signalled; and a waiter that timed out left the set's release
 * in the signal.
 *
 * CLOSE_REUSE (with VIEWS): CLOSE, and a third thread handed the new event by nothing that
 * orders memory, which makes a zero-time wait on it and then loads what the setter stored
 * before its set. It may read the old value: the new event's lock word begins with a relaxed
 * store, which ends the release sequences of the old life's unlocks, so that its lock takes on
 * nothing of them. The outcome must be reached (the runner's "reached"); a re-creation that
 * left them running on (RECREATE_KEEPS_SEQUENCE) would hide every order a later user of the
 * storage misses.
 *
 * With VIEWS (release/acquire, views.pml), the three scenarios of one event also check that a
 * release is a happens-before edge: before its n-th set the setter stores n to a location with a
 * relaxed store, and a waiter released by the set that made the n-th grant reads at least n there
 * with a relaxed load; nothing but the event orders the two.
 *
 * Seeded faults (see event_model.pml), and for the handshake:
 *  SWAPPED_INITIAL  the fill event starts signalled and the print event does not
 */

#ifndef ROUNDS
#define ROUNDS 3
#endif
#define SLOTS 5
#define FIRST_FILL 1

#if defined(CLOSE_REUSE)
#define CLOSE
#define ONE_EVENT
#define NTHR 3
#define NEVENT 1
#elif defined(CLOSE)
#define ONE_EVENT
#define NTHR 2
#define NEVENT 1
#elif defined(TWO_SETS) || defined(SET_ZERO) || defined(TIMED_RACE)
#define ONE_EVENT
#define NTHR 3
#define NEVENT 1
#else
#define NTHR 2
#define NEVENT 2
#endif
#define NWORD (2 * NEVENT + NTHR)
#ifdef VIEWS
/* One location, which the setter stores to (relaxed) before each set. */
#define NLOC 1
#define NMSG 3
#define DATA 0
#include "views.pml"
#else
byte word[NWORD];
#endif

#include "event_model.pml"

#ifdef ONE_EVENT

#define EVENT 0

bool set_returned;
bool timed_left;
bool created;  /* CLOSE: the new event's handle is handed on */
bool outcome_reached;  /* CLOSE_REUSE: the new event's user read the old value */
byte first_listed;  /* TWO_SETS: the waiter listed first */

/* A waiter; a timed one may give up at any moment. */
proctype waiter(byte self; bool timed) {
  byte result, c;
  bool claimed, refused;
  byte slept;
  wait_until(self, EVENT, 0, timed, false, result, claimed, c, slept, refused);
  assert(timed || result == TOOK);
#ifdef CLOSE
  if
  :: result == TOOK ->
     close_event(self, EVENT, 0);
     create_auto_reset_event(self, EVENT);
     created = true;
     wait_until(self, EVENT, 1, false, true, result, claimed, c, slept, refused);
     assert(result == TIMED_OUT);  /* the new event is not signalled */
     result = TOOK
  :: else -> skip
  fi;
#endif
#ifdef VIEWS
  if
  :: result == TOOK -> load(self, DATA, false, c); assert(c >= release_mark[self]); c = 0
  :: else -> skip
  fi;
#endif
  if
  :: timed -> timed_left = true
  :: else -> skip
  fi
}

/* A zero-time wait, made once the set has returned. */
proctype zero_waiter(byte self) {
  byte result, c;
  bool claimed, refused;
  byte slept;
  set_returned;
  wait_until(self, EVENT, 0, false, true, result, claimed, c, slept, refused);
  assert(result == TIMED_OUT)
}

#ifdef CLOSE_REUSE
/* A thread handed the new event once it is created, by nothing that orders memory: a zero-time
 * wait on it, then a relaxed load of what the old life's setter stored. */
proctype reuser(byte self) {
  byte result, c;
  bool claimed, refused;
  byte slept;
  (created || timed_left);  /* a waiter that timed out creates nothing */
  if
  :: created ->
     wait_until(self, EVENT, 1, false, true, result, claimed, c, slept, refused);
     load(self, DATA, false, c);
     outcome_reached = c == 0;
     assert(!outcome_reached)
  :: else -> skip
  fi
}
#endif

/* set_event, after a relaxed store of n to DATA (under VIEWS) */
inline set_after_data(self, n, outcome, target, seen, c, slept, refused) {
#ifdef VIEWS
  store(self, DATA, n, false);
#endif
  set_event(self, EVENT, 0, outcome, target, seen, c, slept, refused)
}

proctype setter(byte self) {
  byte target, seen, c, result;
  bool claimed, refused;
  byte slept;
#if defined(CLOSE)
  set_after_data(self, 1, result, target, seen, c, slept, refused)
#elif defined(TWO_SETS)
  atomic {
    (count[EVENT] == 2);  /* both waiters are listed: blocked, as far as any set can tell */
    first_listed = listed[EVENT * NTHR]
  };
  set_after_data(self, 1, result, target, seen, c, slept, refused);
  set_after_data(self, 2, result, target, seen, c, slept, refused)
#elif defined(SET_ZERO)
  (count[EVENT] == 1);
  set_after_data(self, 1, result, target, seen, c, slept, refused);
  set_returned = true;
  wait_until(self, EVENT, 0, false, true, result, claimed, c, slept, refused);
  assert(result == TIMED_OUT)
#else
  set_after_data(self, 1, result, target, seen, c, slept, refused);
  timed_left;  /* the second set only lets the unbounded waiter out, whatever happened */
  set_after_data(self, 2, result, target, seen, c, slept, refused)
#endif
}

init {
  atomic {
    word[IN_USE_WORD(EVENT)] = true;
#if defined(CLOSE)
    run waiter(0, true);
    run setter(1);
#ifdef CLOSE_REUSE
    run reuser(2)
#endif
#elif defined(TWO_SETS)
    run waiter(0, false);
    run waiter(1, false);
#elif defined(SET_ZERO)
    run waiter(0, false);
    run zero_waiter(1);
#else
    run waiter(0, true);
    run waiter(1, false);
#endif
#ifndef CLOSE
    run setter(2)
#endif
  }
  (_nr_pr == 1);  /* all have ended */
  assert(count[EVENT] == 0);  /* nobody is still listed */
  assert(taken[EVENT] + (signalled[EVENT] -> 1 : 0) == granted[EVENT]);
#if defined(TWO_SETS) || defined(SET_ZERO)
  assert(!signalled[EVENT]);
#endif
#ifdef TWO_SETS
  assert(release_mark[first_listed] == 1)  /* first come, first released */
#endif
  skip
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
  byte slot, expected, result, target, seen, c;
  bool claimed, refused;
  byte slept;
  do
  :: line <= ROUNDS + 1 ->
     wait_until(PRINTER, PRINT_EVENT, 0, false, false, result, claimed, c, slept, refused);
     result = 0;
     printing = true;
     slot = SLOTS;
     do  /* print_snapshot: slot 4 down to slot 0 */
     :: slot > 0 -> slot--; assert(!filling); value[slot] = slots[slot]
     :: else -> break
     od;
     printing = false;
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
     filling = true;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> assert(!printing); slots[slot] = counter; slot++
     :: else -> break
     od;
     filling = false;
     slot = 0;
     set_event(WORKER, PRINT_EVENT, 0, result, target, seen, c, slept, refused);
     counter++  /* after the set, as in fill_worker */
  :: else -> break
  od
}

init {
  atomic {
    word[IN_USE_WORD(PRINT_EVENT)] = true;
    word[IN_USE_WORD(FILL_EVENT)] = true;
#ifdef SWAPPED_INITIAL
    signalled[FILL_EVENT] = true;
    granted[FILL_EVENT] = 1;
#else
    signalled[PRINT_EVENT] = true;
    granted[PRINT_EVENT] = 1;
#endif
    run printer();
    run worker()
  }
}

#endif
