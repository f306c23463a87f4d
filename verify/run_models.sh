#!/usr/bin/env bash
# Runs the model check: each Promela model verified clean, each seeded fault caught, and the
# release/acquire model calibrated on litmus tests before it is trusted.
# Usage: verify/run_models.sh [SPIN] [CC]
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
models=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# errors MODEL [DEFINE...]: prints the number of errors Spin finds in MODEL with the DEFINEs.
errors() {
  local model=$1
  shift
  local dir
  dir=$work/$(basename "$model" .pml)$(printf -- '-%s' "$@")
  mkdir -p "$dir"
  (
    cd "$dir"
    "$spin" -a "${@/#/-D}" "$models/$model" >spin.out 2>&1 || { cat spin.out >&2; exit 1; }
    # Spin's generated verifier draws warnings from newer compilers; they are not ours.
    "$cc" -O2 -w -DSAFETY -DNOREDUCE -o pan pan.c 2>cc.out || { cat cc.out >&2; exit 1; }
    ./pan -m1000000 >pan.out 2>&1 || true
    if grep -q 'max search depth too small' pan.out; then
      echo "$model $*: search cut short" >&2
      exit 1
    fi
    sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' pan.out
  )
}

# check clean|caught|unseen WHAT MODEL [DEFINE...]: prints "ok: WHAT" when Spin's answer is the
# one wanted, or a FAIL line.
check() {
  local want=$1 what=$2
  shift 2
  local found
  found=$(errors "$@") || { echo "FAIL: $what: the model did not run"; return; }
  local got=clean
  [[ -n $found && $found != 0 ]] && got=caught
  [[ $want == unseen ]] && [[ $got == clean ]] && got=unseen
  if [[ $got == "$want" ]]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: Spin found ${found:-nothing} error(s) (spin -t on the trail shows them)"
  fi
}

# expect ...: check ..., as one of up to nproc jobs at a time; the answers are printed in order.
jobs_started=0
expect() {
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
  local answer=$work/answer.$jobs_started
  jobs_started=$((jobs_started + 1))
  check "$@" >"$answer" 2>&1 &
}

# Interleavings: every order of the atomic steps, each store seen at once.
expect clean "the event's handshake verifies" auto_reset_event.pml
for fault in SKIP_WAKE NO_LOCK_WAKE MANUAL_RESET TAKE_BACK SWAPPED_INITIAL; do
  expect caught "the handshake catches $fault" auto_reset_event.pml "$fault"
done
expect clean "two blocked waiters, two sets in a row" auto_reset_event.pml TWO_SETS
for fault in ABSORB_SECOND TAKE_BACK SKIP_WAKE NO_LOCK_WAKE; do
  expect caught "two sets in a row catch $fault" auto_reset_event.pml TWO_SETS "$fault"
done
expect clean "a set, then zero-time waits" auto_reset_event.pml SET_ZERO
for fault in TAKE_BACK ABSORB_SECOND SKIP_WAKE; do
  expect caught "a set, then zero-time waits, catch $fault" auto_reset_event.pml SET_ZERO "$fault"
done
expect clean "a timed waiter racing its deadline" auto_reset_event.pml TIMED_RACE
for fault in TIMEOUT_IGNORES_RELEASE TIMEOUT_STAYS_LISTED MANUAL_RESET ABSORB_SECOND TAKE_BACK; do
  expect caught "the timed waiter's race catches $fault" auto_reset_event.pml TIMED_RACE "$fault"
done
expect clean "unsync_demo's snapshot verifies" unsync_snapshot.pml
for fault in READ_UPWARD FILL_DOWNWARD; do
  expect caught "unsync_demo's snapshot catches $fault" unsync_snapshot.pml "$fault"
done

# The release/acquire model, calibrated: each litmus outcome as the literature has it.
for litmus in MP_RA CORR LB RSEQ; do
  expect clean "litmus $litmus: forbidden under release/acquire" ra_litmus.pml "$litmus"
done
for litmus in MP_RLX SB IRIW RSEQ_STORE; do
  expect caught "litmus $litmus: allowed under release/acquire" ra_litmus.pml "$litmus"
done
for litmus in MP_RLX SB IRIW; do
  expect clean "litmus $litmus: forbidden under sequential consistency" ra_litmus.pml "$litmus" SC
done

# Both programs under release/acquire, and the faults only this model can see.
expect clean "unsync_demo verifies under release/acquire" ra_unsync_demo.pml
expect clean "event_demo verifies under release/acquire" ra_event_demo.pml
for fault in RELAXED_STORE RELAXED_LOAD; do
  expect caught "unsync_demo under release/acquire catches $fault" ra_unsync_demo.pml "$fault"
  expect unseen "... which interleavings cannot see" ra_unsync_demo.pml "$fault" SC
done
for fault in RELAXED_SET RELAXED_WAIT RELAXED_UNLOCK RELAXED_LOCK; do
  expect caught "event_demo under release/acquire catches $fault" ra_event_demo.pml "$fault"
  expect unseen "... which interleavings cannot see" ra_event_demo.pml "$fault" SC
done
for setting in TWO_SETS SET_ZERO TIMED_RACE; do
  expect clean "the event's $setting under release/acquire" auto_reset_event.pml "$setting" VIEWS
done
for fault in RELAXED_SET RELAXED_WAIT RELAXED_UNLOCK RELAXED_LOCK; do
  expect caught "the timed waiter's race under release/acquire catches $fault" \
    auto_reset_event.pml TIMED_RACE VIEWS "$fault"
  expect unseen "... which interleavings cannot see" auto_reset_event.pml TIMED_RACE VIEWS "$fault" SC
done
wait
for ((job = 0; job < jobs_started; ++job)); do
  cat "$work/answer.$job"
  grep -q '^ok: ' "$work/answer.$job" || status=1
done
exit "$status"
