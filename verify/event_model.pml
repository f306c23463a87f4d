/* SPDX-License-Identifier: MIT */
/* Our auto-reset event, as src/platform/auto_reset_event_linux.cpp has it (lock_event,
 * unlock_event, set_event, wait_until, leave_unreleased, await_release, sleep_while_equal,
 * wake_one): included by the models that drive it. Change them together.
 *
 * The grain. Every access to memory that another thread may touch outside the lock is a step of
 * its own, in the code's order: each read-modify-write of the lock word, each load and store of
 * a waiter's word. What a thread does under the lock to the state the lock guards (the signal,
 * the list, each record's links and its "listed" flag) is one step per critical section, since
 * no other thread can see it in between, and that step holds nothing else. The kernel's futex
 * calls are the kernel's steps: FUTEX_WAIT compares the word and goes to sleep in one step (or
 * returns at once if the word has changed), FUTEX_WAKE wakes one sleeper on that word, if there
 * is one, whichever it is, and a timed wait may give up at any moment while it sleeps. A wake
 * uses the word's address only, so it may reach a sleeper that came to the address later, and
 * every sleeper takes a wake as "look again".
 *
 * Each event has a lock word (UNLOCKED, LOCKED, CONTENDED: locked with sleepers), and, guarded
 * by the lock, its signal and its first-come list of waiters. Each thread has a record of its
 * own, with its word, which it sleeps on while it waits (the record in its wait's stack frame;
 * a thread's next wait reuses the word, as its next record may reuse the address).
 *
 * The end of a life. Ghost state says which event is open (and in which life: a re-created
 * event has a new one) and whether a thread's record is in a live frame (and in which wait).
 * Every step that accesses an event's memory asserts that the event is still the open one its
 * caller was given, and every access of a set to a waiter's record that the wait it read from
 * the list is still running: so no set touches an event, or a record, after a wait that it
 * released has returned, and its waiter may close the event and create a new one at once. The
 * wakes are exempt: they hand the kernel an address and touch no memory.
 *
 * With VIEWS defined (the release/acquire model, views.pml), the lock (an acquire
 * read-modify-write) takes on the lock word's view and the unlock (a release read-modify-write)
 * adds the unlocking thread's view to it; the set's release store of a waiter's word passes on
 * the setter's view, and the waiter's acquire load of it takes it on. Every load of a word
 * reads its newest value. For the lock word that is what its read-modify-writes do; for a
 * waiter's word it leaves out only a load that reads WAITING where RELEASED is already stored,
 * which C++ allows: the futex's compare then fails at once (the kernel orders it after the
 * set's store or the set's wake after the sleep), and the waiter looks again, a step the model
 * has anyway.
 *
 * The step table. Each inline named as a function of the backend stands for that function, and
 * each shared access is an atomic step that holds a tag, a comment of "@ ROW", ROW the access as
 * tests/orders/event_expectations.py writes it: tests/orders/event_steps.py (the test
 * orders.event_steps_are_the_code_and_the_model) reads the code's accesses and calls and the
 * model's tags and calls, function by function in the order of the text, and fails unless both
 * are the table's; it also fails a tag that shares its step with another, or whose step does not
 * carry the tag's order under VIEWS. So a step moved, added or dropped, here or in the code,
 * fails it until the table, the code and the model agree again.
 *
 * Refusals. With REFUSALS=n the kernel may refuse any n of the run's futex calls, whichever they
 * are: a refused sleep returns at once, a refused wake wakes nobody. The call of the event that
 * met a refusal must report a failure.
 *
 * The includer defines NEVENT (events), NTHR (threads, at most 3) and NWORD = 2 * NEVENT + NTHR
 * (each event's lock word and its in_use flag, each thread's own word), and declares
 * `byte word[NWORD]` (views.pml does).
 *
 * Ghost counts, for the check: granted[e] counts the sets that released a waiter or turned the
 * signal on, and the initial signal; taken[e] the waits that returned signalled; release_mark[t]
 * is granted[e] as it was when the release that thread t took was granted. No wait returns
 * with a release that no set granted, and no set's release is both a waiter's and the signal's:
 * after every critical section, a signal is never left while somebody is listed.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  RELEASE_BEFORE_UNLOCK  the set's release store to its waiter's word under the lock, before
 *                       the unlock (the order this event had before): the released waiter may
 *                       return and close the event while the set has yet to unlock it
 *  RELEASE_BEFORE_UNLINK  the set's release store before it takes the waiter off the list
 *  RELEASE_AFTER_UNLOCK the release store after the unlock, but nothing under the lock says the
 *                       waiter is claimed: a timed waiter that times out judges by its word,
 *                       reads "waiting", and unlinks a record that is no longer listed
 *  ABSORB_SECOND        a set releases the first waiter but leaves it listed, so that the next
 *                       set goes to it again
 *  TAKE_BACK            a set that releases a waiter turns the signal on as well
 *  LAST_COME            a set releases the waiter listed last, not the one listed first
 *  SKIP_WAKE            a set does not wake the waiter it released
 *  NO_LOCK_WAKE         an unlock does not wake a thread asleep on the lock
 *  MANUAL_RESET         taking the signal does not clear it
 *  TIMEOUT_IGNORES_RELEASE  a waiter that timed out after a set claimed it returns timed out
 *  TIMEOUT_STAYS_LISTED a waiter that timed out does not take itself off the list
 *  RELAXED_SET          (VIEWS) the set's store of the waiter's word is relaxed
 *  RELAXED_WAIT         (VIEWS) the waiter's load of its word is relaxed
 *  RELAXED_UNLOCK       (VIEWS) the unlock is relaxed
 *  RELAXED_LOCK         (VIEWS) the lock is relaxed
 *  RECREATE_KEEPS_SEQUENCE  (VIEWS) the re-creation's store of the lock word continues the
 *                       release sequences of the old life's unlocks, where the code's relaxed
 *                       store ends them
 * and, for one event only, WEAK_SET=e makes every release of event e's set relaxed (its store
 * of the waiter's word and its unlock), WEAK_WAIT=e every acquire of e's wait (its lock and its
 * loads of its word).
 */

#define UNLOCKED 0
#define LOCKED 1
#define CONTENDED 2
#define WAITING 0
#define RELEASED 1
#define PENDING 0
#define TOOK 1
#define TIMED_OUT 2
#define FAILED 3
#define LOOK_AGAIN 0
#define NOBODY 255

#define LOCK_WORD(e) (e)
#define OWN_WORD(t) (NEVENT + (t))
#define IN_USE_WORD(e) (NEVENT + NTHR + (e))

#ifdef WEAK_SET
#define SET_RELEASES(e) ((e) != WEAK_SET)
#else
#define SET_RELEASES(e) true
#endif
#ifdef WEAK_WAIT
#define WAIT_ACQUIRES(e) ((e) != WEAK_WAIT)
#else
#define WAIT_ACQUIRES(e) true
#endif

byte granted[NEVENT];
bool signalled[NEVENT];
byte listed[NEVENT * NTHR];  /* each event's waiters, first come first */
byte count[NEVENT];
bool on_list[NTHR];          /* each record's "listed" flag, guarded by its event's lock */
byte taken[NEVENT];
byte signal_mark[NEVENT];  /* the count of grants when the signal was turned on ... */
byte release_mark[NTHR];   /* ... and when the thread's release was granted */
bool asleep[NTHR];     /* the thread sleeps in FUTEX_WAIT ... */
byte sleeps_on[NTHR];  /* ... on this word */
bool closed[NEVENT];   /* ghost: the event has been closed, and ... */
byte life[NEVENT];     /* ... how many times it has been created again since */
bool in_frame[NTHR];   /* ghost: the thread's record is in a live frame, ... */
byte frame[NTHR];      /* ... of its how-manyth wait */
byte i_;               /* scratch of the list's steps, zero between them */

/* A step of a call that was given event e in life `lived` accesses the event's memory. */
inline touch_event(e, lived) {
  assert(!closed[e] && life[e] == lived)
}

/* A set's step accesses the record of thread t, which it read from the list in t's wait `seen`. */
inline touch_record(t, seen) {
  assert(in_frame[t] && frame[t] == seen)
}

/* Whatever each critical section leaves behind, the rules hold: no signal while somebody is
 * listed. */
inline check_state(e) {
  assert(!(signalled[e] && count[e] > 0))
}

/* A futex call that the kernel may refuse: with REFUSALS, that many of the run's futex calls,
 * whichever they are. The thread that met the refusal is marked, and the call of the event that
 * it was in must report a failure. */
#ifdef REFUSALS
byte refusals = REFUSALS;
bool met_refusal[NTHR];
#endif

/* The call of the event that thread `self` made ends with `result`: a refusal it met is
 * reported. */
inline reported(self, result) {
#ifdef REFUSALS
  atomic {
    assert(!met_refusal[self] || result == FAILED);
    met_refusal[self] = false
  }
#else
  skip
#endif
}

/* sleep_while_equal: FUTEX_WAIT on word w for `expected`, as one step of the kernel's: it sleeps
 * only while the word holds `expected`; a timed one may give up at any moment, even before it
 * sleeps (its deadline passed). `slept` becomes LOOK_AGAIN, TIMED_OUT or FAILED. */
inline sleep_while_equal(self, w, expected, timed, slept) {
  if
  :: timed -> slept = TIMED_OUT  /* the deadline passed before the call */
  :: true ->
     atomic {  /* @ futex(w, FUTEX_WAIT_PRIVATE) */
       if
       :: word[w] == expected -> sleeps_on[self] = w; asleep[self] = true
       :: else -> skip
       fi;
#ifdef REFUSALS
       if
       :: refusals > 0 ->
          refusals--; met_refusal[self] = true; asleep[self] = false; slept = FAILED
       :: true -> skip
       fi
#else
       skip
#endif
     }
     if
     :: slept == FAILED -> skip
     :: !asleep[self] -> slept = LOOK_AGAIN
     :: timed && asleep[self] ->
        atomic {
          if
          :: asleep[self] -> asleep[self] = false; slept = TIMED_OUT
          :: else -> slept = LOOK_AGAIN  /* woken just before the timeout */
          fi
        }
     fi
  fi;
  sleeps_on[self] = 0
}

/* wake_one: FUTEX_WAKE of one thread sleeping on word w, if there is one; `refused` becomes
 * true when the kernel refuses it (thread `self` makes the call). */
inline wake_one(self, w, refused) {
  atomic {  /* @ futex(w, FUTEX_WAKE_PRIVATE) */
#ifdef REFUSALS
    if
    :: refusals > 0 -> refusals--; met_refusal[self] = true; refused = true
    :: true -> skip
    fi;
#endif
    if
    :: refused -> skip
    :: asleep[0] && sleeps_on[0] == w -> asleep[0] = false
    :: NTHR > 1 && asleep[1] && sleeps_on[1] == w -> asleep[1] = false
    :: NTHR > 2 && asleep[NTHR - 1] && sleeps_on[NTHR - 1] == w -> asleep[NTHR - 1] = false
    :: else -> skip
    fi
  }
}

/* lock_event: compare_exchange(UNLOCKED -> LOCKED, acquire); if that fails, exchange(CONTENDED,
 * acquire) until it finds UNLOCKED, sleeping while the word holds CONTENDED. `acquire` false:
 * both relaxed. `slept` becomes FAILED when the kernel refused a sleep (the lock is not taken),
 * or else LOOK_AGAIN. */
inline lock_event(self, e, lived, acquire, c, slept) {
  atomic {  /* @ lock.compare_exchange_strong(kLocked, acquire, relaxed) */
    touch_event(e, lived);
    c = word[LOCK_WORD(e)];
    if
    :: c == UNLOCKED ->
       word[LOCK_WORD(e)] = LOCKED;
#if defined(VIEWS) && !defined(RELAXED_LOCK)
       if
       :: acquire -> take_on_word(self, LOCK_WORD(e))
       :: else -> skip
       fi
#else
       skip
#endif
    :: else -> skip
    fi
  }
  if
  :: c != UNLOCKED ->
     do
     :: atomic {  /* @ lock.exchange(kLockedWithSleepers, acquire) */
          touch_event(e, lived);
          c = word[LOCK_WORD(e)];
          word[LOCK_WORD(e)] = CONTENDED;
#if defined(VIEWS) && !defined(RELAXED_LOCK)
          if
          :: acquire -> take_on_word(self, LOCK_WORD(e))
          :: else -> skip
          fi
#else
          skip
#endif
        };
        if
        :: c == UNLOCKED -> break
        :: else ->
           sleep_while_equal(self, LOCK_WORD(e), CONTENDED, false, slept);
           if
           :: slept == FAILED -> break
           :: else -> skip
           fi
        fi
     od
  :: else -> skip
  fi;
  c = 0
}

/* lock_event_to_leave: lock_event, tried again (after a pause that uses no futex) until it takes
 * the lock. */
inline lock_event_to_leave(self, e, lived, acquire, c, slept) {
  lock_event(self, e, lived, acquire, c, slept);
  if
  :: slept == FAILED ->
     do
     :: slept = 0;
        lock_event(self, e, lived, acquire, c, slept);
        if
        :: slept != FAILED -> break
        :: else -> skip
        fi
     od
  :: else -> skip
  fi;
  slept = 0
}

/* unlock_event: exchange(UNLOCKED, release), relaxed with `release` false; a wake when somebody
 * may sleep on the lock. `refused` becomes true when the kernel refuses the wake. */
inline unlock_event(self, e, lived, release, c, refused) {
  atomic {  /* @ lock.exchange(kUnlocked, release) */
    touch_event(e, lived);
    c = word[LOCK_WORD(e)];
    word[LOCK_WORD(e)] = UNLOCKED;
#if defined(VIEWS) && !defined(RELAXED_UNLOCK)
    if
    :: release -> give_to_word(self, LOCK_WORD(e))
    :: else -> skip
    fi
#else
    skip
#endif
  }
#ifndef NO_LOCK_WAKE
  if
  :: c == CONTENDED -> wake_one(self, LOCK_WORD(e), refused)
  :: else -> skip
  fi;
#endif
  c = 0
}

/* Takes thread t off event e's list (part of a critical section). */
inline unlink(e, t) {
  i_ = 0;
  do
  :: i_ < count[e] && listed[(e) * NTHR + i_] != t -> i_++
  :: else -> break
  od;
  assert(i_ < count[e]);  /* a record that is not listed: its links are stale */
  do
  :: i_ + 1 < count[e] -> listed[(e) * NTHR + i_] = listed[(e) * NTHR + i_ + 1]; i_++
  :: else -> break
  od;
  count[e]--;
  listed[(e) * NTHR + count[e]] = 0;
  on_list[t] = false;
  i_ = 0
}

/* The waiter returns with a release: a set's, through its word, or the signal. */
inline took_release(e) {
  taken[e]++;
  assert(taken[e] <= granted[e])
}

/* The set's release store of RELEASED to its waiter's word. */
inline store_release(self, e, target, seen) {
  atomic {  /* @ word.store(kReleased, release) */
    touch_record(target, seen);
    word[OWN_WORD(target)] = RELEASED;
#ifdef VIEWS
#ifdef RELAXED_SET
    store_to_word(self, OWN_WORD(target), false)
#else
    store_to_word(self, OWN_WORD(target), SET_RELEASES(e))
#endif
#else
    skip
#endif
  }
}

/* set_event: under the lock, the first listed waiter taken off the list (its claim), or with
 * nobody listed the signal turned on; the unlock; the release store to the claimed waiter's
 * word; the wake. `lived` is the life of the event the caller holds; `outcome` becomes TOOK,
 * or FAILED when the kernel refused a call. */
inline set_event(self, e, lived, outcome, target, seen, c, slept, refused) {
  outcome = TOOK;
  lock_event(self, e, lived, true, c, slept);
  if
  :: slept == FAILED -> outcome = FAILED
  :: else ->
     atomic {
       touch_event(e, lived);
       if
       :: count[e] > 0 ->
#ifdef LAST_COME
          target = listed[(e) * NTHR + count[e] - 1];
#else
          target = listed[(e) * NTHR];
#endif
          seen = frame[target];
          touch_record(target, seen);
#if !defined(ABSORB_SECOND) && !defined(RELEASE_BEFORE_UNLINK)
          unlink(e, target);
#endif
          granted[e]++;
          release_mark[target] = granted[e];
#ifdef TAKE_BACK
          signalled[e] = true;
#endif
          skip
       :: else ->
          target = NOBODY;
          if
          :: !signalled[e] -> granted[e]++; signal_mark[e] = granted[e]
          :: else -> skip
          fi;
          signalled[e] = true
       fi;
       check_state(e)
     }
#ifdef RELEASE_BEFORE_UNLINK
     if
     :: target != NOBODY ->
        store_release(self, e, target, seen);
        atomic { touch_event(e, lived); touch_record(target, seen); unlink(e, target) }
     :: else -> skip
     fi;
#endif
#ifdef RELEASE_BEFORE_UNLOCK
     if
     :: target != NOBODY -> store_release(self, e, target, seen)
     :: else -> skip
     fi;
#endif
     unlock_event(self, e, lived, SET_RELEASES(e), c, refused);
#if !defined(RELEASE_BEFORE_UNLINK) && !defined(RELEASE_BEFORE_UNLOCK)
     if
     :: target != NOBODY -> store_release(self, e, target, seen)
     :: else -> skip
     fi;
#endif
     if
     :: refused -> outcome = FAILED; refused = false
     :: else -> skip
     fi;
#ifndef SKIP_WAKE
     if
     :: target != NOBODY -> wake_one(self, OWN_WORD(target), refused)
     :: else -> skip
     fi;
#endif
     if
     :: refused -> outcome = FAILED
     :: else -> skip
     fi
  fi;
  reported(self, outcome);
  atomic { target = 0; seen = 0; slept = 0; refused = false }
}

/* The waiter's acquire load of its word: `result` becomes TOOK when it is released. */
inline load_own_word(self, e, result) {
  atomic {  /* @ word.load(acquire) */
    if
    :: word[OWN_WORD(self)] == RELEASED ->
#if defined(VIEWS) && !defined(RELAXED_WAIT)
       if
       :: WAIT_ACQUIRES(e) -> take_on_word(self, OWN_WORD(self))
       :: else -> skip
       fi;
#endif
       took_release(e);
       result = TOOK
    :: else -> skip
    fi
  }
}

/* await_release: the set that claimed this waiter has yet to store its release; a refused sleep
 * is a pause, and the waiter looks again. */
inline await_release(self, e, result, slept) {
  do
  :: result != PENDING -> break
  :: else ->
     load_own_word(self, e, result);
     if
     :: result == PENDING ->
        sleep_while_equal(self, OWN_WORD(self), WAITING, false, slept);
        slept = 0
     :: else -> skip
     fi
  od
}

/* leave_unreleased: a wait that ended without reading "released" locks the event; a waiter that
 * a set claimed in the meantime awaits its release, any other takes itself off the list.
 * `outcome`: TIMED_OUT or FAILED, what the wait reports unless it was claimed. */
inline leave_unreleased(self, e, lived, outcome, result, claimed, c, slept, refused) {
  lock_event_to_leave(self, e, lived, WAIT_ACQUIRES(e), c, slept);
#ifdef RELEASE_AFTER_UNLOCK
  /* judged by its word, in a step of its own: it is outside what the lock guards */
  load_own_word(self, e, result);
  claimed = result == TOOK;
#endif
  atomic {
    touch_event(e, lived);
#ifndef RELEASE_AFTER_UNLOCK
    claimed = !on_list[self];
#endif
    if
    :: !claimed ->
#ifndef TIMEOUT_STAYS_LISTED
       unlink(e, self);
#endif
       skip
    :: else -> skip
    fi;
    check_state(e)
  }
  unlock_event(self, e, lived, true, c, refused);
  if
  :: claimed -> await_release(self, e, result, slept)
  :: else -> skip
  fi;
  if
  :: refused -> result = FAILED
  :: !refused && !claimed -> result = outcome
#ifdef TIMEOUT_IGNORES_RELEASE
  :: !refused && claimed -> result = outcome
#else
  :: !refused && claimed -> skip
#endif
  fi;
  atomic { claimed = false; refused = false }
}

/* wait_until: `result` becomes TOOK, TIMED_OUT for a timed wait that gave up, or FAILED when
 * the kernel refused a call; `zero` is a timed wait of zero, which never blocks. `lived` is the
 * life of the event the caller holds; the rest are scratch. */
inline wait_until(self, e, lived, timed, zero, result, claimed, c, slept, refused) {
  result = PENDING;
  lock_event(self, e, lived, WAIT_ACQUIRES(e), c, slept);
  if
  :: slept == FAILED -> result = FAILED
  :: else ->
     atomic {
       touch_event(e, lived);
       if
       :: signalled[e] ->
#ifndef MANUAL_RESET
          signalled[e] = false;
#endif
          release_mark[self] = signal_mark[e];
          took_release(e);
          result = TOOK
       :: !signalled[e] && zero -> result = TIMED_OUT
       :: !signalled[e] && !zero -> skip
       fi;
       check_state(e)
     }
     if
     :: result != PENDING ->
        unlock_event(self, e, lived, true, c, refused);
        if
        :: refused -> result = FAILED  /* the signal, if taken, goes with the failed call */
        :: else -> skip
        fi
     :: else ->
        atomic {  /* the record, made in the wait's frame: its word's initial store */
          frame[self]++;
          in_frame[self] = true;
          word[OWN_WORD(self)] = WAITING;
#ifdef VIEWS
          store_to_word(self, OWN_WORD(self), false)
#else
          skip
#endif
        }
        atomic {  /* listed, still under the lock */
          touch_event(e, lived);
          listed[(e) * NTHR + count[e]] = self;
          count[e]++;
          on_list[self] = true;
          check_state(e)
        }
        unlock_event(self, e, lived, true, c, refused);
        if
        :: refused ->
           refused = false;
           leave_unreleased(self, e, lived, FAILED, result, claimed, c, slept, refused)
        :: else -> skip
        fi;
        do
        :: result != PENDING -> break
        :: else ->
           load_own_word(self, e, result);
           if
           :: result == PENDING ->
              sleep_while_equal(self, OWN_WORD(self), WAITING, timed, slept);
              if
              :: slept == TIMED_OUT ->
                 slept = 0;
                 leave_unreleased(self, e, lived, TIMED_OUT, result, claimed, c, slept, refused)
              :: slept == FAILED ->
                 slept = 0;
                 leave_unreleased(self, e, lived, FAILED, result, claimed, c, slept, refused)
              :: else -> slept = 0
              fi
           :: else -> skip
           fi
        od
     fi
  fi;
  reported(self, result);
  atomic { in_frame[self] = false; claimed = false; c = 0; slept = 0; refused = false }
}

/* wait_event: a wait without a timeout. */
inline wait_event(self, e, lived, result, claimed, c, slept, refused) {
  wait_until(self, e, lived, false, false, result, claimed, c, slept, refused)
}

/* wait_event_for: a wait with a timeout, which may run out at any moment; `zero`: of zero. */
inline wait_event_for(self, e, lived, zero, result, claimed, c, slept, refused) {
  wait_until(self, e, lived, !zero, zero, result, claimed, c, slept, refused)
}

/* close_event of event e, as a thread that holds it and knows it unused may do at once. */
inline close_event(self, e, lived) {
  atomic {  /* @ in_use.store(false, release) */
    touch_event(e, lived);
    closed[e] = true;
    word[IN_USE_WORD(e)] = false;
#ifdef VIEWS
    store_to_word(self, IN_USE_WORD(e), true)
#else
    skip
#endif
  }
}

/* create_auto_reset_event (not signalled) in the storage of event e, which must be free: the
 * claim of the storage, the lock word's relaxed store, which ends the release sequences of the
 * old life's unlocks, and the state the lock guards, made before the handle is handed on. */
inline create_auto_reset_event(self, e) {
  atomic {  /* @ in_use.compare_exchange_strong(true, acquire, relaxed) */
    assert(!word[IN_USE_WORD(e)]);  /* the model's one event is free */
    word[IN_USE_WORD(e)] = true;
#ifdef VIEWS
    take_on_word(self, IN_USE_WORD(e));
#endif
    closed[e] = false;
    life[e]++
  }
  atomic {  /* @ lock.store(kUnlocked, relaxed) */
    word[LOCK_WORD(e)] = UNLOCKED;
#if defined(VIEWS) && !defined(RECREATE_KEEPS_SEQUENCE)
    store_to_word(self, LOCK_WORD(e), false)
#else
    skip
#endif
  }
  atomic {
    signalled[e] = false;
    granted[e] = 0;
    taken[e] = 0;
    assert(count[e] == 0)
  }
}
