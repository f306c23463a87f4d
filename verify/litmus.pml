/* SPDX-License-Identifier: MIT */
/* Litmus tests that calibrate the memory model of memory_model.pml against C++20: each is a small
 * program and an outcome, with the answer C++20 gives for it. The assertion at the end says the
 * outcome does not happen; Spin finds it violated exactly when the model reaches the outcome.
 *
 * Choose one test with -D NAME, and its release/acquire form with -D RA: there every store
 * marked REL is a release and every read marked ACQ an acquire; without RA all are relaxed.
 * Locations are x, y, z, all zero at the start; rN are the values loads and read-modify-writes
 * returned, final(l) the value of the last store to l in its modification order.
 *
 * Each test carries its answer on its "Result:" line, for the relaxed form, the RA form (where
 * the test marks orders) and SC (sequential consistency, every interleaving): "allowed" or
 * "forbidden" as C++20's axioms have it, or "rc11" for an outcome C++20 allows and RC11 (and so
 * this model, which has no load buffering) forbids. run_models.sh checks each answer on the
 * model, litmus_outcomes.py checks each against the axioms, and the calibration table of
 * README.md is made from these lines. The line above it shows the program, threads split by ||.
 *
 * With EVERY_OUTCOME, every end state fails instead and prints its outcome on replay:
 * litmus_outcomes.py compares them all with the outcomes C++20's axioms allow. It reads the
 * threads from this file, so each stays one proctype line of store, load, fetch_add, fetch_or
 * and exchange.
 */

#define NLOC 3
#define NMSG 5
#define NTHR 4
#define NWORD 1
#define X 0
#define Y 1
#define Z 2

#include "memory_model.pml"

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
/* x=1; y=1 (REL) || r1=y (ACQ); r2=x
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef SB
/* x=1 (REL); r1=y (ACQ) || y=1 (REL); r2=x (ACQ)
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, REL); load(0, Y, ACQ, r1) }
proctype p1() { store(1, Y, 1, REL); load(1, X, ACQ, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 && r2 == 0)
#endif

#ifdef LB
/* r1=x (ACQ); y=1 (REL) || r2=y (ACQ); x=1 (REL)
 * Relaxed, C++20 allows the outcome (load buffering); RC11 and this model do not.
 * Result: relaxed rc11, RA forbidden, SC forbidden */
proctype p0() { load(0, X, ACQ, r1); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r2); store(1, X, 1, REL) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 1)
#endif

#ifdef IRIW
/* x=1 (REL) || y=1 (REL) || r1=x (ACQ); r2=y (ACQ) || r3=y (ACQ); r4=x (ACQ)
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, REL) }
proctype p1() { store(1, Y, 1, REL) }
proctype p2() { load(2, X, ACQ, r1); load(2, Y, ACQ, r2) }
proctype p3() { load(3, Y, ACQ, r3); load(3, X, ACQ, r4) }
#define THREADS run p0(); run p1(); run p2(); run p3()
#define OUTCOME (r1 == 1 && r2 == 0 && r3 == 1 && r4 == 0)
#endif

#ifdef WRC
/* x=1 (REL) || r1=x (ACQ); y=1 (REL) || r2=y (ACQ); r3=x
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, REL) }
proctype p1() { load(1, X, ACQ, r1); store(1, Y, 1, REL) }
proctype p2() { load(2, Y, ACQ, r2); load(2, X, RLX, r3) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 1 && r3 == 0)
#endif

#ifdef ISA2
/* x=1; y=1 (REL) || r1=y (ACQ); z=1 (REL) || r2=z (ACQ); r3=x
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); store(1, Z, 1, REL) }
proctype p2() { load(2, Z, ACQ, r2); load(2, X, RLX, r3) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 1 && r3 == 0)
#endif

#ifdef TWO_TWO_W
/* x=1 (REL); y=2 (REL) || y=1 (REL); x=2 (REL)
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, REL); store(0, Y, 2, REL) }
proctype p1() { store(1, Y, 1, REL); store(1, X, 2, REL) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(X) == 1 && final(Y) == 1)
#endif

#ifdef S
/* x=2; y=1 (REL) || r1=y (ACQ); x=1
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 2, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); store(1, X, 1, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && final(X) == 2)
#endif

#ifdef R
/* x=1; y=1 (REL) || y=2 (REL); r1=x (ACQ)
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { store(1, Y, 2, REL); load(1, X, ACQ, r1) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(Y) == 2 && r1 == 0)
#endif

#ifdef CORR
/* x=1; x=2 || r1=x; r2=x
 * Each read-read, read-write, write-read and write-write coherence test holds relaxed, so in
 * RA too.
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, X, 2, RLX) }
proctype p1() { load(1, X, RLX, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r2 < r1)
#endif

#ifdef CORR_ACQ
/* x=1; y=1 (release); x=2 || r1=x; r2=y (acquire); r3=x
 * An acquire never takes back what its thread has seen.
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, true); store(0, X, 2, RLX) }
proctype p1() { load(1, X, RLX, r1); load(1, Y, true, r2); load(1, X, RLX, r3) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 2 && r3 != 2)
#endif

#ifdef CORW
/* r1=x; x=2 || x=1
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { load(0, X, RLX, r1); store(0, X, 2, RLX) }
proctype p1() { store(1, X, 1, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && final(X) == 1)
#endif

#ifdef COWR
/* x=1; r1=x || x=2
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); load(0, X, RLX, r1) }
proctype p1() { store(1, X, 2, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 || (r1 == 2 && final(X) == 1))
#endif

#ifdef COWW
/* x=1; x=2
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, X, 2, RLX) }
#define THREADS run p0()
#define OUTCOME (final(X) == 1)
#endif

#ifdef ADD_ADD
/* r1=fetch_add(x,1) || r2=fetch_add(x,1)
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { fetch_add(0, X, 1, r1, RLX, RLX) }
proctype p1() { fetch_add(1, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == r2 || final(X) != 2)
#endif

#ifdef ADD_STORE
/* r1=fetch_add(x,1) || x=5
 * The store cannot fall between the read-modify-write's read and its write.
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { fetch_add(0, X, 1, r1, RLX, RLX) }
proctype p1() { store(1, X, 5, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 0 && final(X) == 1)
#endif

#ifdef OR_OR
/* fetch_or(x,1) || fetch_or(x,2)
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { fetch_or(0, X, 1, r1, RLX, RLX) }
proctype p1() { fetch_or(1, X, 2, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (final(X) != 3)
#endif

#ifdef RMW_OLDER
/* x=2; y=1 (REL) || r1=y (ACQ); r2=fetch_add(x,1)
 * Relaxed, the read-modify-write reads the initial zero and the store comes after it in the
 * order, although it ran first.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 2, RLX); store(0, Y, 1, REL) }
proctype p1() { load(1, Y, ACQ, r1); fetch_add(1, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef RSEQ
/* x=1; y=1 (REL) || r3=fetch_add(y,1) || r1=y (ACQ); r2=x
 * The read-modify-write of a third thread continues the release sequence.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { fetch_add(1, Y, 1, r3, RLX, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0)
#endif

#ifdef RSEQ_OWN_STORE
/* x=1; y=1 (REL); y=2 || r1=y (ACQ); r2=x
 * A later relaxed store of the releasing thread ends its release sequence (C++20; C++11 and
 * RC11 as published say it continues it).
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL); store(0, Y, 2, RLX) }
proctype p1() { load(1, Y, ACQ, r1); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 2 && r2 == 0)
#endif

#ifdef RSEQ_OTHER_STORE
/* x=1; y=1 (REL) || y=2 || r1=y (ACQ); r2=x
 * Another thread's plain store after the release in the order ends its sequence.
 * Result: relaxed allowed, RA allowed, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { store(1, Y, 2, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0 && final(Y) == 2)
#endif

#ifdef MP_DATA_Y
/* y=1; z=1 (REL) || r1=z (ACQ); r2=y
 * MP with the data and the flag at the other locations, so that each is at every index.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, Y, 1, RLX); store(0, Z, 1, REL) }
proctype p1() { load(1, Z, ACQ, r1); load(1, Y, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef MP_DATA_Z
/* z=1; x=1 (REL) || r1=x (ACQ); r2=z
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, Z, 1, RLX); store(0, X, 1, REL) }
proctype p1() { load(1, X, ACQ, r1); load(1, Z, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef MP_RMW
/* x=1; r3=fetch_add(y,1) (REL) || r1=fetch_add(y,1) (ACQ); r2=x
 * MP with a release read-modify-write and an acquire one.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); fetch_add(0, Y, 1, r3, RLX, REL) }
proctype p1() { fetch_add(1, Y, 1, r1, ACQ, RLX); load(1, X, RLX, r2) }
#define THREADS run p0(); run p1()
#define OUTCOME (r1 == 1 && r2 == 0)
#endif

#ifdef MP_INSERT
/* x=1; y=1 (REL) || x=2 || r1=y (ACQ); r2=x
 * The store x=2 of a thread that has not seen x=1 is placed before it, after the release
 * passed x=1 on: what the acquire takes on must still be x=1.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { store(1, X, 2, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 2 && final(X) == 1)
#endif

#ifdef STORE_MIDDLE
/* x=1; z=1 (REL) || x=3; y=1 (REL) || r1=y (ACQ); r4=z (ACQ); x=2 || r2=x; r3=x
 * Relaxed, x=2 runs after both other stores and is placed between them: after x=1 and before
 * x=3, neither of which its thread has seen.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Z, 1, REL) }
proctype p1() { store(1, X, 3, RLX); store(1, Y, 1, REL) }
proctype p2() { load(2, Y, ACQ, r1); load(2, Z, ACQ, r4); store(2, X, 2, RLX) }
proctype p3() { load(3, X, RLX, r2); load(3, X, RLX, r3) }
#define THREADS run p0(); run p1(); run p2(); run p3()
#define OUTCOME (r1 == 1 && r4 == 1 && r2 == 1 && r3 == 2 && final(X) == 3)
#endif

#ifdef RMW_MIDDLE
/* x=1; z=1 (REL) || x=3; y=1 (REL) || r1=y (ACQ); r4=z (ACQ); r2=fetch_add(x,1)
 * Relaxed, the read-modify-write runs after both stores and reads x=1, neither the message its
 * thread has seen (the initial zero) nor the newest.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Z, 1, REL) }
proctype p1() { store(1, X, 3, RLX); store(1, Y, 1, REL) }
proctype p2() { load(2, Y, ACQ, r1); load(2, Z, ACQ, r4); fetch_add(2, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r4 == 1 && r2 == 1 && final(X) == 3)
#endif

#ifdef COWR_RMW
/* r1=fetch_add(x,1); r2=x
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { fetch_add(0, X, 1, r1, RLX, RLX); load(0, X, RLX, r2) }
#define THREADS run p0()
#define OUTCOME (r2 == 0)
#endif

#ifdef GLUE_MOVES
/* x=1 || r1=fetch_add(x,1) || x=5; r2=fetch_add(x,1)
 * x=5 may be placed before x=1 after the first read-modify-write read it: the two stay glued,
 * and the second cannot read x=1 too.
 * Result: relaxed forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX) }
proctype p1() { fetch_add(1, X, 1, r1, RLX, RLX) }
proctype p2() { store(2, X, 5, RLX); fetch_add(2, X, 1, r2, RLX, RLX) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 1 && r2 == 1)
#endif

#ifdef RSEQ_EXCHANGE
/* x=1; y=1 (REL) || r3=exchange(y,2) || r1=y (ACQ); r2=x
 * An exchange continues the release sequence as every read-modify-write does.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { exchange(1, Y, 2, r3, RLX, RLX) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0 && r3 == 1)
#endif

#ifdef RSEQ_RELEASE_RMW
/* x=1; y=1 (REL) || r3=fetch_add(y,1) (REL) || r1=y (ACQ); r2=x
 * A release read-modify-write continues the release sequence it reads from as well as
 * heading its own: the acquire takes on both.
 * Result: relaxed allowed, RA forbidden, SC forbidden */
proctype p0() { store(0, X, 1, RLX); store(0, Y, 1, REL) }
proctype p1() { fetch_add(1, Y, 1, r3, RLX, REL) }
proctype p2() { load(2, Y, ACQ, r1); load(2, X, RLX, r2) }
#define THREADS run p0(); run p1(); run p2()
#define OUTCOME (r1 == 2 && r2 == 0)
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
