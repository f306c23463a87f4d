/* SPDX-License-Identifier: MIT */
/* Litmus tests that calibrate the memory model of views.pml against C++20: each is a small
 * program and an outcome, with the answer C++20 gives for it (and RC11's where the two differ).
 * The assertion at the end says the outcome does not happen; Spin finds it violated exactly
 * when the model reaches the outcome. run_models.sh holds the expected answer of each, under
 * the model and, for the outcomes C++20 allows, under sequential consistency (SC), which
 * forbids them all.
 *
 * Choose one test with -D NAME, and its release/acquire form with -D RA: there every store
 * marked REL is a release and every load marked ACQ an acquire; without RA all are relaxed.
 * Locations are x, y, z, all zero at the start; rN are the values loads and read-modify-writes
 * returned, final(l) the value of the last store to l in its modification order.
 *
 * With EVERY_OUTCOME, every end state fails instead and prints its outcome on replay:
 * litmus_outcomes.py compares them all with the outcomes C++20's axioms allow. It reads the
 * threads from this file, so each stays one proctype line of store, load, fetch_add and
 * fetch_or.
 *
 *  MP          x=1; y=1 (REL)  ||  r1=y (ACQ); r2=x
 *              r1==1 && r2==0: relaxed allowed; RA forbidden
 *  SB          x=1 (REL); r1=y (ACQ)  ||  y=1 (REL); r2=x (ACQ)
 *              r1==0 && r2==0: allowed even in RA
 *  LB          r1=x (ACQ); y=1 (REL)  ||  r2=y (ACQ); x=1 (REL)
 *              r1==1 && r2==1: relaxed allowed by C++20, forbidden by RC11 and by this model;
 *              RA forbidden
 *  IRIW        x=1 || y=1 || r1=x (ACQ); r2=y (ACQ) || r3=y (ACQ); r4=x (ACQ)
 *              r1==1 && r2==0 && r3==1 && r4==0: allowed even in RA
 *  WRC         x=1 (REL) || r1=x (ACQ); y=1 (REL) || r2=y (ACQ); r3=x
 *              r1==1 && r2==1 && r3==0: relaxed allowed; RA forbidden
 *  ISA2        x=1; y=1 (REL) || r1=y (ACQ); z=1 (REL) || r2=z (ACQ); r3=x
 *              r1==1 && r2==1 && r3==0: relaxed allowed; RA forbidden
 *  TWO_TWO_W   x=1 (REL); y=2 (REL) || y=1 (REL); x=2 (REL)      (2+2W)
 *              final(x)==1 && final(y)==1: allowed, relaxed and with release stores
 *  S           x=2; y=1 (REL) || r1=y (ACQ); x=1
 *              r1==1 && final(x)==2: relaxed allowed; RA forbidden
 *  R           x=1; y=1 (REL) || y=2 (REL); r1=x (ACQ)
 *              final(y)==2 && r1==0: allowed even in RA
 *  CORR        x=1; x=2 || r1=x; r2=x
 *              r2 < r1: forbidden, relaxed (so in RA too)
 *  CORR_ACQ    x=1; y=1 (REL); x=2 || r1=x; r2=y (ACQ); r3=x
 *              r1==2 && r3!=2: forbidden: an acquire never takes back what its thread has seen
 *  CORW        r1=x; x=2 || x=1
 *              r1==1 && final(x)==1: forbidden
 *  COWR        x=1; r1=x || x=2
 *              r1==0 || (r1==2 && final(x)==1): forbidden
 *  COWW        x=1; x=2
 *              final(x)==1: forbidden
 *  ADD_ADD     r1=fetch_add(x,1) || r2=fetch_add(x,1)
 *              r1==r2 || final(x)!=2: forbidden
 *  ADD_STORE   r1=fetch_add(x,1) || x=5
 *              r1==0 && final(x)==1: forbidden: the store fell between the two halves
 *  OR_OR       fetch_or(x,1) || fetch_or(x,2)
 *              final(x)!=3: forbidden
 *  RMW_OLDER   x=2; y=1 (REL) || r1=y (ACQ); r2=fetch_add(x,1)
 *              r1==1 && r2==0: relaxed allowed (the read-modify-write reads the initial zero
 *              and the store comes after it in the order, although it ran first); RA forbidden
 *  RSEQ        x=1; y=1 (REL) || fetch_add(y,1) || r1=y (ACQ); r2=x
 *              r1==2 && r2==0: relaxed allowed; RA forbidden: the read-modify-write of a
 *              third thread continues the release sequence
 *  RSEQ_OWN_STORE    x=1; y=1 (REL); y=2 || r1=y (ACQ); r2=x
 *              r1==2 && r2==0: allowed in RA: a later relaxed store of the releasing thread
 *              ends its release sequence (C++20; C++11 and RC11 as published forbid it)
 *  RSEQ_OTHER_STORE  x=1; y=1 (REL) || y=2 || r1=y (ACQ); r2=x
 *              r1==2 && r2==0 && final(y)==2: allowed in RA: another thread's plain store
 *              after the release in the order ends its sequence
 */

#define NLOC 3
#define NMSG 4
#define NTHR 4
#define NWORD 1
#define X 0
#define Y 1
#define Z 2

#include "views.pml"

#ifdef RA
#define REL true
#define ACQ true
#else
#define REL false
#define ACQ false
#endif
#define RLX false
#define final(l) mvalue[MSG(l, latest[l])]

byte r1, r2, r3, r4;
bool outcome_reached;

#ifdef MP
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef SB
proctype p0() { store(0, X, 1, REL); load(0, Y, ACQ, r1) }
proctype p1() { store(1, Y, 1, REL); load(1, X, ACQ, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 && r2 == 0)
#endif

#ifdef LB
proctype p0() { load(0, X, ACQ, r1); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r2); store(1, X, 1, REL) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 1)
#endif

#ifdef IRIW
proctype p0() { store(0, X, 1, REL) }
proctype p1() { store(1, Y, 1, REL) }
proctype p2() { load(2, X, ACQ, r1); load(2, Y, ACQ, r2) }
proctype p3() { load(3, Y, ACQ, r3); load(3, X, ACQ, r4) }
#define THREADS run p0(); run p1(); run p2(); run p3()
#define OUTCOME (r1 == 1 && r2 == 0 && r3 == 1 && r4 == 0)
#endif

#ifdef WRC
proctype p0() { store(0, X, 1, REL) }
proctype p1() { load(1, X, ACQ, r1); store(1, Y, 1, REL) }
proctype p2() { load(2, Y, ACQ, r2); load(2, X, RLX, r3) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 1 && r3 == 0)
#endif

#ifdef ISA2
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); store(1, Z, 1, REL) }
proctype p2() { load(2, Z, ACQ, r2); load(2, X, RLX, r3) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 1 && r3 == 0)
#endif

#ifdef TWO_TWO_W
proctype p0() { store(0, X, 1, REL); store(0, Y, 2, REL) }
proctype p1() { store(1, Y, 1, REL); store(1, X, 2, REL) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(X) == 1 && final(Y) == 1)
#endif

#ifdef S
proctype p0() { store(0, X, 2, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); store(1, X, 1, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && final(X) == 2)
#endif

#ifdef R
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { store(1, Y, 2, REL); load(1, X, ACQ, r1) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(Y) == 2 && r1 == 0)
#endif

#ifdef CORR
proctype p0() { store(0, X, 1, RLX); store(0, X, 2, RLX) }
proctype p1() { load(1, X, RLX, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r2 < r1)
#endif

#ifdef CORR_ACQ
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, true); store(0, X, 2, RLX) }
proctype p1() { load(1, X, RLX, r1); load(1, Y, true, r2); load(1, X, RLX, r3) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 2 && r3 != 2)
#endif

#ifdef CORW
proctype p0() { load(0, X, RLX, r1); store(0, X, 2, RLX) }
proctype p1() { store(1, X, 1, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && final(X) == 1)
#endif

#ifdef COWR
proctype p0() { store(0, X, 1, RLX); load(0, X, RLX, r1) }
proctype p1() { store(1, X, 2, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 || (r1 == 2 && final(X) == 1))
#endif

#ifdef COWW
proctype p0() { store(0, X, 1, RLX); store(0, X, 2, RLX) }
#define THREADS run p0()
#define OUTCOME (final(X) == 1)
#endif

#ifdef ADD_ADD
proctype p0() { fetch_add(0, X, 1, r1, RLX, RLX) }
proctype p1() { fetch_add(1, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == r2 || final(X) != 2)
#endif

#ifdef ADD_STORE
proctype p0() { fetch_add(0, X, 1, r1, RLX, RLX) }
proctype p1() { store(1, X, 5, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 && final(X) == 1)
#endif

#ifdef OR_OR
proctype p0() { fetch_or(0, X, 1, r1, RLX, RLX) }
proctype p1() { fetch_or(1, X, 2, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(X) != 3)
#endif

#ifdef RMW_OLDER
proctype p0() { store(0, X, 2, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); fetch_add(1, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef RSEQ
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { fetch_add(1, Y, 1, r3, RLX, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0)
#endif

#ifdef RSEQ_OWN_STORE
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL); store(0, Y, 2, RLX) }
proctype p1() { load(1, Y, ACQ, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 2 && r2 == 0)
#endif

#ifdef RSEQ_OTHER_STORE
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { store(1, Y, 2, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0 && final(Y) == 2)
#endif

init {
  atomic { THREADS }
  (_nr_pr == 1);  /* every thread has ended */
#ifdef EVERY_OUTCOME
  /* Each end state fails, so that a verifier run with -e -c0 leaves a trail to each. */
  printf("outcome %d %d %d %d %d %d %d\n", r1, r2, r3, r4, final(X), final(Y), final(Z));
  assert(false)
#else
  outcome_reached = OUTCOME;
  assert(!outcome_reached)
#endif
}
