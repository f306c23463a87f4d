/* Litmus tests that calibrate the release/acquire model of views.pml: each is a small program
 * and an outcome that the C11 and release/acquire literature agree is allowed or forbidden. The
 * assertion at the end says the outcome does not happen; Spin finds it violated exactly when
 * the model allows the outcome. run_models.sh holds the expected answer for each, under the
 * model and, where the two differ, under sequential consistency (SC).
 *
 * Choose one with -D:
 *  MP_RA         message passing, release store and acquire load: the stale read is forbidden
 *  MP_RLX        the same, relaxed: allowed
 *  SB            store buffering, release stores and acquire loads: both reading zero is allowed
 *                under release/acquire, forbidden under SC
 *  CORR          read-read coherence: two loads of one location never see its stores backwards
 *  LB            load buffering, release stores and acquire loads: both reading the other's
 *                later store is forbidden
 *  IRIW          independent reads of independent writes, acquire loads: two readers that see
 *                the two stores in opposite orders is allowed under release/acquire, forbidden
 *                under SC
 *  RSEQ          a relaxed read-modify-write by another thread continues a release sequence: an
 *                acquire load that reads it still sees what came before the release
 *  RSEQ_STORE    a plain relaxed store by another thread does not: the stale read is allowed
 */

#define NLOC 2
#define NMSG 3
#define NTHR 4
#define NWORD 1
#define X 0
#define Y 1

#include "views.pml"

byte r1, r2, r3, r4;

#if defined(MP_RA) || defined(MP_RLX)
#ifdef MP_RA
#define ORDERED true
#else
#define ORDERED false
#endif
proctype p0() { store(0, X, 1, false); store(0, Y, 1, ORDERED) }
proctype p1() { load(1, Y, ORDERED, r1); load(1, X, false, r2) }
#define RUN run p0(); run p1()
#define FORBIDDEN (r1 == 1 && r2 == 0)
#endif

#ifdef SB
proctype p0() { store(0, X, 1, true); load(0, Y, true, r1) }
proctype p1() { store(1, Y, 1, true); load(1, X, true, r2) }
#define RUN run p0(); run p1()
#define FORBIDDEN (r1 == 0 && r2 == 0)
#endif

#ifdef CORR
proctype p0() { store(0, X, 1, true); store(0, X, 2, true) }
proctype p1() { load(1, X, true, r1); load(1, X, true, r2) }
#define RUN run p0(); run p1()
#define FORBIDDEN (r2 < r1)
#endif

#ifdef LB
proctype p0() { load(0, X, true, r1); store(0, Y, 1, true) }
proctype p1() { load(1, Y, true, r2); store(1, X, 1, true) }
#define RUN run p0(); run p1()
#define FORBIDDEN (r1 == 1 && r2 == 1)
#endif

#ifdef IRIW
proctype p0() { store(0, X, 1, true) }
proctype p1() { store(1, Y, 1, true) }
proctype p2() { load(2, X, true, r1); load(2, Y, true, r2) }
proctype p3() { load(3, Y, true, r3); load(3, X, true, r4) }
#define RUN run p0(); run p1(); run p2(); run p3()
#define FORBIDDEN (r1 == 1 && r2 == 0 && r3 == 1 && r4 == 0)
#endif

#if defined(RSEQ) || defined(RSEQ_STORE)
/* X is the data, Y the flag. */
proctype p0() { store(0, X, 1, false); store(0, Y, 1, true) }
#ifdef RSEQ
proctype p1() { byte old; fetch_add(1, Y, 1, old, false, false) }
#else
proctype p1() { store(1, Y, 2, false) }
#endif
proctype p2() { load(2, Y, true, r1); load(2, X, false, r2) }
#define RUN run p0(); run p1(); run p2()
#define FORBIDDEN (r1 == 2 && r2 == 0)
#endif

init {
  atomic { RUN }
  (_nr_pr == 1);
  assert(!FORBIDDEN)
}
