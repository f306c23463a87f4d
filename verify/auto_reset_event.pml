/* The auto-reset event of src/platform/auto_reset_event_posix.cpp (set_event, wait_until,
 * sleep_while_equal, wake_one) driving the handshake of src/event_demo/main.cpp (fill_worker,
 * print_loop) over fill_slots and print_snapshot of src/common/sample_buffer.cpp, whose loads are
 * load_snapshot of src/common/sample_buffer.h. Change them together.
 *
 * Every atomic operation on an event's state word is one indivisible step here; the futex is
 * the kernel's: FUTEX_WAIT compares the word and goes to sleep in one step (or returns at once if
 * the word has changed), FUTEX_WAKE wakes one sleeper, if there is one. Slot accesses are one
 * step each.
 *
 * Checked for every interleaving of ROUNDS fills:
 *  - no invalid end state: no deadlock, so no lost wake-up;
 *  - every snapshot shows five equal values, and the lines read 0, 0, 1, 2, ...;
 *  - a set never releases two waits: waits that return never outnumber the sets that turned
 *    the signal on (plus the initial signal);
 *  - the two threads never touch the slots at the same time.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  SKIP_WAKE        set does not wake the sleeper although one waits
 *  UNCOUNTED_WAITER a waiter goes to sleep without counting itself in
 *  MANUAL_RESET     taking the signal does not clear it
 *  SWAPPED_INITIAL  the fill event starts signalled and the print event does not
 */

#ifndef ROUNDS
#define ROUNDS 3
#endif
#define SLOTS 5
#define PRINT_EVENT 0
#define FILL_EVENT 1
#define SIGNAL 1
#define WAITER_UNIT 2
#define PRINTER 0
#define WORKER 1

byte state[2];      /* each event's state word: the signal bit and WAITER_UNIT per waiter */
byte granted[2];    /* sets that turned the signal on, and the initial signal */
byte taken[2];      /* waits that returned */
bool asleep[2];     /* the thread sleeps in FUTEX_WAIT ... */
byte sleeps_on[2];  /* ... on the word of this event */
byte slots[SLOTS];
bool filling;
bool printing;

/* compare_exchange: on failure `seen` gets the word's current value, as in C++. */
inline compare_exchange(event, seen, desired, ok) {
  atomic {
    if
    :: state[event] == seen -> state[event] = desired; ok = true
    :: else -> seen = state[event]; ok = false
    fi
  }
}

/* FUTEX_WAIT: sleep only if the word still holds `expected`. */
inline futex_wait(event, expected, self) {
  atomic {
    if
    :: state[event] == expected -> sleeps_on[self] = event; asleep[self] = true
    :: else -> skip
    fi
  }
  (!asleep[self])
}

/* FUTEX_WAKE of one thread. */
inline futex_wake_one(event) {
  atomic {
    if
    :: asleep[PRINTER] && sleeps_on[PRINTER] == event -> asleep[PRINTER] = false
    :: asleep[WORKER] && sleeps_on[WORKER] == event -> asleep[WORKER] = false
    :: else -> skip
    fi
  }
}

inline set_event(event, before) {
  atomic {
    before = state[event];
    state[event] = state[event] | SIGNAL;  /* fetch_or */
    if
    :: (before & SIGNAL) == 0 -> granted[event]++
    :: else -> skip
    fi
  }
#ifndef SKIP_WAKE
  if
  :: (before & SIGNAL) == 0 && before >= WAITER_UNIT -> futex_wake_one(event)
  :: else -> skip
  fi
#endif
}

#ifdef MANUAL_RESET
#define TAKEN(seen) (seen)
#else
#define TAKEN(seen) ((seen) - SIGNAL)
#endif
#ifdef UNCOUNTED_WAITER
#define COUNTED_IN(seen) (seen)
#else
#define COUNTED_IN(seen) ((seen) + WAITER_UNIT)
#endif

inline wait_event(event, self, seen, counted, ok) {
  seen = state[event];
  counted = false;
  do
  :: (seen & SIGNAL) != 0 && !counted ->  /* fast path: take it */
     compare_exchange(event, seen, TAKEN(seen), ok);
     if :: ok -> break :: else -> skip fi
  :: (seen & SIGNAL) != 0 && counted ->   /* take it and count ourselves out */
     compare_exchange(event, seen, TAKEN(seen) - WAITER_UNIT, ok);
     if :: ok -> break :: else -> skip fi
  :: (seen & SIGNAL) == 0 && !counted ->
     compare_exchange(event, seen, COUNTED_IN(seen), ok);
     if :: ok -> seen = COUNTED_IN(seen); counted = true :: else -> skip fi
  :: (seen & SIGNAL) == 0 && counted ->
     futex_wait(event, seen, self);
     seen = state[event]
  od;
  atomic {
    taken[event]++;
    assert(taken[event] <= granted[event])  /* one set, one released wait */
  }
}

proctype printer() {
  byte line = 1;
  byte value[SLOTS];
  byte slot, expected, seen, before;
  bool counted, ok;
  do
  :: line <= ROUNDS + 1 ->
     wait_event(PRINT_EVENT, PRINTER, seen, counted, ok);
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
     set_event(FILL_EVENT, before)
  :: else -> break
  od
}

proctype worker() {
  byte counter = 0;
  byte slot, seen, before;
  bool counted, ok;
  do
  :: counter < ROUNDS ->
     wait_event(FILL_EVENT, WORKER, seen, counted, ok);
     filling = true;
     slot = 0;
     do  /* fill_slots: slot 0 up to slot 4 */
     :: slot < SLOTS -> assert(!printing); slots[slot] = counter; slot++
     :: else -> break
     od;
     filling = false;
     set_event(PRINT_EVENT, before);
     counter++  /* after the set, as in fill_worker */
  :: else -> break
  od
}

init {
  atomic {
#ifdef SWAPPED_INITIAL
    state[FILL_EVENT] = SIGNAL;
    granted[FILL_EVENT] = 1;
#else
    state[PRINT_EVENT] = SIGNAL;
    granted[PRINT_EVENT] = 1;
#endif
    run printer();
    run worker()
  }
}
