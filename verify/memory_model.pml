/* SPDX-License-Identifier: MIT */
/* C++20's memory model for relaxed, release and acquire atomics, as "views": included by the
 * models that check the demos and the event (with VIEWS), and by the litmus tests that
 * calibrate it (litmus.pml).
 *
 * Messages. Every store to a location is a message: a value, its place in that location's
 * modification order, and the view it passes on. A location's messages are kept in that order,
 * at places 0 (the initial zero) up to latest[l]. A view says, per location, the place of the
 * newest message a thread has seen there: it may read that message or any later one, and store
 * after it, nothing older.
 *
 * A load may return any message of its location from the thread's view on, and raises the
 * view of that location to it. An acquire load also takes on the view the message carries.
 *
 * A store takes ANY place in the order after the newest message its thread has seen there, not
 * only the end: two threads' stores to one location may end up in the order opposite to the
 * one they ran in, and a thread that has not seen a store may put its own before it (2+2W and
 * S with relaxed accesses). Places later in the order move up by one, and so does every view
 * that refers to them. A release store's message carries the thread's whole view, a relaxed
 * one only its own place.
 *
 * A read-modify-write reads some message it may read and takes the place right after it, glued
 * to it: no later store or read-modify-write can take a place between the two, and no second
 * read-modify-write can read the same message. It need not read the newest message: one that
 * nobody has seen to be newer may come later in the order. Its message passes on the view of
 * the message it read, joined with the thread's view when it is a release: so a chain of
 * read-modify-writes carries a release to whoever acquires at its end, which is C++20's
 * release sequence. A plain store continues no sequence, not even a relaxed store of the
 * releasing thread (C++11 said it did; C++20 does not).
 *
 * No load buffering. Every operation is one step of its thread, run in program order: a load
 * can only read a store that has already run, so no load reads a store that depends on it.
 * That is RC11's ban on load buffering (program order and reads-from stay acyclic); C++20
 * itself allows the relaxed load buffering outcome, which this model never reaches.
 *
 * Words. A word (the events' lock words and waiters' words) is read only at its newest value
 * and keeps just that and the view it passes on. For a word changed only by read-modify-writes
 * that is C++20's: each reads the newest message, and each continues the release sequences
 * before it, so the word passes on the join of every release on it so far (give_to_word). A
 * plain store to a word ends those sequences: the word then passes on the storing thread's view
 * alone, or nothing when the store is relaxed (store_to_word). That its plain loads read only
 * the newest value is the includer's to answer for (event_model.pml says why it may).
 *
 * With SC defined, every load and read-modify-write reads the newest message and every store
 * goes to the end of the order: each thread's accesses take effect in program order and at
 * once, which is sequential consistency, the interleaving model.
 *
 * The includer defines NLOC (locations with messages), NMSG (messages a location may hold, its
 * initial zero included), NTHR (threads) and NWORD (words, at least 1). Every operation is one
 * indivisible step and leaves the scratch variables (the names ending in an underscore) at
 * zero, so that they never tell two states apart. A location that needs more messages than NMSG
 * fails the assertion !(model_sized_too_small), which the runner never takes for a finding.
 *
 * Seeded faults of this model, one at a time. Each turns the answer of the litmus test named
 * beside it (relaxed, or in its release/acquire form RA) to the one given: run_models.sh reads
 * this list and checks each, so keep one fault a line, then its description.
 *  LOAD_IGNORES_VIEW           CORR reached: a load may read any message, older than its
 *                              thread has seen too
 *  RELAXED_LOAD_KEEPS_VIEW     CORR reached: a relaxed load does not raise its thread's view
 *  ACQUIRE_LOWERS_VIEW         CORR_ACQ reached: an acquire sets the thread's view to the
 *                              message's, lowering it
 *  ACQUIRE_SKIPS_FIRST         MP RA reached: an acquire takes on all but the first location
 *  ACQUIRE_SKIPS_LAST          MP_DATA_Z RA reached: an acquire takes on all but the last
 *                              location
 *  RELEASE_CARRIES_NOTHING     MP RA reached: a release store passes on only its own place, as
 *                              a relaxed one
 *  RELEASE_SKIPS_FIRST         MP RA reached: a release store passes on all but the first
 *                              location of its thread's view
 *  RELEASE_SKIPS_LAST          MP_DATA_Z RA reached: a release store passes on all but the last
 *                              location of its thread's view
 *  RELAXED_STORE_RELEASES      RSEQ_OWN_STORE RA never: a relaxed store passes on its thread's
 *                              view, as a release one
 *  STORE_KEEPS_VIEW            COWR reached: a store does not raise its thread's view to its
 *                              own place
 *  STORE_BEFORE_VIEW           COWW reached: a store may take a place before what its thread
 *                              has seen
 *  STORE_AT_END                TWO_TWO_W never, S never: every store goes to the end of the
 *                              order (release/acquire as it is stronger than C++: the order
 *                              stores ran in is their order)
 *  STORE_RIGHT_AFTER_VIEW      STORE_MIDDLE never: a store takes only the first place after
 *                              what its thread has seen
 *  STORE_AFTER_VIEW_OR_END     STORE_MIDDLE never: a store takes the first place after what
 *                              its thread has seen or the end, never one between
 *  STORE_SPLITS_RMW            ADD_STORE reached: a store may take the place between a
 *                              read-modify-write and the message it read
 *  INSERT_KEEPS_THREAD_VIEWS   COWR reached: a store placed before other messages leaves the
 *                              threads' views where they were
 *  INSERT_KEEPS_MESSAGE_VIEWS  MP_INSERT RA reached: a store placed before other messages
 *                              leaves the messages' views where they were
 *  INSERT_MOVES_OFF_BY_ONE     MP_INSERT RA reached: a store placed before other messages moves
 *                              the messages' views that point after its place, not the ones
 *                              that point at it
 *  INSERT_KEEPS_GLUE           GLUE_MOVES reached: a store placed before other messages leaves
 *                              the marks of read-modify-writes where they were
 *  RMW_READS_STALE             ADD_ADD reached: a read-modify-write reads a message and takes
 *                              the end of the order, with other messages between the two
 *  RMW_UNGLUED                 ADD_STORE reached: a read-modify-write is not glued to the
 *                              message it read
 *  RMW_READS_LAST              RMW_OLDER never: a read-modify-write may read only the newest
 *                              message
 *  RMW_READS_VIEW              RMW_MIDDLE never: a read-modify-write reads only the first
 *                              message it may read
 *  RMW_READS_VIEW_OR_LAST      RMW_MIDDLE never: a read-modify-write reads the first message it
 *                              may read or the newest, never one between
 *  RMW_KEEPS_VIEW              COWR_RMW reached: a read-modify-write does not raise its
 *                              thread's view to its own place
 *  RMW_DROPS_CHAIN             RSEQ RA reached: a read-modify-write passes on nothing of the
 *                              message it read
 *  EXCHANGE_ENDS_SEQUENCE      RSEQ_EXCHANGE RA reached: an exchange passes on nothing of the
 *                              message it read, as a plain store
 *  ACQUIRE_RMW_TAKES_NOTHING   MP_RMW RA reached: an acquire read-modify-write takes on
 *                              nothing of the message it read
 *  RELEASE_RMW_PASSES_NOTHING  MP_RMW RA reached: a release read-modify-write passes on only
 *                              the message it read, nothing of its thread's view
 *  RELEASE_RMW_REPLACES_CHAIN  RSEQ_RELEASE_RMW RA reached: a release read-modify-write passes
 *                              on its thread's view alone, ending the sequence it continues
 *  INSERT_COPIES_ALL_BUT_LAST  GENERATED differs: a store placed before other messages moves
 *                              each of them up a place with its view of every location but
 *                              the last
 *  INSERT_KEEPS_WORD_VIEWS     GENERATED differs: a store placed before other messages leaves
 *                              the words' views where they were
 *  WORD_RELEASE_RMW_REPLACES   GENERATED differs: a release read-modify-write of a word passes
 *                              on its thread's view alone, ending the sequence it continues
 *  WORD_RELAXED_STORE_CONTINUES  GENERATED differs: a relaxed plain store to a word keeps the
 *                              release sequence before it going
 *  WORD_RELEASE_STORE_JOINS    GENERATED differs: a release plain store to a word joins its
 *                              thread's view to the sequence before it instead of ending it
 *  WORD_ACQUIRE_LOWERS_VIEW    GENERATED differs: an acquire of a word sets the thread's view
 *                              to the word's, lowering it
 * GENERATED: the generated litmus families (litmus_families.py) reach, under the fault, an
 * outcome set that differs from the axioms' for at least one test.
 */

byte latest[NLOC];                /* the place of the newest message of each location */
byte mvalue[NLOC * NMSG];         /* message (l, t): its value, */
bit mglued[NLOC * NMSG];          /* whether a read-modify-write wrote it, reading (l, t - 1), */
byte mview[NLOC * NMSG * NLOC];   /* and the view it carries */
byte view[NTHR * NLOC];           /* each thread's view */
byte word[NWORD];                 /* each word's newest value, */
byte wview[NWORD * NLOC];         /* and the view it carries */
bit model_sized_too_small;
byte ts_;
byte at_;
byte j_;
byte k_;

#define MSG(l, t) ((l) * NMSG + (t))
#define MVIEW(l, t, k) (((l) * NMSG + (t)) * NLOC + (k))
#define VIEW(t, k) ((t) * NLOC + (k))

#define RMW_ADD 0
#define RMW_SUB 1
#define RMW_OR 2
#define RMW_AND 3
#define RMW_EXCHANGE 4

/* The locations an acquire takes on and a release store passes on: all, but for two faults. */
#ifdef ACQUIRE_SKIPS_FIRST
#define ACQUIRED_FROM 1
#else
#define ACQUIRED_FROM 0
#endif
#ifdef ACQUIRE_SKIPS_LAST
#define ACQUIRED_TO (NLOC - 1)
#else
#define ACQUIRED_TO NLOC
#endif
#ifdef RELEASE_SKIPS_FIRST
#define RELEASED_FROM 1
#else
#define RELEASED_FROM 0
#endif
#ifdef RELEASE_SKIPS_LAST
#define RELEASED_TO (NLOC - 1)
#else
#define RELEASED_TO NLOC
#endif

/* The thread's view takes on message (l, ts_): it rises to the message's view, location by
 * location. */
inline take_on_message(thread, l) {
  j_ = ACQUIRED_FROM;
  do
  :: j_ < ACQUIRED_TO ->
#ifdef ACQUIRE_LOWERS_VIEW
     view[VIEW(thread, j_)] = mview[MVIEW(l, ts_, j_)];
#else
     if
     :: view[VIEW(thread, j_)] < mview[MVIEW(l, ts_, j_)] ->
        view[VIEW(thread, j_)] = mview[MVIEW(l, ts_, j_)]
     :: else -> skip
     fi;
#endif
     j_++
  :: else -> break
  od;
  j_ = 0
}

/* Opens place at_ in location l's modification order for a new message: the messages from
 * at_ on, and every view that refers to them, move up by one place. */
inline open_place(l) {
  if
  :: latest[l] + 1 >= NMSG -> model_sized_too_small = 1; assert(!model_sized_too_small)
  :: else -> skip
  fi;
  k_ = latest[l] + 1;
  do
  :: k_ > at_ ->
     mvalue[MSG(l, k_)] = mvalue[MSG(l, k_ - 1)];
#ifndef INSERT_KEEPS_GLUE
     mglued[MSG(l, k_)] = mglued[MSG(l, k_ - 1)];
#endif
     j_ = 0;
     do
#ifdef INSERT_COPIES_ALL_BUT_LAST
     :: j_ < NLOC - 1 -> mview[MVIEW(l, k_, j_)] = mview[MVIEW(l, k_ - 1, j_)]; j_++
#else
     :: j_ < NLOC -> mview[MVIEW(l, k_, j_)] = mview[MVIEW(l, k_ - 1, j_)]; j_++
#endif
     :: else -> break
     od;
     k_--
  :: else -> break
  od;
  latest[l]++;
  k_ = 0;  /* every view of l: the threads', the messages' of every location, the words' */
#ifndef INSERT_KEEPS_THREAD_VIEWS
  do
  :: k_ < NTHR ->
     if :: view[VIEW(k_, l)] >= at_ -> view[VIEW(k_, l)]++ :: else -> skip fi;
     k_++
  :: else -> break
  od;
  k_ = 0;
#endif
#ifndef INSERT_KEEPS_MESSAGE_VIEWS
  do
  :: k_ < NLOC * NMSG ->
#ifdef INSERT_MOVES_OFF_BY_ONE
     if :: mview[k_ * NLOC + l] > at_ -> mview[k_ * NLOC + l]++ :: else -> skip fi;
#else
     if :: mview[k_ * NLOC + l] >= at_ -> mview[k_ * NLOC + l]++ :: else -> skip fi;
#endif
     k_++
  :: else -> break
  od;
#endif
  k_ = 0;
#ifndef INSERT_KEEPS_WORD_VIEWS
  do
  :: k_ < NWORD ->
     if :: wview[k_ * NLOC + l] >= at_ -> wview[k_ * NLOC + l]++ :: else -> skip fi;
     k_++
  :: else -> break
  od;
  k_ = 0;
#endif
  j_ = 0
}

/* load: `value` gets a message of location l that thread may read; acquire: a bool. */
inline load(thread, l, acquire, value) {
  atomic {
#ifdef SC
    ts_ = latest[l];
#else
#ifdef LOAD_IGNORES_VIEW
    ts_ = 0;
#else
    ts_ = view[VIEW(thread, l)];
#endif
    do  /* any message from the oldest the thread may read to the newest */
    :: ts_ < latest[l] -> ts_++
    :: true -> break
    od;
#endif
    value = mvalue[MSG(l, ts_)];
#ifdef RELAXED_LOAD_KEEPS_VIEW
    if :: acquire -> view[VIEW(thread, l)] = ts_ :: else -> skip fi;
#else
    if :: view[VIEW(thread, l)] < ts_ -> view[VIEW(thread, l)] = ts_ :: else -> skip fi;
#endif
    if
    :: acquire -> take_on_message(thread, l)
    :: else -> skip
    fi;
    ts_ = 0
  }
}

/* The new message (l, at_) carries the thread's view (release), or only its own place. */
inline stamp_message(thread, l, release) {
  j_ = 0;
  do
  :: j_ < NLOC ->
     if
     :: release && j_ >= RELEASED_FROM && j_ < RELEASED_TO ->
        mview[MVIEW(l, at_, j_)] = view[VIEW(thread, j_)]
     :: else -> mview[MVIEW(l, at_, j_)] = 0
     fi;
     j_++
  :: else -> break
  od;
  j_ = 0;
  mview[MVIEW(l, at_, l)] = at_
}

/* store: value to location l, at a place the thread may store to; release: a bool. */
inline store(thread, l, value, release) {
  atomic {
#if defined(SC) || defined(STORE_AT_END)
    at_ = latest[l] + 1;
#else
#ifdef STORE_BEFORE_VIEW
    at_ = 1;
#else
    at_ = view[VIEW(thread, l)] + 1;
#endif
#if defined(STORE_RIGHT_AFTER_VIEW) || defined(STORE_AFTER_VIEW_OR_END)
    do
    :: at_ <= latest[l] && mglued[MSG(l, at_)] -> at_++
    :: else -> break
    od;
#ifdef STORE_AFTER_VIEW_OR_END
    if
    :: skip
    :: at_ = latest[l] + 1
    fi;
#endif
#else
    do  /* before any message from the thread's view on that no read-modify-write is glued to,
         * or at the end */
#ifdef STORE_SPLITS_RMW
    :: at_ <= latest[l] -> break
#else
    :: at_ <= latest[l] && !mglued[MSG(l, at_)] -> break
#endif
    :: at_ <= latest[l] -> at_++
    :: else -> break
    od;
#endif
#endif
    open_place(l);
    mvalue[MSG(l, at_)] = value;
    mglued[MSG(l, at_)] = 0;
#ifndef STORE_KEEPS_VIEW
    view[VIEW(thread, l)] = at_;
#endif
#if defined(RELEASE_CARRIES_NOTHING)
    stamp_message(thread, l, false);
#elif defined(RELAXED_STORE_RELEASES)
    stamp_message(thread, l, true);
#else
    stamp_message(thread, l, release);
#endif
    at_ = 0
  }
}

/* rmw: one read-modify-write of location l, `old` gets the value it read and op (RMW_ADD, ...)
 * with operand makes the value it writes; acquire, release: bools. */
inline rmw(thread, l, op, operand, old, acquire, release) {
  atomic {
#if defined(SC) || defined(RMW_READS_LAST)
    ts_ = latest[l];
#else
    ts_ = view[VIEW(thread, l)];
#if defined(RMW_READS_VIEW) || defined(RMW_READS_VIEW_OR_LAST)
    do
    :: ts_ < latest[l] && mglued[MSG(l, ts_ + 1)] -> ts_++
    :: else -> break
    od;
#ifdef RMW_READS_VIEW_OR_LAST
    if
    :: skip
    :: ts_ = latest[l]
    fi;
#endif
#else
    do  /* a message the thread may read, that no read-modify-write has read yet */
    :: ts_ == latest[l] -> break
#ifdef RMW_READS_STALE
    :: ts_ < latest[l] -> break
#else
    :: ts_ < latest[l] && !mglued[MSG(l, ts_ + 1)] -> break
#endif
    :: ts_ < latest[l] -> ts_++
    od;
#endif
#endif
    old = mvalue[MSG(l, ts_)];
#ifdef RMW_READS_STALE
    at_ = latest[l] + 1;
#else
    at_ = ts_ + 1;
#endif
    open_place(l);
#ifndef RMW_KEEPS_VIEW
    view[VIEW(thread, l)] = at_;
#endif
    if
#ifndef ACQUIRE_RMW_TAKES_NOTHING
    :: acquire -> take_on_message(thread, l)
#endif
    :: else -> skip
    fi;
    j_ = 0;
    do  /* the view of the message read, and with release the thread's */
    :: j_ < NLOC ->
#if defined(RMW_DROPS_CHAIN)
       mview[MVIEW(l, at_, j_)] = 0;
#elif defined(EXCHANGE_ENDS_SEQUENCE)
       if
       :: op == RMW_EXCHANGE -> mview[MVIEW(l, at_, j_)] = 0
       :: else -> mview[MVIEW(l, at_, j_)] = mview[MVIEW(l, ts_, j_)]
       fi;
#elif defined(RELEASE_RMW_REPLACES_CHAIN)
       if
       :: release -> mview[MVIEW(l, at_, j_)] = 0
       :: else -> mview[MVIEW(l, at_, j_)] = mview[MVIEW(l, ts_, j_)]
       fi;
#else
       mview[MVIEW(l, at_, j_)] = mview[MVIEW(l, ts_, j_)];
#endif
       if
#ifdef RELEASE_RMW_PASSES_NOTHING
       :: false ->
#else
       :: release && view[VIEW(thread, j_)] > mview[MVIEW(l, at_, j_)] ->
#endif
          mview[MVIEW(l, at_, j_)] = view[VIEW(thread, j_)]
       :: else -> skip
       fi;
       j_++
    :: else -> break
    od;
    j_ = 0;
    mview[MVIEW(l, at_, l)] = at_;
    if
    :: op == RMW_ADD -> mvalue[MSG(l, at_)] = old + operand
    :: op == RMW_SUB -> mvalue[MSG(l, at_)] = old - operand
    :: op == RMW_OR -> mvalue[MSG(l, at_)] = old | operand
    :: op == RMW_AND -> mvalue[MSG(l, at_)] = old & operand
    :: op == RMW_EXCHANGE -> mvalue[MSG(l, at_)] = operand
    fi;
#ifdef RMW_UNGLUED
    mglued[MSG(l, at_)] = 0;
#else
    mglued[MSG(l, at_)] = 1;
#endif
    ts_ = 0;
    at_ = 0
  }
}

inline fetch_add(thread, l, addend, old, acquire, release) {
  rmw(thread, l, RMW_ADD, addend, old, acquire, release)
}

inline fetch_sub(thread, l, subtrahend, old, acquire, release) {
  rmw(thread, l, RMW_SUB, subtrahend, old, acquire, release)
}

inline fetch_or(thread, l, bits, old, acquire, release) {
  rmw(thread, l, RMW_OR, bits, old, acquire, release)
}

inline fetch_and(thread, l, bits, old, acquire, release) {
  rmw(thread, l, RMW_AND, bits, old, acquire, release)
}

inline exchange(thread, l, value, old, acquire, release) {
  rmw(thread, l, RMW_EXCHANGE, value, old, acquire, release)
}

/* The thread takes on word w's view (an acquire read-modify-write or load of it). */
inline take_on_word(thread, w) {
  j_ = 0;
  do
  :: j_ < NLOC ->
#ifdef WORD_ACQUIRE_LOWERS_VIEW
     view[VIEW(thread, j_)] = wview[(w) * NLOC + j_];
#else
     if
     :: view[VIEW(thread, j_)] < wview[(w) * NLOC + j_] ->
        view[VIEW(thread, j_)] = wview[(w) * NLOC + j_]
     :: else -> skip
     fi;
#endif
     j_++
  :: else -> break
  od;
  j_ = 0
}

/* Word w passes on, from now, the thread's view too (a release read-modify-write of it). */
inline give_to_word(thread, w) {
  j_ = 0;
  do
  :: j_ < NLOC ->
#ifdef WORD_RELEASE_RMW_REPLACES
     wview[(w) * NLOC + j_] = view[VIEW(thread, j_)];
#else
     if
     :: wview[(w) * NLOC + j_] < view[VIEW(thread, j_)] ->
        wview[(w) * NLOC + j_] = view[VIEW(thread, j_)]
     :: else -> skip
     fi;
#endif
     j_++
  :: else -> break
  od;
  j_ = 0
}

/* Word w passes on, from now, the thread's view alone (release), or nothing: a plain store to
 * it, whose value the includer writes. */
inline store_to_word(thread, w, release) {
  j_ = 0;
  do
  :: j_ < NLOC ->
     if
#ifdef WORD_RELEASE_STORE_JOINS
     :: release && wview[(w) * NLOC + j_] < view[VIEW(thread, j_)] ->
        wview[(w) * NLOC + j_] = view[VIEW(thread, j_)]
     :: release && wview[(w) * NLOC + j_] >= view[VIEW(thread, j_)] -> skip
#else
     :: release -> wview[(w) * NLOC + j_] = view[VIEW(thread, j_)]
#endif
#ifdef WORD_RELAXED_STORE_CONTINUES
     :: else -> skip
#else
     :: else -> wview[(w) * NLOC + j_] = 0
#endif
     fi;
     j_++
  :: else -> break
  od;
  j_ = 0
}
