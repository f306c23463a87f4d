#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the model check: the memory model calibrated on litmus tests before it is trusted, each
# Promela model verified clean, each seeded fault caught. A verifier that gives no verdict (it
# crashes, is stopped, prints no summary, or its search is cut short by a bound) fails the run.
# Usage: verify/run_models.sh [SPIN] [CC]
# MODEL_TIME_LIMIT: seconds one verifier may run (300); MODEL_MEMORY_LIMIT: its megabytes (1024).
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
time_limit=${MODEL_TIME_LIMIT:-300}
memory_limit=${MODEL_MEMORY_LIMIT:-1024}
models=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
started=$SECONDS

# run_verifier MODEL [DEFINE...]: translates, compiles and runs MODEL's verifier in a directory
# of its own, and prints its answer: "clean", "reached" (the litmus tests' outcome), "found
# WHAT" (any other violation: an assertion or an invalid end state), or "broken: WHY" when the
# run does not answer.
run_verifier() {
  local model=$1
  shift
  local dir
  dir=$work/$(basename "$model" .pml)$(printf -- '-%s' "$@")
  mkdir -p "$dir"
  cd "$dir"
  # A define that neither the model nor a file it includes tests would leave the model as it is,
  # and a fault said to be unseen would pass unseen because it was never there.
  local sources=("$models/$model") included define
  while read -r included; do
    sources+=("$models/$included")
  done < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$models/$model")
  for define in "$@"; do
    if ! grep -qw -e "${define%%=*}" "${sources[@]}"; then
      echo "broken: nothing in $model knows ${define%%=*}"
      return
    fi
  done
  if ! "$spin" -a "${@/#/-D}" "$models/$model" >spin.out 2>&1; then
    echo "broken: spin cannot translate it ($dir/spin.out)"
    return
  fi
  # Each verifier searches for a few seconds at most, and an optimising compiler takes longer
  # than that over Spin's output: compiling fast is what counts. Spin's generated verifier draws
  # warnings from newer compilers; they are not ours.
  if ! "$cc" -O0 -w -DSAFETY -DNOREDUCE -DMEMLIM="$memory_limit" -o pan pan.c \
    >cc.out 2>&1; then
    echo "broken: the verifier does not compile ($dir/cc.out)"
    return
  fi
  local status=0
  timeout -k 5 "$time_limit" ./pan -m100000 -w22 >pan.out 2>&1 || status=$?
  if ((status == 124)); then
    echo "broken: stopped after $time_limit s"
  elif ((status == 128 + 9)); then
    echo "broken: the verifier was killed"
  elif ((status > 128)); then
    echo "broken: the verifier crashed (signal $((status - 128)))"
  elif grep -q -e 'reached -DMEMLIM bound' -e 'out of memory' pan.out; then
    echo "broken: the search hit the memory bound"
  elif grep -q 'max search depth too small' pan.out; then
    echo "broken: the search hit the depth bound"
  elif ((status != 0)); then
    echo "broken: the verifier exited with status $status"
  elif ! grep -Eq '^State-vector [0-9]+ byte, depth reached [0-9]+, errors: [0-9]+$' pan.out; then
    echo "broken: the verifier printed no verdict"
  elif grep -Eq ', errors: 0$' pan.out; then
    if grep -q 'Search not completed' pan.out; then
      echo "broken: the search was not completed"
    else
      echo clean
    fi
  else
    local finding
    finding=$(sed -n 's/^pan:1: \(.*\) (at depth [0-9]*)$/\1/p' pan.out)
    if [[ -z $finding ]]; then
      echo "broken: errors counted, but none named"
    elif [[ $finding == *model_sized_too_small* ]]; then
      echo "broken: a location needs more messages than the model holds"
    elif [[ $finding == 'assertion violated  !(outcome_reached)' ]]; then
      echo reached
    else
      echo "found $finding"
    fi
  fi
}

# check WANT WHAT MODEL [DEFINE...]: prints "ok: WHAT" when Spin's answer is the one wanted, or
# a FAIL line. WANT is clean (or unseen: a fault this model cannot see, or never: a litmus
# outcome never reached), caught (a violation found) or reached (the litmus outcome).
check() {
  local want=$1 what=$2
  shift 2
  local answer
  answer=$(run_verifier "$@")
  local ok=false
  case $want:$answer in
    clean:clean | unseen:clean | never:clean | reached:reached | caught:found\ *) ok=true ;;
  esac
  if $ok; then
    echo "ok: $what"
  else
    echo "FAIL: $what: wanted $want, got $answer"
  fi
}

# expect ...: check ..., as one of up to nproc jobs at a time; the answers are printed in order.
jobs_started=0
expect() {
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
  local answer=$work/answer.$jobs_started
  echo "FAIL: $2: no answer" >"$answer"
  jobs_started=$((jobs_started + 1))
  (check "$@" >"$answer.new" 2>&1 && mv "$answer.new" "$answer") &
}

# litmus ANSWER NAME [RA]: litmus test NAME of litmus.pml, in its release/acquire form with RA.
# ANSWER is C++20's for its outcome: allowed (then checked never reached under SC as well),
# forbidden, or rc11 (allowed by C++20, but load buffering, which RC11 and this model forbid).
litmus() {
  local answer=$1 name=$2 form=relaxed
  shift
  [[ ${2:-} == RA ]] && form=release/acquire
  case $answer in
    allowed)
      expect reached "litmus $name, $form: reached, as C++20 allows" litmus.pml "$@"
      expect never "litmus $name, $form, under SC: never reached" litmus.pml "$@" SC
      ;;
    forbidden)
      expect never "litmus $name, $form: never reached, as C++20 forbids" litmus.pml "$@"
      ;;
    rc11)
      expect never "litmus $name, $form: never reached (C++20 allows it, RC11 does not)" \
        litmus.pml "$@"
      ;;
  esac
}

# model_fault FAULT WANT NAME [RA]: the seeded fault FAULT of views.pml turns litmus test NAME's
# answer into WANT (reached or never).
model_fault() {
  local fault=$1 want=$2
  shift 2
  local outcome="the outcome reached"
  [[ $want == never ]] && outcome="the outcome never reached"
  expect "$want" "the model's fault $fault is caught by litmus $*: $outcome" \
    litmus.pml "$@" "$fault"
}

# The memory model, calibrated: each litmus outcome as C++20 has it.
litmus allowed MP
litmus forbidden MP RA
litmus allowed SB RA
litmus rc11 LB
litmus forbidden LB RA
litmus allowed IRIW RA
litmus allowed WRC
litmus forbidden WRC RA
litmus allowed ISA2
litmus forbidden ISA2 RA
litmus allowed TWO_TWO_W
litmus allowed TWO_TWO_W RA
litmus allowed S
litmus forbidden S RA
litmus allowed R RA
for name in CORR CORR_ACQ CORW COWR COWW ADD_ADD ADD_STORE OR_OR; do
  litmus forbidden "$name"
done
litmus allowed RMW_OLDER
litmus forbidden RMW_OLDER RA
litmus allowed RSEQ
litmus forbidden RSEQ RA
litmus allowed RSEQ_OWN_STORE RA
litmus allowed RSEQ_OTHER_STORE RA

# ... and each seeded fault of the model caught by one of them.
model_fault LOAD_IGNORES_VIEW reached CORR
model_fault RELAXED_LOAD_KEEPS_VIEW reached CORR
model_fault ACQUIRE_LOWERS_VIEW reached CORR_ACQ
model_fault RELEASE_CARRIES_NOTHING reached MP RA
model_fault RELAXED_STORE_RELEASES never RSEQ_OWN_STORE RA
model_fault STORE_KEEPS_VIEW reached COWR
model_fault STORE_BEFORE_VIEW reached COWW
model_fault STORE_AT_END never TWO_TWO_W
model_fault STORE_AT_END never S
model_fault RMW_READS_STALE reached ADD_ADD
model_fault RMW_UNGLUED reached ADD_STORE
model_fault RMW_READS_LAST never RMW_OLDER
model_fault RMW_DROPS_CHAIN reached RSEQ RA

# The event in interleavings: every order of its steps, each access to shared memory one step.
expect clean "the event's handshake verifies" event_settings.pml
for fault in SKIP_WAKE NO_LOCK_WAKE MANUAL_RESET TAKE_BACK SWAPPED_INITIAL; do
  expect caught "the handshake catches $fault" event_settings.pml "$fault"
done
expect clean "two blocked waiters, two sets in a row" event_settings.pml TWO_SETS
for fault in ABSORB_SECOND TAKE_BACK SKIP_WAKE NO_LOCK_WAKE LAST_COME RELEASE_BEFORE_UNLINK; do
  expect caught "two sets in a row catch $fault" event_settings.pml TWO_SETS "$fault"
done
expect clean "a set, then zero-time waits" event_settings.pml SET_ZERO
for fault in TAKE_BACK ABSORB_SECOND SKIP_WAKE; do
  expect caught "a set, then zero-time waits, catch $fault" event_settings.pml SET_ZERO "$fault"
done
expect clean "a timed waiter racing its deadline" event_settings.pml TIMED_RACE
for fault in TIMEOUT_IGNORES_RELEASE TIMEOUT_STAYS_LISTED MANUAL_RESET ABSORB_SECOND TAKE_BACK \
  RELEASE_AFTER_UNLOCK RELEASE_BEFORE_UNLINK; do
  expect caught "the timed waiter's race catches $fault" event_settings.pml TIMED_RACE "$fault"
done
# A released waiter closes the event and creates another in its storage.
expect clean "a released waiter closes the event at once" event_settings.pml CLOSE
for fault in RELEASE_BEFORE_UNLOCK RELEASE_BEFORE_UNLINK RELEASE_AFTER_UNLOCK TIMEOUT_IGNORES_RELEASE \
  ABSORB_SECOND; do
  expect caught "the close catches $fault" event_settings.pml CLOSE "$fault"
done
expect unseen "... and the release store before the unlock only there" event_settings.pml TIMED_RACE \
  RELEASE_BEFORE_UNLOCK

# The event under release/acquire: each release orders the setter's store before the wait.
for setting in TWO_SETS SET_ZERO TIMED_RACE CLOSE; do
  expect clean "the event's $setting under release/acquire" event_settings.pml "$setting" VIEWS
done
for fault in RELAXED_SET RELAXED_WAIT RELAXED_UNLOCK RELAXED_LOCK; do
  expect caught "the timed waiter's race under release/acquire catches $fault" \
    event_settings.pml TIMED_RACE VIEWS "$fault"
  expect unseen "... which interleavings cannot see" event_settings.pml TIMED_RACE VIEWS \
    "$fault" SC
done

# unsync_demo, one model in both memory models.
expect clean "unsync_demo verifies under C++20's release/acquire" ra_unsync_demo.pml
expect clean "unsync_demo verifies in interleavings" ra_unsync_demo.pml SC
for fault in READ_UPWARD FILL_DOWNWARD; do
  expect caught "unsync_demo under release/acquire catches $fault" ra_unsync_demo.pml "$fault"
  expect caught "unsync_demo in interleavings catches $fault" ra_unsync_demo.pml "$fault" SC
done
for fault in RELAXED_STORE RELAXED_LOAD; do
  expect caught "unsync_demo under release/acquire catches $fault" ra_unsync_demo.pml "$fault"
  expect unseen "... which interleavings cannot see" ra_unsync_demo.pml "$fault" SC
done

# event_demo under release/acquire, and the faults only this model can see.
expect clean "event_demo verifies under release/acquire" event_demo.pml
for fault in RELAXED_SET RELAXED_WAIT RELAXED_UNLOCK RELAXED_LOCK; do
  expect caught "event_demo under release/acquire catches $fault" event_demo.pml "$fault"
  expect unseen "... which interleavings cannot see" event_demo.pml "$fault" SC
done
# One event's set or wait relaxed alone. The print event's carry the fill to the printer; the
# fill event's only keep the printer's loads from reading the next fill, which is load
# buffering: no model that forbids it, as RC11 does, can see those two (the arm64 instruction
# check does).
expect caught "event_demo catches the print event's set relaxed alone" event_demo.pml \
  WEAK_SET=PRINT_EVENT
expect caught "event_demo catches the print event's wait relaxed alone" event_demo.pml \
  WEAK_WAIT=PRINT_EVENT
expect unseen "the fill event's set relaxed alone is load buffering, unseen" event_demo.pml \
  WEAK_SET=FILL_EVENT
expect unseen "the fill event's wait relaxed alone is load buffering, unseen" event_demo.pml \
  WEAK_WAIT=FILL_EVENT

wait
status=0
failed=0
for ((job = 0; job < jobs_started; ++job)); do
  cat "$work/answer.$job"
  grep -q '^ok: ' "$work/answer.$job" || { status=1; failed=$((failed + 1)); }
done
echo "$jobs_started checks, $failed failed, in $((SECONDS - started)) s on $(nproc) processors"
if ((status == 0)); then
  rm -rf "$work"
else
  echo "the verifiers' output is kept in $work"
fi
exit "$status"
