/* SPDX-License-Identifier: MIT */
/* A litmus machine: runs any litmus test given as data on the memory model of memory_model.pml,
 * each operation of a thread one step, in program order, through the same inlines as the
 * models of the demos and the event (load, store, rmw on locations; take_on_word, give_to_word
 * and store_to_word on words, as event_model.pml uses them). One verifier runs a whole batch of
 * tests: init picks any of them, and each end state prints its outcome, so that one search
 * gives every test's whole outcome set. litmus_families.py writes the batches and compares each
 * outcome set with the one C++20's axioms allow.
 *
 * The includer defines NTESTS and NMSG; -DRUN_NONCE is a number drawn for the run, printed on
 * every outcome line so that only a verifier made from this very translation can answer. The
 * verifier is compiled with -DPRINTF, so that the outcome lines are printed during the search,
 * and with -include of the batch's C table: litmus_table[NTESTS][NSLOT * 6] (for each operation
 * slot: kind, location or word, value or operand, read-modify-write kind, acquire, release) and
 * litmus_lengths[NTESTS][NTHR].
 */

#ifndef RUN_NONCE
#define RUN_NONCE 0
#endif
#define NLOC 3
#define NTHR 4
#define NWORD 2
#define MAXOPS 3
#define NSLOT (NTHR * MAXOPS)

#include "memory_model.pml"

#define NO_OPERATION 0
#define LOAD 1
#define STORE 2
#define RMW 3
#define WORD_LOAD 4
#define WORD_STORE 5
#define WORD_RMW 6

short test;             /* the test this run of the machine runs */
byte op_kind[NSLOT];    /* operation slot t * MAXOPS + i: thread t's i-th operation */
byte op_target[NSLOT];
byte op_value[NSLOT];
byte op_rmw[NSLOT];
byte op_acquire[NSLOT];
byte op_release[NSLOT];
byte length[NTHR];
byte reg[NSLOT];        /* what each load and read-modify-write returned */

c_code {
  void litmus_load_test(void) {
    int slot;
    for (slot = 0; slot < NSLOT; slot++) {
      now.op_kind[slot] = litmus_table[now.test][slot * 6];
      now.op_target[slot] = litmus_table[now.test][slot * 6 + 1];
      now.op_value[slot] = litmus_table[now.test][slot * 6 + 2];
      now.op_rmw[slot] = litmus_table[now.test][slot * 6 + 3];
      now.op_acquire[slot] = litmus_table[now.test][slot * 6 + 4];
      now.op_release[slot] = litmus_table[now.test][slot * 6 + 5];
    }
    for (slot = 0; slot < NTHR; slot++) {
      now.length[slot] = litmus_lengths[now.test][slot];
    }
  }
}

#define SLOT (t * MAXOPS + pc)

proctype thread(byte t) {
  byte pc = 0;
  do
  :: pc < length[t] ->
     atomic {
       if
       :: op_kind[SLOT] == LOAD -> load(t, op_target[SLOT], op_acquire[SLOT], reg[SLOT])
       :: op_kind[SLOT] == STORE ->
          store(t, op_target[SLOT], op_value[SLOT], op_release[SLOT])
       :: op_kind[SLOT] == RMW ->
          rmw(t, op_target[SLOT], op_rmw[SLOT], op_value[SLOT], reg[SLOT], op_acquire[SLOT],
              op_release[SLOT])
       :: op_kind[SLOT] == WORD_LOAD ->
          reg[SLOT] = word[op_target[SLOT]];
          if
          :: op_acquire[SLOT] -> take_on_word(t, op_target[SLOT])
          :: else -> skip
          fi
       :: op_kind[SLOT] == WORD_STORE ->
          word[op_target[SLOT]] = op_value[SLOT];
          store_to_word(t, op_target[SLOT], op_release[SLOT])
       :: op_kind[SLOT] == WORD_RMW ->
          reg[SLOT] = word[op_target[SLOT]];
          if
          :: op_rmw[SLOT] == RMW_ADD -> word[op_target[SLOT]] = reg[SLOT] + op_value[SLOT]
          :: op_rmw[SLOT] == RMW_OR -> word[op_target[SLOT]] = reg[SLOT] | op_value[SLOT]
          :: op_rmw[SLOT] == RMW_EXCHANGE -> word[op_target[SLOT]] = op_value[SLOT]
          fi;
          if
          :: op_acquire[SLOT] -> take_on_word(t, op_target[SLOT])
          :: else -> skip
          fi;
          if
          :: op_release[SLOT] -> give_to_word(t, op_target[SLOT])
          :: else -> skip
          fi
       fi;
       pc++
     }
  :: else -> break
  od
}

#define FINAL(l) mvalue[MSG(l, latest[l])]

/* The test is picked bit by bit, so that the search stays as shallow for thousands of tests as
 * for one; a number past the last test runs nothing. */
#define PICK_BIT(b) if :: test = test | (1 << (b)) :: skip fi

init {
  atomic {
    PICK_BIT(0); PICK_BIT(1); PICK_BIT(2); PICK_BIT(3); PICK_BIT(4); PICK_BIT(5);
    PICK_BIT(6); PICK_BIT(7); PICK_BIT(8); PICK_BIT(9); PICK_BIT(10); PICK_BIT(11);
    if
    :: test < NTESTS ->
       c_code { litmus_load_test(); };
       if :: length[0] > 0 -> run thread(0) :: else -> skip fi;
       if :: length[1] > 0 -> run thread(1) :: else -> skip fi;
       if :: length[2] > 0 -> run thread(2) :: else -> skip fi;
       if :: length[3] > 0 -> run thread(3) :: else -> skip fi
    :: else -> test = NTESTS
    fi
  }
  (_nr_pr == 1);  /* every thread has ended */
  if
  :: test < NTESTS ->
     printf("outcome %d %d: %d %d %d %d %d %d %d %d %d %d %d %d: %d %d %d: %d %d\n", RUN_NONCE,
            test, reg[0], reg[1], reg[2], reg[3], reg[4], reg[5], reg[6], reg[7], reg[8], reg[9],
            reg[10], reg[11], FINAL(0), FINAL(1), FINAL(2), word[0], word[1])
  :: else -> skip
  fi
}
