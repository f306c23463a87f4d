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
 * wait, and a third makes one once the set has returned, while the others may hold the lock.
 * Checked: both zero-time waits time out without ever sleeping, and the blocked thread leaves.
 *
 * TIMED_RACE: a timed waiter that may give up at any moment, an unbounded one, and a setter
 * that sets the event, and once the timed waiter has left, sets it again so that the unbounded
 * one can always leave. Checked: no invalid end state; every set's release goes exactly once to a
 * waiter or to the signal (taken plus left signalled equals granted), nobody stays listed
 * waiting, and the timed wait never sleeps without its deadline, on the lock (behind a holder
 * stalled there) or on its word (behind a set stalled before its release).
 *
 * CLOSE: a timed waiter that may give up at any moment, and a setter that sets the event once.
 * A waiter that returns signalled closes the event at once and creates a new one in its
 * storage, and makes a zero-time wait on it. Checked: no step of the set touches the event, or
 * the waiter's record, after the wait it released has returned (event_model.pml's ghost
 * lives); the new event is not signalled; and a waiter that timed out left the set's release
 * in the signal.
 *
 * TIMEOUT_CLOSE: a timed waiter alone, which gives up, leaving its record listed, and then
 * closes the event and creates a new one. Checked: the close frees the record.
 *
 * CLOSE_REUSE (with VIEWS): CLOSE, and a third thread handed the new event by nothing that
 * orders memory, which makes a zero-time wait on it and then loads what the setter stored
 * before a set that turned the signal on. It may read the old value: the new event's word
 * begins with a relaxed store, which ends the release sequence of the old life's set, so that
 * its fetch-and takes on nothing of it. The outcome must be reached (the runner's "reached"); a
 * re-creation that left the sequence running on (RECREATE_KEEPS_SEQUENCE) would hide every
 * order a later user of the storage misses.
 *
 * REFUSALS=n with TIMED_RACE or CLOSE: the kernel refuses n futex calls, whichever they are.
 * Checked: every call that met a refusal reports a failure (a refused wake of the unlock after a
 * waiter listed itself, followed by a claim, among them); the rest of what the scenario checks
 * holds of the runs in which no call failed.
 *
 * With VIEWS (release/acquire, memory_model.pml), the three scenarios of one event also check that a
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
#define NREC 1
#elif defined(TIMEOUT_CLOSE)
#define ONE_EVENT
#define NTHR 1
#define NEVENT 1
#define NREC 1
#elif defined(CLOSE)
#define ONE_EVENT
#define NTHR 2
#define NEVENT 1
#define NREC 1
#elif defined(TWO_SETS) || defined(TIMED_RACE)
#define ONE_EVENT
#define NTHR 3
#define NEVENT 1
#define NREC 2
#elif defined(SET_ZERO)
#define ONE_EVENT
#define NTHR 3
#define NEVENT 1
#define NREC 1
#else
#define NTHR 2
#define NEVENT 2
#define NREC 2
#endif
#define NWORD (2 * NEVENT + NREC)
#ifdef VIEWS
/* One location, which the setter stores to (relaxed) before each set. */
#define NLOC 1
#define NMSG 3
#define DATA 0
#include "memory_model.pml"
#else
byte word[NWORD];
#endif

#include "event_model.pml"

/* Each thread's scratch for the event's calls. */
#define SCRATCH result, rec, seen, c, k, slept, refused
#define DECLARE_SCRATCH byte result, rec, seen, c, k, slept; bool refused

#ifdef REFUSALS
#define OR_FAILED(result) || (result) == FAILED
#else
#define OR_FAILED(result)
#endif

#ifdef ONE_EVENT

#define EVENT 0

bool set_returned;
bool timed_left;
bool created;  /* CLOSE: the new event's handle is handed on */
bool outcome_reached;  /* CLOSE_REUSE: the new event's user read the old value */
byte first_listed;  /* TWO_SETS: the record listed first */
bool some_failed;  /* REFUSALS: a call reported a failure */
bool set_signalled;  /* CLOSE_REUSE: the set turned the signal on */

/* A waiter; a timed one may give up at any moment. */
proctype waiter(byte self; bool timed) {
  DECLARE_SCRATCH;
  if
  :: timed -> wait_event_for(self, EVENT, 0, false, SCRATCH)
  :: else -> wait_event(self, EVENT, 0, SCRATCH)
  fi;
  assert(timed || result == TOOK OR_FAILED(result));
  some_failed = some_failed || result == FAILED;
#ifdef TIMEOUT_CLOSE
  /* nobody else uses the event: a wait that gave up may close it */
  close_event(self, EVENT, 0, c, k, slept, refused);
  create_auto_reset_event(self, EVENT);
  assert(word[RECORD_WORD(0)] == FREE);  /* the close freed the record left listed */
#endif
#ifdef CLOSE
  if
  :: result == TOOK ->
     close_event(self, EVENT, 0, c, k, slept, refused);
     create_auto_reset_event(self, EVENT);
     created = true;
     wait_event_for(self, EVENT, 1, true, SCRATCH);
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
  DECLARE_SCRATCH;
  set_returned;
  wait_event_for(self, EVENT, 0, true, SCRATCH);
  assert(result == TIMED_OUT)
}

#ifdef CLOSE_REUSE
/* A thread handed the new event once it is created, by nothing that orders memory: a zero-time
 * wait on it, then a relaxed load of what the old life's setter stored. */
proctype reuser(byte self) {
  DECLARE_SCRATCH;
  (created || timed_left);  /* a waiter that timed out creates nothing */
  if
  :: created ->
     wait_event_for(self, EVENT, 1, true, SCRATCH);
     load(self, DATA, false, c);
     outcome_reached = c == 0 && set_signalled;
     assert(!outcome_reached)
  :: else -> skip
  fi
}
#endif

/* set_event, after a relaxed store of n to DATA (under VIEWS) */
inline set_after_data(self, n) {
#ifdef VIEWS
  store(self, DATA, n, false);
#endif
  set_event(self, EVENT, 0, SCRATCH);
  set_signalled = signal_mark[EVENT] > 0;
  assert(result == TOOK OR_FAILED(result));
  some_failed = some_failed || result == FAILED
}

proctype setter(byte self) {
  DECLARE_SCRATCH;
#if defined(CLOSE)
  set_after_data(self, 1)
#elif defined(TWO_SETS)
  atomic {
    (count[EVENT] == 2);  /* both waiters are listed: blocked, as far as any set can tell */
    first_listed = owner[listed[EVENT * NREC]]
  };
  set_after_data(self, 1);
  set_after_data(self, 2)
#elif defined(SET_ZERO)
  (count[EVENT] == 1);
  set_after_data(self, 1);
  set_returned = true;
  wait_event_for(self, EVENT, 0, true, SCRATCH);
  assert(result == TIMED_OUT)
#else
  set_after_data(self, 1);
  timed_left;  /* the second set only lets the unbounded waiter out, whatever happened */
  set_after_data(self, 2)
#endif
}

/* The records listed on the event that still wait: those of waits that gave up may stay. */
inline count_waiting(n) {
  n = 0;
  i_ = 0;
  do
  :: i_ < count[EVENT] ->
     n = n + (word[RECORD_WORD(listed[EVENT * NREC + i_])] == WAITING -> 1 : 0);
     i_++
  :: else -> break
  od;
  i_ = 0
}

init {
  byte waiting;
  atomic {
    init_event_model();
#if defined(TIMEOUT_CLOSE)
    run waiter(0, true)
#elif defined(CLOSE)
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
#if !defined(CLOSE) && !defined(TIMEOUT_CLOSE)
    run setter(2)
#endif
  }
  (_nr_pr == 1);  /* all have ended */
  if
  :: !some_failed ->
     count_waiting(waiting);
     assert(waiting == 0);  /* nobody is still listed waiting */
     assert(taken[EVENT] + (SIGNAL_ON(EVENT) -> 1 : 0) == granted[EVENT])
  :: else -> skip
  fi;
#if defined(TWO_SETS) || defined(SET_ZERO)
  assert(!SIGNAL_ON(EVENT));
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
  byte slot, expected;
  DECLARE_SCRATCH;
  do
  :: line <= ROUNDS + 1 ->
     wait_event(PRINTER, PRINT_EVENT, 0, SCRATCH);
     assert(result == TOOK);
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
     set_event(PRINTER, FILL_EVENT, 0, SCRATCH);
     assert(result == TOOK);
     result = 0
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
     assert(result == TOOK);
     result = 0;
     filling = true;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> assert(!printing); slots[slot] = counter; slot++
     :: else -> break
     od;
     filling = false;
     slot = 0;
     set_event(WORKER, PRINT_EVENT, 0, SCRATCH);
     assert(result == TOOK);
     result = 0;
     counter++  /* after the set, as in fill_worker */
  :: else -> break
  od
}

init {
  atomic {
    init_event_model();
#ifdef SWAPPED_INITIAL
    word[EVENT_WORD(FILL_EVENT)] = SIGNAL_BIT;
    granted[FILL_EVENT] = 1;
#else
    word[EVENT_WORD(PRINT_EVENT)] = SIGNAL_BIT;
    granted[PRINT_EVENT] = 1;
#endif
    run printer();
    run worker()
  }
}

#endif
