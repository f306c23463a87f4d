/* SPDX-License-Identifier: MIT */
/* Our auto-reset event, as src/platform/auto_reset_event_linux.cpp has it: included by the
 * models that drive it. Change them together.
 *
 * The grain. Every access to memory that another thread may touch outside the lock is a step of
 * its own, in the code's order: each compare-and-swap, exchange, fetch-and and load of the event's
 * word (its lock and its signal), each load, compare-and-swap and store of a record's word, the
 * in_use flag's and the event word's accesses of a close and a creation. What a thread
 * does under the lock to the state the lock guards (the list and each record's links) is one
 * step per critical section, since no other thread can see it in between, and that step holds
 * nothing else. The kernel's futex calls are the kernel's steps: FUTEX_WAIT compares the word and
 * goes to sleep in one step (or returns at once if the word has changed), FUTEX_WAKE wakes one
 * sleeper on that word, if there is one, whichever it is, and a timed wait may give up at any
 * moment while it sleeps, or find its deadline passed before it sleeps. A wake uses the word's
 * address only, so it may reach a sleeper that came to the address later, and every sleeper
 * takes a wake as "look again".
 *
 * Each event has a word of three bits (LOCKED_BIT, SLEEPERS_BIT: somebody may sleep on the lock,
 * SIGNAL_BIT), an in_use flag, and, guarded by the lock, its FIFO list of waiting records. Records
 * come from a pool of NREC, each with its word (WAITING, RELEASED, ABANDONED, FREE), which its
 * waiter sleeps on.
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
 * The end of a life. Ghost state says which event is open (and in which life: a re-created
 * event has a new one) and in which use each record is. Every step that accesses an event's
 * memory asserts that the event is still the open one its caller was given, and the set's
 * compare-and-swap of the record it claimed that the record is still in the use it claimed: so
 * no set touches an event after a wait that it released has returned, and its waiter may close
 * the event and create a new one at once. The wakes are exempt: they hand the kernel an address
 * and touch no memory.
 *
 * Time. A zero-time wait (no_block) never sleeps, and a timed wait (bounded) never sleeps
 * without its deadline: each sleep asserts it. Nothing else in the model waits for another
 * thread, so such a wait ends within its deadline whatever the others do.
 *
 * Refusals. With REFUSALS=n the kernel may refuse any n of the run's futex calls, whichever they
 * are: a refused sleep returns at once, a refused wake wakes nobody; a sleeper may then also
 * wake spuriously (as futex(2) allows), so that a thread whose wake was refused does not hold
 * the run up. The call of the event that met a refusal must report a failure.
 *
 * With VIEWS defined (the release/acquire model, memory_model.pml), each acquire
 * read-modify-write or load takes on its word's view, each release read-modify-write adds its
 * thread's view to it, a release store makes it its thread's view and a relaxed store empties
 * it (a plain store ends the release sequences before it). Every load of a word reads its
 * newest value. For the read-modify-writes that is C++'s; a plain load that read an older value,
 * as C++ allows, would only make the compare-and-swap or the futex compare that follows it fail
 * at once (the kernel orders its compare after the store, or the wake after the sleep), and the
 * thread look again, a step the model has anyway.
 *
 * The includer defines NEVENT (events), NTHR (threads, at most 3), NREC (records) and NWORD =
 * 2 * NEVENT + NREC, declares `byte word[NWORD]` (memory_model.pml does), and runs
 * init_event_model() before any thread starts.
 *
 * Ghost counts, for the check: granted[e] counts the sets that released a waiter or turned the
 * signal on, and the initial signal; taken[e] the waits that returned signalled; release_mark[t]
 * is granted[e] as it was when the release that thread t took was granted. No wait returns
 * with a release that no set granted; at every unlock, no record is listed waiting while the
 * signal is on.
 *
 * Seeded faults, one at a time, each of which the check must catch:
 *  RELEASE_BEFORE_UNLOCK  the set's compare-and-swap that releases its waiter under the lock,
 *                       before the unlock: the released waiter may return and close the event
 *                       while the set has yet to unlock it
 *  SET_STORES_RELEASE   the set releases its waiter by a plain store of "released", not a
 *                       compare-and-swap: a waiter that gave up meanwhile is released all the
 *                       same, and the release is lost
 *  ABANDON_BY_STORE     a waiter gives up by a plain store of "abandoned", not a
 *                       compare-and-swap: a release stored meanwhile is lost
 *  TIMEOUT_IGNORES_RELEASE  a waiter that finds itself released as it gives up returns timed out
 *  ABSORB_SECOND        a set releases the first waiter but leaves it listed, so that the next
 *                       set goes to it again
 *  TAKE_BACK            a set that releases a waiter turns the signal on as well
 *  LAST_COME            a set releases the waiter listed last, not the one listed first
 *  SKIP_WAKE            a set does not wake the waiter it released
 *  NO_LOCK_WAKE         an unlock does not wake a thread asleep on the lock
 *  MANUAL_RESET         taking the signal does not clear it
 *  KEEP_ABANDONED       the lock's holder leaves the records of waits that gave up listed
 *  ZERO_LOCKS           a zero-time wait that finds no signal takes the lock, as a timed one
 *  LOCK_WITHOUT_DEADLINE  a timed wait sleeps on the lock without its deadline
 *  SWALLOW_UNLOCK_WAKE  a wait whose unlock's wake was refused after it listed itself goes on
 *                       as if it had not been
 *  RELAXED_SET          (VIEWS) the set's compare-and-swap that releases its waiter is relaxed
 *  RELAXED_WAIT         (VIEWS) the waiter's load of its word is relaxed
 *  RELAXED_UNLOCK       (VIEWS) the unlock is relaxed
 *  RELAXED_LOCK         (VIEWS) the lock is relaxed
 *  RELAXED_SIGNAL       (VIEWS) the set's store of the signal is relaxed
 *  RELAXED_TAKE         (VIEWS) the exchange that takes the signal is relaxed
 *  RECREATE_KEEPS_SEQUENCE  (VIEWS) the re-creation's store of the event's word continues the
 *                       release sequence of the old life's unlocks and sets, where the code's
 *                       relaxed store ends it
 * and, for one event only, WEAK_SET=e makes every release of event e's set relaxed (its
 * compare-and-swap of the waiter's word, its store of the signal and its unlock), WEAK_WAIT=e
 * every acquire of e's wait (its lock, its exchanges of the signal and its loads of its word).
 */

#define UNLOCKED 0
#define LOCKED_BIT 1
#define SLEEPERS_BIT 2
#define SIGNAL_BIT 4
#define LOCKER_WAIT 0
#define LOCKER_SET 1
#define LOCKER_CLOSE 2
#define WAITING 0
#define RELEASED 1
#define ABANDONED 2
#define FREE 3
#define PENDING 0
#define TOOK 1
#define TIMED_OUT 2
#define FAILED 3
#define LOOK_AGAIN 0
#define LOCKED_RESULT 5
#define SIGNAL_ON_RESULT 6
#define LOCK_PENDING 7
#define NOBODY 255

#define EVENT_WORD(e) (e)
#define IN_USE_WORD(e) (NEVENT + (e))
#define RECORD_WORD(r) (2 * NEVENT + (r))
#define SIGNAL_ON(e) ((word[EVENT_WORD(e)] & SIGNAL_BIT) != 0)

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
byte listed[NEVENT * NREC];  /* each event's records, first come first */
byte count[NEVENT];
byte taken[NEVENT];
byte signal_mark[NEVENT];  /* the count of grants when the signal was turned on ... */
byte release_mark[NTHR];   /* ... and when the thread's release was granted */
byte owner[NREC];      /* ghost: the thread whose wait took the record ... */
byte use[NREC];        /* ... and how many times it has been taken */
bool asleep[NTHR];     /* the thread sleeps in FUTEX_WAIT ... */
byte sleeps_on[NTHR];  /* ... on this word */
bool no_block[NTHR];   /* ghost: the thread is in a zero-time wait ... */
bool bounded[NTHR];    /* ... or in a timed one */
byte last_rec[NTHR];   /* each thread's last record, where its search of the pool starts */
bool closed[NEVENT];   /* ghost: the event has been closed, and ... */
byte life[NEVENT];     /* ... how many times it has been created again since */
byte i_;               /* scratch of the list's steps, zero between them */

#ifdef REFUSALS
byte refusals = REFUSALS;
bool met_refusal[NTHR];
#define SPURIOUS (refusals < REFUSALS)  /* once a wake may have been lost */
#else
#define SPURIOUS false
#endif

/* Every event open, every record free. */
inline init_event_model() {
  i_ = 0;
  do
  :: i_ < NEVENT -> word[IN_USE_WORD(i_)] = true; i_++
  :: else -> break
  od;
  i_ = 0;
  do
  :: i_ < NREC -> word[RECORD_WORD(i_)] = FREE; i_++
  :: else -> break
  od;
  i_ = 0
}

/* A step of a call that was given event e in life `lived` accesses the event's memory. */
inline touch_event(e, lived) {
  assert(!closed[e] && life[e] == lived)
}

/* A set's step accesses record r, which it claimed in the record's use `seen`. */
inline touch_record(r, seen) {
  assert(use[r] == seen)
}

/* Whatever each critical section leaves behind, the rules hold: no record listed waiting while
 * the signal is on, nor when the signal is to be turned on (`signalling`). */
inline check_state(e, signalling) {
  i_ = 0;
  do
  :: i_ < count[e] ->
     assert(!((SIGNAL_ON(e) || signalling) &&
              word[RECORD_WORD(listed[(e) * NREC + i_])] == WAITING));
     i_++
  :: else -> break
  od;
  i_ = 0
}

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

/* The wait returns with a release: a set's, through its word, or the signal. */
inline took_release(e) {
  taken[e]++;
  assert(taken[e] <= granted[e])
}

/* sleep_while_equal: FUTEX_WAIT on word w for `expected`. `timed`: with the wait's deadline,
 * which may pass before the call or while it sleeps. `slept` becomes LOOK_AGAIN, TIMED_OUT or
 * FAILED. */
inline sleep_while_equal(self, w, expected, timed, slept) {
  assert(!no_block[self]);          /* a zero-time wait never sleeps */
  assert(timed || !bounded[self]);  /* a timed wait never sleeps past its deadline */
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
     :: slept != FAILED && !asleep[self] -> slept = LOOK_AGAIN
     :: slept != FAILED && (timed || SPURIOUS) && asleep[self] ->
        atomic {
          if
          :: asleep[self] -> asleep[self] = false; slept = (timed -> TIMED_OUT : LOOK_AGAIN)
          :: else -> slept = LOOK_AGAIN  /* woken just before the timeout */
          fi
        }
     fi
  fi;
  sleeps_on[self] = 0
}

/* wake: FUTEX_WAKE of one thread sleeping on word w, if there is one, or with `all` of every
 * one; `refused` becomes true when the kernel refuses it (thread `self` makes the call). */
inline wake(self, w, all, refused) {
  atomic {  /* @ futex(w, FUTEX_WAKE_PRIVATE) */
#ifdef REFUSALS
    if
    :: refusals > 0 -> refusals--; met_refusal[self] = true; refused = true
    :: true -> skip
    fi;
#endif
    if
    :: refused -> skip
    :: else ->
       i_ = 0;
       do
       :: i_ < NTHR && asleep[i_] && sleeps_on[i_] == w ->
          asleep[i_] = false;
          if
          :: all -> i_++
          :: else -> break
          fi
       :: i_ < NTHR && !(asleep[i_] && sleeps_on[i_] == w) -> i_++
       :: else -> break
       od;
       i_ = 0
    fi
  }
}

/* wake_one: the wake of a waiter's record. */
inline wake_one(self, w, refused) {
  wake(self, w, false, refused)
}

/* wake_all: the wake of every thread asleep on the lock. */
inline wake_all(self, w, refused) {
  wake(self, w, true, refused)
}

/* lock_event: compare-and-swaps of the event's word, each from the value `seen` last seen there
 * (a guess of "unlocked" first); a weak one may also fail for no reason, and a failure reloads
 * `seen`. With the signal on, a wait takes it (acquire) and a set leaves it on (release) instead
 * of locking; a free lock is taken (acquire), with the sleepers bit if this thread has slept
 * (`sl`); a held one is marked as slept on (relaxed) and slept on, with the wait's deadline when
 * `timed`, and looked at again (relaxed). `acquire` false: the lock is taken relaxed. `out`
 * becomes LOCKED_RESULT, SIGNAL_ON_RESULT, TIMED_OUT or FAILED. */
inline lock_event(self, e, lived, locker, may_sleep, timed, acquire, seen, sl, out) {
  seen = UNLOCKED;
  sl = 0;
  out = LOCK_PENDING;
  do
  :: out != LOCK_PENDING -> break
  :: else ->
     if
     :: (seen & SIGNAL_BIT) != 0 && locker != LOCKER_CLOSE ->
        atomic {  /* @ word.compare_exchange_weak(take ? seen & ~kSignalBit : seen, take ? acquire :
                     release, relaxed) */
          touch_event(e, lived);
          if
          :: word[EVENT_WORD(e)] == seen ->
             if
             :: locker == LOCKER_WAIT ->
#ifndef MANUAL_RESET
                word[EVENT_WORD(e)] = seen & ~SIGNAL_BIT;
#endif
                release_mark[self] = signal_mark[e];
#if defined(VIEWS) && !defined(RELAXED_TAKE)
                if
                :: acquire -> take_on_word(self, EVENT_WORD(e))
                :: else -> skip
                fi;
#endif
                skip
             :: else ->
#if defined(VIEWS) && !defined(RELAXED_SIGNAL)
                if
                :: SET_RELEASES(e) -> give_to_word(self, EVENT_WORD(e))
                :: else -> skip
                fi;
#endif
                skip
             fi;
             out = SIGNAL_ON_RESULT
          :: true -> seen = word[EVENT_WORD(e)]  /* failed, or failed spuriously */
          fi
        }
     :: else ->
        if
        :: (seen & LOCKED_BIT) == 0 ->
           atomic {  /* @ word.compare_exchange_weak(seen | kLockedBit | slept, acquire, relaxed) */
             touch_event(e, lived);
             if
             :: word[EVENT_WORD(e)] == seen ->
                word[EVENT_WORD(e)] = seen | LOCKED_BIT | sl;
#if defined(VIEWS) && !defined(RELAXED_LOCK)
                if
                :: acquire -> take_on_word(self, EVENT_WORD(e))
                :: else -> skip
                fi;
#endif
                out = LOCKED_RESULT
             :: true -> seen = word[EVENT_WORD(e)]
             fi
           }
        :: else ->
           if
           :: !(may_sleep) -> out = TIMED_OUT
           :: else ->
              if
              :: (seen & SLEEPERS_BIT) == 0 ->
                 atomic {  /* @ word.compare_exchange_weak(seen | kSleepersBit, relaxed, relaxed) */
                   touch_event(e, lived);
                   if
                   :: word[EVENT_WORD(e)] == seen ->
                      word[EVENT_WORD(e)] = seen | SLEEPERS_BIT;
                      seen = seen | SLEEPERS_BIT
                   :: true -> seen = word[EVENT_WORD(e)]
                   fi
                 }
              :: else ->
#ifdef LOCK_WITHOUT_DEADLINE
                 sleep_while_equal(self, EVENT_WORD(e), seen, false, out);
#else
                 sleep_while_equal(self, EVENT_WORD(e), seen, timed, out);
#endif
                 if
                 :: out == LOOK_AGAIN ->
                    out = LOCK_PENDING;
                    sl = SLEEPERS_BIT;
                    atomic {  /* @ word.load(relaxed) */
                      touch_event(e, lived);
                      seen = word[EVENT_WORD(e)]
                    }
                 :: else -> skip
                 fi
              fi
           fi
        fi
     fi
  od;
  seen = 0;
  sl = 0
}

/* unlock_event: exchange(UNLOCKED, release), relaxed with `release` false; a wake of every
 * sleeper when the word said somebody may sleep on the lock. `refused` becomes true when the
 * kernel refuses the wake. */
inline unlock_event(self, e, lived, release, c, refused) {
  atomic {  /* @ word.exchange(kUnlocked, release) */
    touch_event(e, lived);
    check_state(e, false);
    c = word[EVENT_WORD(e)];
    assert((c & LOCKED_BIT) != 0 && (c & SIGNAL_BIT) == 0);  /* no signal under the lock */
    word[EVENT_WORD(e)] = UNLOCKED;
#if defined(VIEWS) && !defined(RELAXED_UNLOCK)
    if
    :: release -> give_to_word(self, EVENT_WORD(e))
    :: else -> skip
    fi
#else
    skip
#endif
  }
#ifndef NO_LOCK_WAKE
  if
  :: (c & SLEEPERS_BIT) != 0 -> wake_all(self, EVENT_WORD(e), refused)
  :: else -> skip
  fi;
#endif
  c = 0
}

/* take_signal: fetch_and(~SIGNAL_BIT, acquire) of the event's word, with or without the lock;
 * `took` becomes true when it found the signal on. */
inline take_signal(self, e, lived, took) {
  atomic {  /* @ word.fetch_and(~kSignalBit, acquire) */
    touch_event(e, lived);
    took = SIGNAL_ON(e);
#ifndef MANUAL_RESET
    word[EVENT_WORD(e)] = word[EVENT_WORD(e)] & ~SIGNAL_BIT;
#endif
#if defined(VIEWS) && !defined(RELAXED_TAKE)
    if
    :: WAIT_ACQUIRES(e) -> take_on_word(self, EVENT_WORD(e))
    :: else -> skip
    fi;
#endif
    if
    :: took -> release_mark[self] = signal_mark[e]
    :: else -> skip
    fi
  }
}

/* take_record: the first free record of the pool from this thread's last one on, by a relaxed
 * load and an acquire compare_exchange(FREE -> WAITING) of its word; `rec` becomes NOBODY when
 * none is free. `k` and `c` are scratch. */
inline take_record(self, rec, k, c) {
  k = 0;
  do
  :: k < NREC ->
     rec = (last_rec[self] + k) % NREC;
     atomic {  /* @ word.load(relaxed) */
       c = word[RECORD_WORD(rec)] == FREE
     }
     if
     :: c ->
        atomic {  /* @ word.compare_exchange_strong(kWaiting, acquire, relaxed) */
          c = word[RECORD_WORD(rec)] == FREE;
          if
          :: c ->
             word[RECORD_WORD(rec)] = WAITING;
             use[rec]++;
             owner[rec] = self;
#ifdef VIEWS
             take_on_word(self, RECORD_WORD(rec))
#else
             skip
#endif
          :: else -> skip
          fi
        }
     :: else -> skip
     fi;
     if
     :: c -> last_rec[self] = rec; break
     :: else -> k++
     fi
  :: else -> rec = NOBODY; break
  od;
  k = 0;
  c = 0
}

/* free_record: the release store of FREE to record r's word. */
inline free_record(self, r) {
  atomic {  /* @ word.store(kFree, release) */
    assert(word[RECORD_WORD(r)] != FREE);  /* a record is freed once a use */
    word[RECORD_WORD(r)] = FREE;
#ifdef VIEWS
    store_to_word(self, RECORD_WORD(r), true)
#else
    skip
#endif
  }
}

/* Takes record r off event e's list (part of a critical section). */
inline unlink(e, r) {
  i_ = 0;
  do
  :: i_ < count[e] && listed[(e) * NREC + i_] != r -> i_++
  :: else -> break
  od;
  assert(i_ < count[e]);  /* a record that is not listed: its links are stale */
  do
  :: i_ + 1 < count[e] -> listed[(e) * NREC + i_] = listed[(e) * NREC + i_ + 1]; i_++
  :: else -> break
  od;
  count[e]--;
  listed[(e) * NREC + count[e]] = 0;
  i_ = 0
}

/* drop_abandoned, under the lock: each listed record's word loaded (acquire); the records of
 * waits that gave up taken off the list and freed. `k` and `c` are scratch. */
inline drop_abandoned(self, e, lived, k, c) {
  k = 0;
  do
  :: k < count[e] ->
     atomic {  /* @ word.load(acquire) */
       touch_event(e, lived);
       c = listed[(e) * NREC + k];
#ifdef VIEWS
       take_on_word(self, RECORD_WORD(c));
#endif
       c = (word[RECORD_WORD(c)] == ABANDONED -> c + 1 : 0)
     }
#ifdef KEEP_ABANDONED
     c = 0;
#endif
     if
     :: c > 0 ->
        atomic { touch_event(e, lived); unlink(e, c - 1) }
        free_record(self, c - 1);
        c = 0
     :: else -> k++
     fi
  :: else -> break
  od;
  k = 0
}

/* set_event: the lock, or with the signal already on, a release compare-and-swap that leaves it
 * on and ends the set; under the lock the records of waits that gave up dropped, then the first
 * listed record taken off the list (its claim), or with none the exchange that unlocks and turns
 * the signal on (release), and a wake of the lock's sleepers; after a claim the unlock, the
 * release compare_exchange(WAITING -> RELEASED) of the claimed record's word, and if its waiter
 * gave up first, the record freed and round again; the wake. `lived` is the life of the event
 * the caller holds; `result` becomes TOOK, or FAILED when the kernel refused a call. */
inline set_event(self, e, lived, result, rec, seen, c, k, slept, refused) {
  result = PENDING;
  do
  :: lock_event(self, e, lived, LOCKER_SET, true, false, true, c, k, slept);
     if
     :: slept == SIGNAL_ON_RESULT -> slept = 0; result = (refused -> FAILED : TOOK); break
     :: slept == FAILED -> slept = 0; result = FAILED; break
     :: slept == LOCKED_RESULT -> slept = 0
     fi;
     drop_abandoned(self, e, lived, k, c);
     atomic {
       touch_event(e, lived);
       if
       :: count[e] > 0 ->
#ifdef LAST_COME
          rec = listed[(e) * NREC + count[e] - 1];
#else
          rec = listed[(e) * NREC];
#endif
          seen = use[rec];
#ifndef ABSORB_SECOND
          unlink(e, rec);
#endif
          skip
       :: else -> rec = NOBODY
       fi
     }
     if
     :: rec == NOBODY ->
        atomic {  /* @ word.exchange(kSignalBit, release) */
          touch_event(e, lived);
          check_state(e, true);
          c = word[EVENT_WORD(e)];
          assert((c & LOCKED_BIT) != 0 && (c & SIGNAL_BIT) == 0);
          granted[e]++;
          signal_mark[e] = granted[e];
          word[EVENT_WORD(e)] = SIGNAL_BIT;
#if defined(VIEWS) && !defined(RELAXED_SIGNAL)
          if
          :: SET_RELEASES(e) -> give_to_word(self, EVENT_WORD(e))
          :: else -> skip
          fi
#else
          skip
#endif
        }
        if
        :: (c & SLEEPERS_BIT) != 0 -> wake_all(self, EVENT_WORD(e), refused)
        :: else -> skip
        fi;
        c = 0;
        result = (refused -> FAILED : TOOK);
        break
     :: else -> skip
     fi;
#ifdef TAKE_BACK
     atomic {
       if
       :: (word[EVENT_WORD(e)] & SIGNAL_BIT) == 0 ->
          granted[e]++; signal_mark[e] = granted[e];
          word[EVENT_WORD(e)] = word[EVENT_WORD(e)] | SIGNAL_BIT
       :: else -> skip
       fi
     }
#endif
#ifdef RELEASE_BEFORE_UNLOCK
     release_claimed(self, e, rec, seen, c);
#endif
     unlock_event(self, e, lived, SET_RELEASES(e), c, refused);
#ifndef RELEASE_BEFORE_UNLOCK
     release_claimed(self, e, rec, seen, c);
#endif
     if
     :: c -> c = 0; break
     :: else -> free_record(self, rec)  /* its waiter gave up first */
     fi
  od;
  if
  :: result == PENDING ->
#ifndef SKIP_WAKE
     wake_one(self, RECORD_WORD(rec), refused);
#endif
     result = (refused -> FAILED : TOOK)
  :: else -> skip
  fi;
  atomic { reported(self, result); rec = 0; seen = 0; c = 0; slept = 0; refused = false }
}

/* The set's compare_exchange(WAITING -> RELEASED) of the record it claimed: release when it
 * succeeds (`c` true), acquire when it finds the record abandoned. */
inline release_claimed(self, e, rec, seen, c) {
  atomic {  /* @ word.compare_exchange_strong(kReleased, release, acquire) */
    touch_record(rec, seen);
#ifdef SET_STORES_RELEASE
    c = word[RECORD_WORD(rec)] != RELEASED;
#else
    c = word[RECORD_WORD(rec)] == WAITING;
#endif
    if
    :: c ->
       word[RECORD_WORD(rec)] = RELEASED;
       granted[e]++;
       release_mark[owner[rec]] = granted[e];
#if defined(VIEWS) && !defined(RELAXED_SET)
       if
       :: SET_RELEASES(e) -> give_to_word(self, RECORD_WORD(rec))
       :: else -> skip
       fi
#else
       skip
#endif
    :: else ->
       assert(word[RECORD_WORD(rec)] == ABANDONED);
#ifdef VIEWS
       take_on_word(self, RECORD_WORD(rec))
#else
       skip
#endif
    fi
  }
}

/* leave_unreleased: a wait that ends without having read "released" gives its record up by an
 * acquire and release compare_exchange(WAITING -> ABANDONED), without the lock; a waiter that
 * finds itself released frees its record, any other leaves it listed and, unless it failed, has
 * one last look at the signal. `outcome`: TIMED_OUT or FAILED, what the wait reports unless
 * released. */
inline leave_unreleased(self, e, lived, outcome, result, rec, c) {
  atomic {  /* @ word.compare_exchange_strong(kAbandoned, acq_rel, acquire) */
#ifdef ABANDON_BY_STORE
    c = true;
#else
    c = word[RECORD_WORD(rec)] == WAITING;
#endif
    if
    :: c ->
       word[RECORD_WORD(rec)] = ABANDONED;
#ifdef VIEWS
       give_to_word(self, RECORD_WORD(rec))
#else
       skip
#endif
    :: else -> skip
    fi;
#if defined(VIEWS) && !defined(RELAXED_WAIT)
    if
    :: WAIT_ACQUIRES(e) -> take_on_word(self, RECORD_WORD(rec))
    :: else -> skip
    fi
#else
    skip
#endif
  }
  if
  :: !c ->
     assert(word[RECORD_WORD(rec)] == RELEASED);
     free_record(self, rec);
#ifdef TIMEOUT_IGNORES_RELEASE
     result = outcome
#else
     if
     :: outcome == FAILED -> result = FAILED
     :: else -> took_release(e); result = TOOK
     fi
#endif
  :: else ->
     c = 0;
     if
     :: outcome == FAILED -> result = FAILED
     :: else ->
        take_signal(self, e, lived, c);
        if
        :: c -> took_release(e); result = TOOK
        :: else -> result = TIMED_OUT
        fi
     fi
  fi;
  c = 0
}

/* wait_until: `result` becomes TOOK, TIMED_OUT for a timed wait that gave up, or FAILED when
 * the kernel refused a call; `timed` is a wait with a deadline, `zero` one of zero, which never
 * blocks. `lived` is the life of the event the caller holds; the rest are scratch. */
inline wait_until(self, e, lived, timed, zero, result, rec, seen, c, k, slept, refused) {
  atomic {
    result = PENDING;
    no_block[self] = zero;
    bounded[self] = timed;
    take_signal(self, e, lived, c)
  }
  if
  :: c -> atomic { c = 0; took_release(e); result = TOOK }
#ifndef ZERO_LOCKS
  :: !c && zero -> result = TIMED_OUT
#endif
  :: else ->
     lock_event(self, e, lived, LOCKER_WAIT, true, timed, WAIT_ACQUIRES(e), c, k, slept);
     if
     :: slept == SIGNAL_ON_RESULT -> atomic { slept = 0; took_release(e); result = TOOK }
     :: slept == TIMED_OUT ->
        slept = 0;
        take_signal(self, e, lived, c);  /* the last look */
        if
        :: c -> atomic { c = 0; took_release(e); result = TOOK }
        :: else -> result = TIMED_OUT
        fi
     :: slept == FAILED -> slept = 0; result = FAILED
     :: slept == LOCKED_RESULT ->
        slept = 0;
        if
        :: true ->
           drop_abandoned(self, e, lived, k, c);
           take_record(self, rec, k, c);
           if
           :: rec == NOBODY -> unlock_event(self, e, lived, true, c, refused); result = FAILED
           :: else ->
              atomic {  /* listed, still under the lock */
                touch_event(e, lived);
                /* A full list takes one more only if a record is on it twice. */
                assert(count[e] < NREC);
                listed[(e) * NREC + count[e]] = rec;
                count[e]++
              }
              unlock_event(self, e, lived, true, c, refused);
              if
              :: refused ->
#ifdef SWALLOW_UNLOCK_WAKE
                 skip
#else
                 leave_unreleased(self, e, lived, FAILED, result, rec, c)
#endif
              :: else -> skip
              fi;
              do
              :: result != PENDING -> break
              :: else ->
                 atomic {  /* @ word.load(acquire) */
                   c = word[RECORD_WORD(rec)] == RELEASED;
#if defined(VIEWS) && !defined(RELAXED_WAIT)
                   if
                   :: WAIT_ACQUIRES(e) -> take_on_word(self, RECORD_WORD(rec))
                   :: else -> skip
                   fi
#else
                   skip
#endif
                 }
                 if
                 :: c -> c = 0; free_record(self, rec); took_release(e); result = TOOK
                 :: else ->
                    sleep_while_equal(self, RECORD_WORD(rec), WAITING, timed, slept);
                    if
                    :: slept == TIMED_OUT ->
                       slept = 0;
                       leave_unreleased(self, e, lived, TIMED_OUT, result, rec, c)
                    :: slept == FAILED ->
                       slept = 0;
                       leave_unreleased(self, e, lived, FAILED, result, rec, c)
                    :: else -> skip
                    fi
                 fi
              od
           fi
        fi
     fi
  fi;
  atomic {
    reported(self, result);
    no_block[self] = false; bounded[self] = false;
    rec = 0; seen = 0; c = 0; k = 0; slept = 0; refused = false
  }
}

/* wait_event: a wait without a timeout. */
inline wait_event(self, e, lived, result, rec, seen, c, k, slept, refused) {
  wait_until(self, e, lived, false, false, result, rec, seen, c, k, slept, refused)
}

/* wait_event_for: a wait with a timeout, which may run out at any moment; `zero`: of zero. */
inline wait_event_for(self, e, lived, zero, result, rec, seen, c, k, slept, refused) {
  wait_until(self, e, lived, !(zero), zero, result, rec, seen, c, k, slept, refused)
}

/* close_event of event e, as a thread that holds it and knows it unused may do at once: one
 * try at the lock (over the signal), the records of waits that gave up dropped, the release store
 * that unlocks and drops the signal, then the release store of in_use. */
inline close_event(self, e, lived, c, k, slept, refused) {
  lock_event(self, e, lived, LOCKER_CLOSE, false, false, true, c, k, slept);
  assert(slept == LOCKED_RESULT);  /* nobody holds the lock of an unused event */
  drop_abandoned(self, e, lived, k, c);
  assert(count[e] == 0);  /* nobody waits on it */
  atomic {  /* @ word.store(kUnlocked, release) */
    touch_event(e, lived);
    word[EVENT_WORD(e)] = UNLOCKED;
#ifdef VIEWS
    store_to_word(self, EVENT_WORD(e), true)
#else
    skip
#endif
  }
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
  atomic { slept = 0; refused = false }
}

/* create_auto_reset_event (not signalled) in the storage of event e, which must be free: the
 * claim of the storage, the relaxed store of the event's word, which ends the release sequence
 * of the old life, and the list, made before the handle is handed on. */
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
  atomic {  /* @ word.store(initial_state == InitialState::kSignalled ? kSignalBit :
               kUnlocked, relaxed) */
    word[EVENT_WORD(e)] = UNLOCKED;
#if defined(VIEWS) && !defined(RECREATE_KEEPS_SEQUENCE)
    store_to_word(self, EVENT_WORD(e), false)
#else
    skip
#endif
  }
  atomic {
    granted[e] = 0;
    taken[e] = 0;
    assert(count[e] == 0)
  }
}
