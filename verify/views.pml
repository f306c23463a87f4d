/* Release/acquire memory, as "views": included by the models that check the demos, and by the
 * litmus tests that calibrate it.
 *
 * What it allows. Every store to a location is a message: a value, the place of the store in
 * that location's order of stores (its timestamp), and the view the storing thread passes on.
 * A thread's view says, for each location, the oldest message the thread may still read there.
 * A load may return ANY message of its location that is not older than the loading thread's
 * view, not only the newest one: another thread's stores reach this thread late and in no
 * particular order across locations. Reading a message moves the reader's view of that
 * location up to it.
 *
 * What it forbids. A thread never reads a location's messages out of their order (coherence),
 * never reads a message that is not yet stored (no values out of thin air), and never reads
 * older than it has seen. A release store's message carries the storing thread's whole view; an
 * acquire load that reads it takes that view on: it can no longer read anything older than
 * what the storing thread had seen when it stored. A relaxed store's message carries only its
 * own place; a relaxed load takes on nothing.
 *
 * Read-modify-writes read the newest message of their location, as the hardware's atomic
 * operations do. A release one passes on the view of the message it read together with its
 * own; a relaxed one passes on the view it read unchanged, so that a chain of read-modify-writes
 * carries a release to whoever acquires at its end (a release sequence). Locations that are only
 * ever changed by read-modify-writes (the events' words, the futex's compare) are "words": they
 * keep only their newest value, which is all that can be read there.
 *
 * With SC defined, every load reads the newest message: each thread's accesses take effect in
 * program order and at once, which is sequential consistency, the interleaving model.
 *
 * The includer defines NLOC (locations with messages), NMSG (messages a location may hold, its
 * initial zero included), NTHR (threads) and NWORD (words, at least 1), and declares
 * `byte ts_, j_` nowhere: they are declared here. Every operation is one indivisible step and
 * leaves the scratch variables at zero, so that they never tell two states apart.
 */

byte latest[NLOC];                /* the newest message of each location */
byte mvalue[NLOC * NMSG];         /* message (l, t): its value ... */
byte mview[NLOC * NMSG * NLOC];   /* ... and the view it carries */
byte view[NTHR * NLOC];           /* each thread's view */
byte word[NWORD];                 /* each word's newest value ... */
byte wview[NWORD * NLOC];         /* ... and the view it carries */
byte ts_;
byte j_;

#define MSG(l, t) ((l) * NMSG + (t))
#define MVIEW(l, t, k) (((l) * NMSG + (t)) * NLOC + (k))
#define VIEW(t, k) ((t) * NLOC + (k))

/* The thread's view takes on message (l, ts_): its view of every location rises to the message's. */
inline take_on_message(thread, l) {
  j_ = 0;
  do
  :: j_ < NLOC ->
     if
     :: view[VIEW(thread, j_)] < mview[MVIEW(l, ts_, j_)] ->
        view[VIEW(thread, j_)] = mview[MVIEW(l, ts_, j_)]
     :: else -> skip
     fi;
     j_++
  :: else -> break
  od;
  j_ = 0
}

/* load: `value` gets a message of location l that thread may read; acquire: a bool. */
inline load(thread, l, acquire, value) {
  atomic {
#ifdef SC
    ts_ = latest[l];
#else
    ts_ = view[VIEW(thread, l)];
    do  /* any message from the oldest the thread may read to the newest */
    :: ts_ < latest[l] -> ts_++
    :: true -> break
    od;
#endif
    value = mvalue[MSG(l, ts_)];
    view[VIEW(thread, l)] = ts_;
    if
    :: acquire -> take_on_message(thread, l)
    :: else -> skip
    fi;
    ts_ = 0
  }
}

/* The new message (l, ts_) carries the thread's view (release), or only its own place. */
inline stamp_message(thread, l, release) {
  j_ = 0;
  do
  :: j_ < NLOC ->
     if
     :: release -> mview[MVIEW(l, ts_, j_)] = view[VIEW(thread, j_)]
     :: else -> mview[MVIEW(l, ts_, j_)] = 0
     fi;
     j_++
  :: else -> break
  od;
  j_ = 0;
  mview[MVIEW(l, ts_, l)] = ts_
}

inline store(thread, l, value, release) {
  atomic {
    assert(latest[l] + 1 < NMSG);  /* the model holds as many stores as it was sized for */
    latest[l]++;
    ts_ = latest[l];
    mvalue[MSG(l, ts_)] = value;
    view[VIEW(thread, l)] = ts_;
    stamp_message(thread, l, release);
    ts_ = 0
  }
}

/* fetch_add on a location with messages: reads the newest, appends old + addend. */
inline fetch_add(thread, l, addend, old, acquire, release) {
  atomic {
    assert(latest[l] + 1 < NMSG);
    ts_ = latest[l];
    old = mvalue[MSG(l, ts_)];
    if
    :: acquire -> take_on_message(thread, l)
    :: else -> skip
    fi;
    /* The new message carries what the old one carried, and with release the thread's view. */
    j_ = 0;
    do
    :: j_ < NLOC ->
       mview[MVIEW(l, ts_ + 1, j_)] = mview[MVIEW(l, ts_, j_)];
       if
       :: release && view[VIEW(thread, j_)] > mview[MVIEW(l, ts_ + 1, j_)] ->
          mview[MVIEW(l, ts_ + 1, j_)] = view[VIEW(thread, j_)]
       :: else -> skip
       fi;
       j_++
    :: else -> break
    od;
    j_ = 0;
    ts_++;
    latest[l] = ts_;
    mvalue[MSG(l, ts_)] = old + addend;
    mview[MVIEW(l, ts_, l)] = ts_;
    view[VIEW(thread, l)] = ts_;
    ts_ = 0
  }
}

/* The thread takes on word w's view (an acquire read-modify-write of it). */
inline take_on_word(thread, w) {
  j_ = 0;
  do
  :: j_ < NLOC ->
     if
     :: view[VIEW(thread, j_)] < wview[(w) * NLOC + j_] ->
        view[VIEW(thread, j_)] = wview[(w) * NLOC + j_]
     :: else -> skip
     fi;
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
     if
     :: wview[(w) * NLOC + j_] < view[VIEW(thread, j_)] ->
        wview[(w) * NLOC + j_] = view[VIEW(thread, j_)]
     :: else -> skip
     fi;
     j_++
  :: else -> break
  od;
  j_ = 0
}
