#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the model check: the memory model calibrated on litmus tests before it is trusted, each
# Promela model verified clean, each seeded fault caught. An answer counts only from one whole
# report of the model asked for; anything else (a crash, a stop, a partial or second report, a
# search cut short by a bound, a clean answer the paired canary run cannot confirm, a define that
# changes nothing) is a FAIL line and fails the run. verify/README.md explains each check.
# Usage: verify/run_models.sh [SPIN] [CC]
# MODEL_TIME_LIMIT: seconds one verifier may run (300); MODEL_MEMORY_LIMIT: its megabytes (1024);
# MODEL_JOBS: verifiers run side by side (the processors there are); MODEL_EXTRA_DEFINES: defines
# added to every check (fail_closed.sh shows with them that an unused define fails each check).
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
time_limit=${MODEL_TIME_LIMIT:-300}
memory_limit=${MODEL_MEMORY_LIMIT:-1024}
max_jobs=${MODEL_JOBS:-$(nproc)}
read -ra extra_defines <<<"${MODEL_EXTRA_DEFINES:-}"
depth_bound=100000
models=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
started=$SECONDS

# translation DIR MODEL [DEFINE...]: Spin's translation of MODEL with the defines, made in DIR,
# as one checksum of the files it wrote; nothing when Spin cannot translate it. Each checksum is
# kept for the rest of the run, so that checks sharing a set of defines translate it once.
mkdir "$work/translations"
translation() {
  local dir=$1 model=$2
  shift 2
  local kept
  kept=$work/translations/$(basename "$model")$(printf -- '-%s' "$@")
  mkdir -p "$dir"
  (cd "$dir" && "$spin" -a "${@/#/-D}" "$model" >spin.out 2>&1 && cat pan.[bchmpt] | cksum) \
    >"$dir/translation" || return
  cp "$dir/translation" "$kept.$BASHPID" && mv "$kept.$BASHPID" "$kept"
  cat "$dir/translation"
}

# kept_translation DIR MODEL [DEFINE...]: as translation, from what the run has kept if it can.
kept_translation() {
  local kept
  kept=$work/translations/$(basename "$2")$(printf -- '-%s' "${@:3}")
  if [[ -f $kept ]]; then
    cat "$kept"
  else
    translation "$@"
  fi
}

# answer_of REPORT: what the verifier's report says: "clean", "found WHAT" (the violation it
# names), or "broken: WHY" when it is not one whole report of a search that ran to its end.
answer_of() {
  local report=$1 line
  if grep -q -e 'reached -DMEMLIM bound' -e 'out of memory' "$report"; then
    echo "broken: the search hit the memory bound"
    return
  elif grep -q 'max search depth too small' "$report"; then
    echo "broken: the search hit the depth bound"
    return
  fi
  for line in '^State-vector [0-9]+ byte, depth reached [0-9]+, errors: [0-9]+$' \
    '^\(Spin Version ' '^Full statespace search for:$' '^ +[0-9]+ states, stored' \
    '^ +[0-9]+ states, matched$' '^ +[0-9]+ transitions \(= stored\+matched\)$' \
    '^ +[0-9]+ atomic steps$' '^hash conflicts: +[0-9]+ ' '^pan: elapsed time '; do
    case $(grep -Ec -e "$line" "$report"):$line in
      1:*) ;;
      0:^State-vector*)
        echo "broken: the verifier printed no verdict"
        return
        ;;
      0:*)
        echo "broken: the verifier's report is not whole (no line like '$line')"
        return
        ;;
      *)
        echo "broken: the verifier printed more than one report"
        return
        ;;
    esac
  done
  local depth errors
  depth=$(sed -En 's/^State-vector [0-9]+ byte, depth reached ([0-9]+), errors: [0-9]+$/\1/p' \
    "$report")
  errors=$(sed -En 's/^State-vector [0-9]+ byte, depth reached [0-9]+, errors: ([0-9]+)$/\1/p' \
    "$report")
  if ((depth + 1 >= depth_bound)); then
    echo "broken: the search hit the depth bound"
  elif ((errors == 0)); then
    if grep -q 'Search not completed' "$report"; then
      echo "broken: the search was not completed"
    else
      echo clean
    fi
  else
    local findings
    findings=$(grep -c '^pan:[0-9]*: .* (at depth [0-9]*)$' "$report" || true)
    if ((findings == 0)); then
      echo "broken: errors counted, but none named"
    elif ((findings > 1 || errors > 1)); then
      echo "broken: the verifier printed more than one report"
    else
      echo "found $(sed -n 's/^pan:1: \(.*\) (at depth [0-9]*)$/\1/p' "$report")"
    fi
  fi
}

# verify DIR: compiles and runs the verifier that Spin translated in DIR and prints its answer
# as answer_of does.
verify() {
  local dir=$1
  cd "$dir"
  # Each verifier searches for a few seconds at most, and an optimising compiler takes longer
  # than that over Spin's output: compiling fast is what counts. Spin's generated verifier draws
  # warnings from newer compilers; they are not ours.
  if ! "$cc" -O0 -w -DSAFETY -DNOREDUCE -DMEMLIM="$memory_limit" -o pan pan.c \
    >cc.out 2>&1; then
    echo "broken: the verifier does not compile ($dir/cc.out)"
    return
  fi
  local status=0
  timeout -k 5 "$time_limit" ./pan -m"$depth_bound" -w22 >pan.out 2>&1 || status=$?
  if ((status == 124)); then
    echo "broken: stopped after $time_limit s"
  elif ((status == 128 + 9)); then
    echo "broken: the verifier was killed"
  elif ((status > 128)); then
    echo "broken: the verifier crashed (signal $((status - 128)))"
  elif ((status != 0)); then
    echo "broken: the verifier exited with status $status"
  else
    answer_of pan.out
  fi
}

# run_verifier MODEL [DEFINE...]: MODEL's answer with the defines: "clean", "reached" (the
# litmus tests' outcome), "found WHAT" (any other violation: an assertion or an invalid end
# state), or "broken: WHY" when the run does not answer.
run_verifier() {
  local model=$1
  shift
  local defines=("$@" "${extra_defines[@]}")
  local dir
  dir=$work/$(basename "$model" .pml)$(printf -- '-%s' "${defines[@]}")
  # A define that does not change the translated model (one that nothing tests, or that only a
  # comment or dead code mentions) would leave the model as it is, and a fault said to be unseen
  # would pass unseen because it was never there.
  local with without define index
  if ! with=$(translation "$dir/run" "$models/$model" "${defines[@]}"); then
    echo "broken: spin cannot translate it ($dir/run/spin.out)"
    return
  fi
  for index in "${!defines[@]}"; do
    define=${defines[$index]}
    without=$(kept_translation "$dir/without-$index" "$models/$model" "${defines[@]:0:index}" \
      "${defines[@]:index+1}") || without=
    if [[ $without == "$with" ]]; then
      echo "broken: -D$define changes nothing in the translation of $model"
      return
    fi
  done
  local answer
  answer=$(verify "$dir/run")
  if [[ $answer == clean ]]; then
    # The paired canary run: the same model and defines with a never claim that fails at once
    # on a value drawn for this run. Only a verifier that translated this very model reports
    # that violation, so a clean answer is trusted only then.
    local nonce=$((RANDOM * 32768 + RANDOM + 1)) canary
    mkdir -p "$dir/canary"
    printf '#include "%s"\nnever { do :: assert(%d == 0) od }\n' "$models/$model" "$nonce" \
      >"$dir/canary/canary.pml"
    if translation "$dir/canary" "$dir/canary/canary.pml" "${defines[@]}" >/dev/null; then
      canary=$(verify "$dir/canary")
    else
      canary="broken: spin cannot translate it ($dir/canary/spin.out)"
    fi
    if [[ $canary != "found assertion violated ($nonce==0)" ]]; then
      echo "broken: the paired canary run did not confirm the verifier ran this model" \
        "(it answered: $canary)"
      return
    fi
  elif [[ $answer == found\ *model_sized_too_small* ]]; then
    answer="broken: a location needs more messages than the model holds"
  elif [[ $answer == 'found assertion violated  !(outcome_reached)' ]]; then
    answer=reached
  fi
  echo "$answer"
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

# expect ...: check ..., as one of up to MODEL_JOBS jobs at a time; the answers are printed in
# order.
jobs_started=0
expect() {
  while (($(jobs -rp | wc -l) >= max_jobs)); do
    wait -n || true
  done
  local answer=$work/answer.$jobs_started
  echo "FAIL: $2: no answer" >"$answer"
  jobs_started=$((jobs_started + 1))
  (check "$@" >"$answer.new" 2>&1 && mv "$answer.new" "$answer") &
}

# A line of the runner's own that fails the run: a test or a fault it cannot read.
broken() {
  local answer=$work/answer.$jobs_started
  jobs_started=$((jobs_started + 1))
  echo "FAIL: $1" >"$answer"
}

# model_checks MODEL: the checks of MODEL, one a line on standard input, "WANT [DEFINE...] |
# WHAT": run MODEL with the defines and want that answer.
model_checks() {
  local model=$1 answer_and_defines what words
  while IFS='|' read -r answer_and_defines what; do
    read -ra words <<<"$answer_and_defines"
    ((${#words[@]} > 0)) || continue
    what=${what#"${what%%[! ]*}"}
    expect "${words[0]}" "$what" "$model" "${words[@]:1}"
  done
}

# The memory model, calibrated: each litmus test's answers, read from its Result line in
# litmus.pml (relaxed, release/acquire with RA, sequential consistency with SC).
declare -A form_names=([relaxed]=relaxed [RA]=release/acquire [SC]="under SC")
declare -A form_defines=([relaxed]="" [RA]=RA [SC]=SC)
tests=0
while read -r name results; do
  tests=$((tests + 1))
  if [[ $results == - ]]; then
    broken "litmus $name has no Result line"
    continue
  fi
  IFS=, read -ra answers <<<"$results"
  for entry in "${answers[@]}"; do
    read -r form answer <<<"$entry"
    read -ra defines <<<"${form_defines[$form]-}"
    what="litmus $name, ${form_names[$form]-$form}"
    case ${form_defines[$form]+known}:$answer in
      known:allowed) expect reached "$what: reached, as C++20 allows" litmus.pml "$name" \
        "${defines[@]}" ;;
      known:forbidden) expect never "$what: never reached, as C++20 forbids" litmus.pml \
        "$name" "${defines[@]}" ;;
      known:rc11) expect never "$what: never reached (C++20 allows it, RC11 does not)" \
        litmus.pml "$name" "${defines[@]}" ;;
      *) broken "litmus $name: cannot read its answer '$entry'" ;;
    esac
  done
done < <(awk '
  /^#ifdef [A-Z][A-Z0-9_]*$/ { name = $2; result = "-" }
  name != "" && /^ \* Result: .* \*\/$/ {
    result = $0; sub(/^ \* Result: /, "", result); sub(/ \*\/$/, "", result)
  }
  name != "" && /^#define THREADS / { test = 1 }
  /^#endif/ { if (test) print name, result; name = ""; test = 0 }
' "$models/litmus.pml")
((tests > 0)) || broken "no litmus test read from litmus.pml"

# ... and each seeded fault of the model caught by the test that its line in views.pml names.
faults=0
caught_by='[A-Z][A-Z0-9_]*( RA)? (reached|never)'
while read -r fault catchers; do
  faults=$((faults + 1))
  IFS=, read -ra catchers <<<"$catchers"
  for catcher in "${catchers[@]}"; do
    read -ra words <<<"$catcher"
    want=${words[-1]}
    unset 'words[-1]'
    outcome="the outcome reached"
    [[ $want == never ]] && outcome="the outcome never reached"
    expect "$want" "the model's fault $fault is caught by litmus ${words[*]}: $outcome" \
      litmus.pml "${words[@]}" "$fault"
  done
done < <(sed -En "s/^ \\*  ([A-Z][A-Z0-9_]+) +($caught_by(, $caught_by)*): .*/\\1 \\2/p" \
  "$models/views.pml")
((faults > 0)) || broken "no seeded fault read from views.pml"
# Every define that views.pml tests, but SC, is a fault that the list names.
while read -r define; do
  [[ $define == SC ]] && continue
  grep -Eq "^ \*  $define +[A-Z]" "$models/views.pml" ||
    broken "views.pml tests $define, which its list of faults does not name"
done < <(sed -En 's/^#ifn?def ([A-Z][A-Z0-9_]*)$/\1/p; /^#(el)?if /s/.*/&/p' "$models/views.pml" |
  grep -Eo '^[A-Z][A-Z0-9_]*$|defined\([A-Z][A-Z0-9_]*\)' | tr -d '()' | sed 's/^defined//' |
  sort -u)

# unsync_demo, one model in both memory models.
model_checks unsync_demo.pml <<'EOF'
clean                       | unsync_demo verifies under C++20's release/acquire
clean SC                    | unsync_demo verifies in interleavings
caught READ_UPWARD          | unsync_demo under release/acquire catches READ_UPWARD
caught READ_UPWARD SC       | unsync_demo in interleavings catches READ_UPWARD
caught FILL_DOWNWARD        | unsync_demo under release/acquire catches FILL_DOWNWARD
caught FILL_DOWNWARD SC     | unsync_demo in interleavings catches FILL_DOWNWARD
caught RELAXED_STORE        | unsync_demo under release/acquire catches RELAXED_STORE
unseen RELAXED_STORE SC     | ... which interleavings cannot see
caught RELAXED_LOAD         | unsync_demo under release/acquire catches RELAXED_LOAD
unseen RELAXED_LOAD SC      | ... which interleavings cannot see
EOF

# ---- The event's models: each model's settings, defines and answers, one table a model. ----

# The event in interleavings: every order of its steps, each access to shared memory one step;
# CLOSE has the released waiter close the event and create another in its storage; with VIEWS
# the one-event scenarios run under release/acquire, each release ordering the setter's store
# before the wait.
model_checks event_scenarios.pml <<'EOF'
clean                                     | the event's handshake verifies
caught SKIP_WAKE                          | the handshake catches SKIP_WAKE
caught NO_LOCK_WAKE                       | the handshake catches NO_LOCK_WAKE
caught MANUAL_RESET                       | the handshake catches MANUAL_RESET
caught TAKE_BACK                          | the handshake catches TAKE_BACK
caught ABSORB_SECOND                      | the handshake catches ABSORB_SECOND
caught SWAPPED_INITIAL                    | the handshake catches SWAPPED_INITIAL
clean TWO_SETS                            | two blocked waiters, two sets in a row
caught TWO_SETS ABSORB_SECOND             | two sets in a row catch ABSORB_SECOND
caught TWO_SETS TAKE_BACK                 | two sets in a row catch TAKE_BACK
caught TWO_SETS SKIP_WAKE                 | two sets in a row catch SKIP_WAKE
caught TWO_SETS NO_LOCK_WAKE              | two sets in a row catch NO_LOCK_WAKE
caught TWO_SETS LAST_COME                 | two sets in a row catch LAST_COME
clean SET_ZERO                            | a set, then zero-time waits that never sleep
caught SET_ZERO TAKE_BACK                 | a set, then zero-time waits, catch TAKE_BACK
caught SET_ZERO SKIP_WAKE                 | a set, then zero-time waits, catch SKIP_WAKE
caught SET_ZERO ZERO_LOCKS                | a set, then zero-time waits, catch ZERO_LOCKS
clean TIMED_RACE                          | a timed waiter racing its deadline, never sleeping past it
caught TIMED_RACE TIMEOUT_IGNORES_RELEASE | the timed waiter's race catches TIMEOUT_IGNORES_RELEASE
caught TIMED_RACE MANUAL_RESET            | the timed waiter's race catches MANUAL_RESET
caught TIMED_RACE ABSORB_SECOND           | the timed waiter's race catches ABSORB_SECOND
caught TIMED_RACE TAKE_BACK               | the timed waiter's race catches TAKE_BACK
caught TIMED_RACE SET_STORES_RELEASE      | the timed waiter's race catches SET_STORES_RELEASE
caught TIMED_RACE ABANDON_BY_STORE        | the timed waiter's race catches ABANDON_BY_STORE
caught TIMED_RACE LOCK_WITHOUT_DEADLINE   | the timed waiter's race catches LOCK_WITHOUT_DEADLINE
caught TIMED_RACE RELEASE_BEFORE_UNLOCK   | the timed waiter's race catches RELEASE_BEFORE_UNLOCK
caught TIMED_RACE SKIP_WAKE               | the timed waiter's race catches SKIP_WAKE
caught TIMED_RACE NO_LOCK_WAKE            | the timed waiter's race catches NO_LOCK_WAKE
clean TIMED_RACE REFUSALS=1               | the timed waiter's race with a futex call refused reports it
caught TIMED_RACE REFUSALS=1 SWALLOW_UNLOCK_WAKE | ... and catches SWALLOW_UNLOCK_WAKE
clean TIMEOUT_CLOSE                       | a waiter that gave up closes the event, and the close frees its record
caught TIMEOUT_CLOSE KEEP_ABANDONED       | the close after a timeout catches KEEP_ABANDONED
clean CLOSE                               | a released waiter closes the event at once
reached CLOSE_REUSE VIEWS                 | the re-created event's next user may read the old value: the word's relaxed store ends the old life's release sequence
never CLOSE_REUSE VIEWS RECREATE_KEEPS_SEQUENCE | ... which a re-creation that continued it would hide
clean TWO_SETS VIEWS                      | the event's TWO_SETS under release/acquire
clean SET_ZERO VIEWS                      | the event's SET_ZERO under release/acquire
clean TIMED_RACE VIEWS                    | the event's TIMED_RACE under release/acquire
clean CLOSE VIEWS                         | the event's CLOSE under release/acquire
clean TIMEOUT_CLOSE VIEWS                 | the event's TIMEOUT_CLOSE under release/acquire
caught TIMED_RACE VIEWS RELAXED_SET       | the timed waiter's race under release/acquire catches RELAXED_SET
unseen TIMED_RACE VIEWS RELAXED_SET SC    | ... which interleavings cannot see
caught TIMED_RACE VIEWS RELAXED_WAIT      | the timed waiter's race under release/acquire catches RELAXED_WAIT
unseen TIMED_RACE VIEWS RELAXED_WAIT SC   | ... which interleavings cannot see
caught TIMED_RACE VIEWS RELAXED_SIGNAL    | the timed waiter's race under release/acquire catches RELAXED_SIGNAL
unseen TIMED_RACE VIEWS RELAXED_SIGNAL SC | ... which interleavings cannot see
caught TIMED_RACE VIEWS RELAXED_TAKE      | the timed waiter's race under release/acquire catches RELAXED_TAKE
unseen TIMED_RACE VIEWS RELAXED_TAKE SC   | ... which interleavings cannot see
unseen TIMED_RACE VIEWS RELAXED_UNLOCK    | the lock orders only the list, which the model keeps without views: RELAXED_UNLOCK unseen
unseen TIMED_RACE VIEWS RELAXED_LOCK      | ... and RELAXED_LOCK
EOF

# event_demo under release/acquire, and the faults only this model can see. One event's set or
# wait relaxed alone: the print event's carry the fill to the printer; the fill event's only
# keep the printer's loads from reading the next fill, which is load buffering: no model that
# forbids it, as RC11 does, can see those two (the arm64 instruction check does).
model_checks event_demo.pml <<'EOF'
clean                        | event_demo verifies under release/acquire
caught RELAXED_SET           | event_demo under release/acquire catches RELAXED_SET
unseen RELAXED_SET SC        | ... which interleavings cannot see
caught RELAXED_WAIT          | event_demo under release/acquire catches RELAXED_WAIT
unseen RELAXED_WAIT SC       | ... which interleavings cannot see
caught RELAXED_SIGNAL        | event_demo under release/acquire catches RELAXED_SIGNAL
unseen RELAXED_SIGNAL SC     | ... which interleavings cannot see
caught RELAXED_TAKE          | event_demo under release/acquire catches RELAXED_TAKE
unseen RELAXED_TAKE SC       | ... which interleavings cannot see
caught WEAK_SET=PRINT_EVENT  | event_demo catches the print event's set relaxed alone
caught WEAK_WAIT=PRINT_EVENT | event_demo catches the print event's wait relaxed alone
unseen WEAK_SET=FILL_EVENT   | the fill event's set relaxed alone is load buffering, unseen
unseen WEAK_WAIT=FILL_EVENT  | the fill event's wait relaxed alone is load buffering, unseen
EOF

# ---- end of the event's models ----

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
