/* SPDX-License-Identifier: MIT */
/* Our auto-reset event, as src/platform/auto_reset_event_posix.cpp has it (lock_event,
 * unlock_event, set_event, wait_until, leave_unreleased, sleep_while_equal, wake_one): included
 * by the models that drive it. Change them together.
 *
 * Each event has a lock word (UNLOCKED, LOCKED, CONTENDED: locked with sleepers), and, guarded
 * by the lock, its signal and its first-come list of waiters. Each thread has a word of its own
 * that it sleeps on while listed (the record in its wait's stack frame; a thread's next wait
 * reuses the word, as its next record may reuse the address). Every atomic operation on a word
 * is one indivisible step; what the code does under the lock (the signal, the list) is one step
 * per critical section, since no other thread can see it in between. The futex is the kernel's:
 * FUTEX_WAIT compares the word and goes to sleep in one step (or returns at once if the word has
 * changed), FUTEX_WAKE wakes one sleeper on that word, if there is one, whichever it is, and a
 * timed wait may give up at any moment while it sleeps. A set's wake comes after its unlock, so
 * it may reach a word whose waiter has left, or has come back to wait again: a wake that finds
 * nobody does nothing, and a woken waiter that is not released looks again.
 *
 * With VIEWS defined (the release/acquire model, views.pml), the lock's acquire takes on the lock
 * word's view and its unlock adds the unlocking thread's view to it; the set's store of a
 * waiter's word passes on the setter's view, and the waiter's load of it takes it on. Every load
 * of a word reads its newest value. For the lock word that is what its read-modify-writes do;
 * for a waiter's word it leaves out only a look that reads WAITING where RELEASED is already
 * stored, which C++ allows: the futex's compare then fails at once (the kernel orders it after
 * the set's store or the set's wake after the sleep), and the waiter looks again, a step the
 * model has anyway.
 *
 * The includer defines NEVENT (events), NTHR (threads, at most 3) and NWORD = NEVENT + NTHR, and
 * declares `byte word[NWORD]` (views.pml does).
 *
 * Ghost counts, for the check: granted[e] counts the sets that released a waiter or turned the
 * signal on, and the initial signal; taken[e] the waits that returned signalled; release_mark[t]
 * is granted[e] as it was when the release that thread t took was granted. No wait returns
 * with a release that no set granted, and no set's release is both a waiter's and the signal's:
 * after every critical section, a signal is never left while somebody is listed.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  ABSORB_SECOND        a set marks the first waiter released but leaves it listed, so that the
 *                       next set is spent on it again
 *  TAKE_BACK            a set that releases a waiter turns the signal on as well
 *  LAST_COME            a set releases the waiter listed last, not the one listed first
 *  SKIP_WAKE            a set does not wake the waiter it released
 *  NO_LOCK_WAKE         an unlock does not wake a thread asleep on the lock
 *  MANUAL_RESET         taking the signal does not clear it
 *  TIMEOUT_IGNORES_RELEASE  a waiter that timed out leaves timed out although a set released it
 *  TIMEOUT_STAYS_LISTED a waiter that timed out does not take itself off the list
 *  RELAXED_SET          (VIEWS) the set's store of the waiter's word is relaxed
 *  RELAXED_WAIT         (VIEWS) the waiter's load of its word is relaxed
 *  RELAXED_UNLOCK       (VIEWS) the unlock is relaxed
 *  RELAXED_LOCK         (VIEWS) the lock is taken relaxed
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
#define NOBODY 255

#define LOCK_WORD(e) (e)
#define OWN_WORD(t) (NEVENT + (t))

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
byte taken[NEVENT];
byte signal_mark[NEVENT];  /* the count of grants when the signal was turned on ... */
byte release_mark[NTHR];   /* ... and when the thread's release was granted */
bool asleep[NTHR];     /* the thread sleeps in FUTEX_WAIT ... */
byte sleeps_on[NTHR];  /* ... on this word */
byte i_;               /* scratch of the list's steps, zero between them */

/* Whatever each step leaves behind, the rules hold: no signal while somebody is listed. */
inline check_state(e) {
  assert(!(signalled[e] && count[e] > 0))
}

/* FUTEX_WAKE of one thread sleeping on word w, if there is one. */
inline futex_wake(w) {
  atomic {
    if
    :: asleep[0] && sleeps_on[0] == w -> asleep[0] = false
    :: NTHR > 1 && asleep[1] && sleeps_on[1] == w -> asleep[1] = false
    :: NTHR > 2 && asleep[NTHR - 1] && sleeps_on[NTHR - 1] == w -> asleep[NTHR - 1] = false
    :: else -> skip
    fi
  }
}

/* FUTEX_WAIT: sleeps only if word w still holds `expected`; a timed one may give up. */
inline futex_wait(self, w, expected, timed, timed_out) {
  atomic {
    if
    :: word[w] == expected -> sleeps_on[self] = w; asleep[self] = true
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
  fi;
  sleeps_on[self] = 0
}

/* lock_event: compare_exchange(UNLOCKED -> LOCKED, acquire); if that fails, exchange(CONTENDED,
 * acquire) until it finds UNLOCKED, sleeping while the word holds CONTENDED. `acquire` false:
 * both relaxed. */
inline lock_event(self, e, acquire, c, timed_out) {
  atomic {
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
     :: atomic {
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
        :: else -> futex_wait(self, LOCK_WORD(e), CONTENDED, false, timed_out)
        fi
     od
  :: else -> skip
  fi;
  c = 0
}

/* unlock_event: exchange(UNLOCKED, release), relaxed with `release` false; a wake when somebody
 * may sleep on the lock. */
inline unlock_event(self, e, release, c) {
  atomic {
    check_state(e);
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
  :: c == CONTENDED -> futex_wake(LOCK_WORD(e))
  :: else -> skip
  fi;
#endif
  c = 0
}

/* Takes thread t off event e's list. */
inline unlink(e, t) {
  i_ = 0;
  do
  :: i_ < count[e] && listed[(e) * NTHR + i_] != t -> i_++
  :: else -> break
  od;
  assert(i_ < count[e]);
  do
  :: i_ + 1 < count[e] -> listed[(e) * NTHR + i_] = listed[(e) * NTHR + i_ + 1]; i_++
  :: else -> break
  od;
  count[e]--;
  listed[(e) * NTHR + count[e]] = 0;
  i_ = 0
}

/* The waiter returns with a release: a set's, through its word, or the signal. */
inline took_release(e) {
  taken[e]++;
  assert(taken[e] <= granted[e])
}

/* set_event: under the lock, release the first listed waiter (its word marked with a release
 * store), or with nobody listed turn the signal on; the wake after the unlock. */
inline set_event(self, e, target, c, timed_out) {
  lock_event(self, e, true, c, timed_out);
  atomic {
    if
    :: count[e] > 0 ->
#ifdef LAST_COME
       target = listed[(e) * NTHR + count[e] - 1];
#else
       target = listed[(e) * NTHR];
#endif
#ifndef ABSORB_SECOND
       unlink(e, target);
#endif
       granted[e]++;
       release_mark[target] = granted[e];
       word[OWN_WORD(target)] = RELEASED;
#ifdef VIEWS
#ifdef RELAXED_SET
       store_to_word(self, OWN_WORD(target), false);
#else
       store_to_word(self, OWN_WORD(target), SET_RELEASES(e));
#endif
#endif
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
    fi
  }
  unlock_event(self, e, SET_RELEASES(e), c);
#ifndef SKIP_WAKE
  if
  :: target != NOBODY -> futex_wake(OWN_WORD(target))
  :: else -> skip
  fi;
#endif
  target = 0
}

/* The waiter's load of its word (acquire): `result` becomes TOOK when it is released. */
inline look_at_own_word(self, e, result) {
  atomic {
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

/* wait_until: `result` becomes TOOK, or TIMED_OUT for a timed wait that gave up; `zero` is a
 * timed wait of zero, which never blocks. */
inline wait_event(self, e, timed, zero, result, c, timed_out) {
  result = PENDING;
  lock_event(self, e, WAIT_ACQUIRES(e), c, timed_out);
  atomic {
    if
    :: signalled[e] ->
#ifndef MANUAL_RESET
       signalled[e] = false;
#endif
       release_mark[self] = signal_mark[e];
       took_release(e);
       result = TOOK
    :: !signalled[e] && zero -> result = TIMED_OUT
    :: !signalled[e] && !zero ->  /* listed, with a fresh record */
       word[OWN_WORD(self)] = WAITING;
#ifdef VIEWS
       store_to_word(self, OWN_WORD(self), false);
#endif
       listed[(e) * NTHR + count[e]] = self;
       count[e]++
    fi
  }
  unlock_event(self, e, true, c);
  do
  :: result != PENDING -> break
  :: else ->
     look_at_own_word(self, e, result);
     if
     :: result == PENDING ->
        futex_wait(self, OWN_WORD(self), WAITING, timed, timed_out);
        if
        :: timed_out ->  /* leave_unreleased */
           lock_event(self, e, WAIT_ACQUIRES(e), c, timed_out);
           look_at_own_word(self, e, result);
#ifdef TIMEOUT_IGNORES_RELEASE
           if
           :: result == TOOK -> atomic { taken[e]--; result = TIMED_OUT }
           :: else -> skip
           fi;
#endif
           atomic {
             if
             :: result == PENDING ->
#ifndef TIMEOUT_STAYS_LISTED
                unlink(e, self);
#endif
                result = TIMED_OUT
             :: else -> skip
             fi
           }
           unlock_event(self, e, true, c)
        :: else -> skip
        fi
     :: else -> skip
     fi
  od;
  atomic { c = 0; timed_out = false }
}
