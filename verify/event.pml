/* Our auto-reset event, as src/platform/auto_reset_event_posix.cpp has it (set_event,
 * take_signal, wait_until, sleep_while_equal, wake_one): included by the models that drive it.
 * Change them together.
 *
 * Each event is a word: the signal in bit 0 and WAITER_UNIT for each thread inside a wait.
 * Every atomic operation on the word is one indivisible step and reads its newest value; the
 * futex is the kernel's: FUTEX_WAIT compares the word and goes to sleep in one step (or returns
 * at once if the word has changed), FUTEX_WAKE wakes one sleeper, if there is one, and a timed
 * wait may give up at any moment while it sleeps. With VIEWS defined (the release/acquire
 * model, views.pml), the set passes on the setting thread's view with the word, and taking the
 * signal takes on the word's view: the release and the acquire of the C++ code.
 *
 * The includer declares `byte word[NWORD]` (views.pml does) and defines NTHR (at most 3).
 *
 * Ghost counts, for the check: granted[e] counts the sets that turned the signal on, and the
 * initial signal; taken[e] the waits that returned with it. A wait may never return with a
 * signal that no set granted: one set, one released wait.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  SKIP_WAKE          set does not wake the sleeper although one waits
 *  UNCOUNTED_WAITER   a waiter goes to sleep without counting itself in
 *  MANUAL_RESET       taking the signal does not clear it
 *  BROADCAST          set wakes every sleeper, and a woken waiter leaves as released
 *  TIMEOUT_UNCOUNTED  a waiter that timed out does not count itself out
 *  RELAXED_SET        (VIEWS) the set is a relaxed read-modify-write
 *  RELAXED_WAIT       (VIEWS) taking the signal is a relaxed read-modify-write
 */

#define SIGNAL 1
#define WAITER_UNIT 2
#define PENDING 0
#define TOOK 1
#define TIMED_OUT 2

byte granted[NWORD];
byte taken[NWORD];
bool asleep[NTHR];     /* the thread sleeps in FUTEX_WAIT ... */
byte sleeps_on[NTHR];  /* ... on the word of this event */
bool woken[NTHR];      /* FUTEX_WAKE chose it */

/* take_signal: fetch_and(~SIGNAL, acquire); `found` gets the word as it was. */
inline take_signal(self, e, found) {
  atomic {
    found = word[e];
#ifndef MANUAL_RESET
    word[e] = found & (255 - SIGNAL);
#endif
#if defined(VIEWS) && !defined(RELAXED_WAIT)
    take_on_word(self, e);
#endif
    if
    :: (found & SIGNAL) != 0 -> taken[e]++; assert(taken[e] <= granted[e])
    :: else -> skip
    fi
  }
}

/* FUTEX_WAKE of one thread, or with BROADCAST of all, sleeping on e's word. */
inline futex_wake(e) {
  atomic {
#ifdef BROADCAST
    if :: asleep[0] && sleeps_on[0] == e -> asleep[0] = false; woken[0] = true :: else -> skip fi;
    if :: asleep[1] && sleeps_on[1] == e -> asleep[1] = false; woken[1] = true :: else -> skip fi;
    if
    :: NTHR > 2 && asleep[NTHR - 1] && sleeps_on[NTHR - 1] == e ->
       asleep[NTHR - 1] = false; woken[NTHR - 1] = true
    :: else -> skip
    fi
#else
    if
    :: asleep[0] && sleeps_on[0] == e -> asleep[0] = false; woken[0] = true
    :: asleep[1] && sleeps_on[1] == e -> asleep[1] = false; woken[1] = true
    :: NTHR > 2 && asleep[NTHR - 1] && sleeps_on[NTHR - 1] == e ->
       asleep[NTHR - 1] = false; woken[NTHR - 1] = true
    :: else -> skip
    fi
#endif
  }
}

/* set_event: fetch_or(SIGNAL, release), then a wake if the signal was off and somebody waits. */
inline set_event(self, e, before) {
  atomic {
    before = word[e];
    word[e] = before | SIGNAL;
#if defined(VIEWS) && !defined(RELAXED_SET)
    give_to_word(self, e);
#endif
    if
    :: (before & SIGNAL) == 0 -> granted[e]++
    :: else -> skip
    fi
  }
#ifndef SKIP_WAKE
  if
  :: (before & SIGNAL) == 0 && before >= WAITER_UNIT -> futex_wake(e)
  :: else -> skip
  fi;
#endif
  before = 0
}

/* FUTEX_WAIT: sleeps only if the word still holds `expected`; a timed one may give up. */
inline futex_wait(self, e, expected, timed, timed_out) {
  atomic {
    woken[self] = false;
    if
    :: word[e] == expected -> sleeps_on[self] = e; asleep[self] = true
    :: else -> skip
    fi
  }
  if
  :: !asleep[self] -> timed_out = false
  :: timed && asleep[self] ->
     atomic {
       if
       :: asleep[self] -> asleep[self] = false; timed_out = true
       :: else -> timed_out = false  /* woken just before the timeout */
       fi
     }
  fi
}

/* wait_until: `result` becomes TOOK, or TIMED_OUT for a timed wait that gave up. */
inline wait_event(self, e, timed, found, result, timed_out) {
  take_signal(self, e, found);  /* the fast path */
  if
  :: (found & SIGNAL) != 0 -> result = TOOK
  :: else ->
#ifndef UNCOUNTED_WAITER
     atomic { word[e] = word[e] + WAITER_UNIT }  /* relaxed fetch_add */
#endif
     result = PENDING;
     do
     :: result != PENDING -> break
     :: else ->
        take_signal(self, e, found);
        if
        :: (found & SIGNAL) != 0 -> result = TOOK
        :: else ->
           futex_wait(self, e, found, timed, timed_out);
#ifdef BROADCAST
           if
           :: woken[self] -> atomic { taken[e]++; assert(taken[e] <= granted[e]) }; result = TOOK
           :: else -> skip
           fi;
#endif
           if
           :: result == PENDING && timed_out ->
              take_signal(self, e, found);  /* a set that came with the timeout still counts */
              if
              :: (found & SIGNAL) != 0 -> result = TOOK
              :: else -> result = TIMED_OUT
              fi
           :: else -> skip
           fi
        fi
     od;
#if !defined(UNCOUNTED_WAITER)
#ifdef TIMEOUT_UNCOUNTED
     if
     :: result == TIMED_OUT -> skip
     :: else -> atomic { word[e] = word[e] - WAITER_UNIT }
     fi
#else
     atomic { word[e] = word[e] - WAITER_UNIT }  /* relaxed fetch_sub */
#endif
#endif
  fi;
  atomic { found = 0; timed_out = false; woken[self] = false }
}
