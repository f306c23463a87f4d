#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the model check: the memory model calibrated on litmus tests before it is trusted, each
# Promela model verified clean, each seeded fault caught. An answer counts only from one whole
# report of the model asked for; anything else (a crash, a stop, a partial or second report, a
# search cut short by a bound, a clean answer the paired canary run cannot confirm, a define that
# changes nothing) is a FAIL line and fails the run. verify/README.md explains each check.
# Usage: verify/run_models.sh [SPIN] [CC] [quick | sweep]
# quick (the default): the memory model calibrated on batches of litmus tests (the hand-written
# ones of litmus.pml and a fixed, seeded selection of the generated families, every outcome set
# compared with the axioms), each of its seeded faults caught there, and every model's checks.
# sweep: the litmus tests of litmus.pml each verified as a model of its own, with the faults
# each of them catches, and a larger selection of the families.
# MODEL_TIME_LIMIT: seconds one verifier may run (300); MODEL_MEMORY_LIMIT: its megabytes (1024);
# MODEL_JOBS: verifiers run side by side (the processors there are); MODEL_EXTRA_DEFINES: defines
# added to every check (fail_closed.sh shows with them that an unused define fails each check);
# MODEL_SAMPLE=1: only the first check of each kind of answer (fail_closed.sh's fakes);
# MODEL_BATCHES: a folder for the batches of litmus tests, kept from one run to the next.
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
selection=${3:-quick}
case $selection in
  quick | sweep) ;;
  *)
    echo "run_models.sh: the selection is quick or sweep, not '$selection'" >&2
    exit 2
    ;;
esac
# litmus_families.py needs the standard library alone: -S spares it the site's start-up.
python=${PYTHON3:-python3}
sample=${MODEL_SAMPLE:-0}
time_limit=${MODEL_TIME_LIMIT:-300}
memory_limit=${MODEL_MEMORY_LIMIT:-1024}
max_jobs=${MODEL_JOBS:-$(nproc)}
read -ra extra_defines <<<"${MODEL_EXTRA_DEFINES:-}"
depth_bound=100000
python_time_limit=600  # litmus_families.py's, which the verifiers' limit does not bound
models=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
started=$SECONDS

# without_comments: C source on standard input, its comments left out (strings kept whole), so
# that what only a comment says counts for nothing.
without_comments() {
  perl -0777 -pe 's{
    (?: "(?:\\.|[^"\\\n])*" | '"'"'(?:\\.|[^'"'"'\\\n])*'"'"' | [^"'"'"'/]+ | /(?![*/]) )+
    | (/\*.*?\*/ | //[^\n]*)
  }{defined $1 ? " " : $&}gsex'
}

# translation DIR MODEL NONCE [DEFINE...]: Spin's translation, made in DIR, of MODEL as this
# run's check-NONCE.pml (with its number given to Spin as defines: RUN_NONCE, and RUN_PROCTYPE,
# a proctype run_NONCE that never runs) and the defines; printed as one checksum of the files
# Spin wrote, with the comments left out and the number read as 0, so that translations for two
# numbers compare; nothing when Spin cannot translate it. The translations for the number 0
# are kept for the rest of the run, so that checks sharing a set of defines translate it once.
mkdir "$work/translations"
translation() {
  local dir=$1 model=$2 nonce=$3
  shift 3
  mkdir -p "$dir"
  printf '#include "%s"\nproctype RUN_PROCTYPE() { skip }\nint run_nonce = RUN_NONCE;\n' \
    "$model" >"$dir/check-$nonce.pml"
  (cd "$dir" && "$spin" -a "${@/#/-D}" "-DRUN_NONCE=$nonce" "-DRUN_PROCTYPE=run_$nonce" \
    "check-$nonce.pml" >spin.out 2>&1 && cat pan.[bchmpt] | without_comments |
    sed "s/$nonce/0/g" | cksum) >"$dir/translation" || return
  cat "$dir/translation"
}

# kept_translation DIR MODEL [DEFINE...]: as translation for the number 0, from what the run has
# kept if it can.
kept_translation() {
  local dir=$1 model=$2 kept
  shift 2
  kept=$work/translations/$(basename "$model")$(printf -- '-%s' "$@")
  if [[ ! -f $kept ]]; then
    translation "$dir" "$model" 0 "$@" >"$kept.$BASHPID" || return
    mv "$kept.$BASHPID" "$kept"
  fi
  cat "$kept"
}

# answer_of REPORT NONCE: what the verifier's report says: "clean", "found WHAT" (the violation it
# names), or "broken: WHY" when it is not one whole report of a search of this run's model
# (check-NONCE.pml) that ran to its end within the depth bound it was given.
answer_of() {
  local report=$1 nonce=$2 line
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
    '^ +[0-9]+ atomic steps$' '^hash conflicts: +[0-9]+ ' \
    '^ +[0-9.]+[[:space:]]+memory used for DFS stack \(-m[0-9]+\)$' '^pan: elapsed time '; do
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
  local depth errors bound
  depth=$(sed -En 's/^State-vector [0-9]+ byte, depth reached ([0-9]+), errors: [0-9]+$/\1/p' \
    "$report")
  errors=$(sed -En 's/^State-vector [0-9]+ byte, depth reached [0-9]+, errors: ([0-9]+)$/\1/p' \
    "$report")
  # The depth bound is the one the report says the search had, and it must be the one asked for.
  bound=$(sed -En 's/^ +[0-9.]+[[:space:]]+memory used for DFS stack \(-m([0-9]+)\)$/\1/p' \
    "$report")
  if ((bound != depth_bound)); then
    echo "broken: the search ran with the depth bound $bound, not $depth_bound"
  elif ((depth + 1 >= bound)); then
    echo "broken: the search hit the depth bound"
  elif ((errors == 0)); then
    if grep -q 'Search not completed' "$report"; then
      echo "broken: the search was not completed"
    elif (($(grep -c "^unreached in proctype run_$nonce\$" "$report") != 1)); then
      echo "broken: the clean report is not of this run's model (no run_$nonce in it)"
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
    elif (($(grep -c "^pan: wrote check-$nonce\\.pml\\.trail\$" "$report") != 1)); then
      echo "broken: the finding is not of this run's model (no trail of check-$nonce.pml)"
    else
      echo "found $(sed -n 's/^pan:1: \(.*\) (at depth [0-9]*)$/\1/p' "$report")"
    fi
  fi
}

# replayed DIR NONCE FINDING [DEFINE...]: whether Spin's replay of the trail in DIR against this
# run's model (check-NONCE.pml with the defines) ends in the finding the verifier named.
replayed() {
  local dir=$1 nonce=$2 finding=$3
  shift 3
  local depth
  depth=$(sed -n 's/^pan:1: .* (at depth \([0-9]*\))$/\1/p' "$dir/pan.out")
  (cd "$dir" && timeout -k 5 "$time_limit" "$spin" -t "${@/#/-D}" "check-$nonce.pml" \
    >replay.out 2>&1) || return 1
  grep -qx "[[:space:]]*run_nonce = $nonce" "$dir/replay.out" || return 1
  case $finding in
    'assertion violated '*)
      # The verifier and Spin's replay space the expression differently, and Spin writes a
      # conditional expression (c -> a : b) as Promela has it.
      local expression=${finding#assertion violated }
      sed -n 's/^spin: text of failed assertion: assert(\(.*\))$/\1/p' "$dir/replay.out" |
        sed 's/->/?/g' | tr -d '[:space:]' | grep -qxF "${expression//[[:space:]]/}"
      ;;
    'invalid end state')
      grep -qx "spin: trail ends after $((depth + 1)) steps" "$dir/replay.out"
      ;;
    *) return 1 ;;
  esac
}

# verify DIR NONCE [CFLAG...]: compiles and runs the verifier that Spin translated in DIR from
# check-NONCE.pml and prints its answer as answer_of does.
verify() {
  local dir=$1 nonce=$2
  shift 2
  cd "$dir"
  # Each verifier searches for a few seconds at most, and an optimising compiler takes longer
  # than that over Spin's output: compiling fast is what counts. Spin's generated verifier draws
  # warnings from newer compilers; they are not ours.
  if ! "$cc" -O0 -w -DSAFETY -DNOREDUCE "$@" -DMEMLIM="$memory_limit" -o pan pan.c \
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
    answer_of pan.out "$nonce"
  fi
}

# run_folder MODEL [DEFINE...]: the folder of MODEL's run with the defines.
run_folder() {
  local model=$1
  shift
  echo "$work/$(basename "$model" .pml)$(printf -- '-%s' "$@" "${extra_defines[@]}")"
}

# run_verifier MODEL [DEFINE...]: MODEL's answer with the defines: "clean", "reached" (the
# litmus tests' outcome), "found WHAT" (any other violation: an assertion or an invalid end
# state), or "broken: WHY" when the run does not answer. MODEL is a file of verify/ or a path.
# The run's folder is run_folder's, its report pan.out and its number in the file nonce there.
run_verifier() {
  local model=$1
  shift
  [[ $model == /* ]] || model=$models/$model
  local defines=("$@" "${extra_defines[@]}")
  local dir
  dir=$(run_folder "$model" "$@")
  # The model is verified as check-NONCE.pml, with a number drawn for this check: the clean
  # report must name its never-run proctype run_NONCE, a finding must write its trail and
  # replay to the same finding against it, and a batch of litmus tests prints it on every
  # outcome line. So no answer of another model, of another define set or of another run
  # passes for this one. The number has ten digits, so that no other number of the
  # translation reads as it.
  local run_nonce run_dir=$dir/run
  run_nonce=$((1000000000 + RANDOM * 32768 + RANDOM))
  local run_defines=("${defines[@]}" "RUN_NONCE=$run_nonce" "RUN_PROCTYPE=run_$run_nonce")
  local with without define index
  if ! with=$(translation "$run_dir" "$model" "$run_nonce" "${defines[@]}"); then
    echo "broken: spin cannot translate it ($run_dir/spin.out)"
    return
  fi
  echo "$run_nonce" >"$run_dir/nonce"
  # A define that does not change the translated model (one that nothing tests, or that only a
  # comment or dead code mentions) would leave the model as it is, and a fault said to be unseen
  # would pass unseen because it was never there.
  for index in "${!defines[@]}"; do
    define=${defines[$index]}
    without=$(kept_translation "$dir/without-$index" "$model" "${defines[@]:0:index}" \
      "${defines[@]:index+1}") || without=
    if [[ $without == "$with" ]]; then
      echo "broken: -D$define changes nothing in the translation of $(basename "$model")"
      return
    fi
  done
  local cflags=()
  [[ $model == */litmus_batch-* ]] && cflags=(-DPRINTF -include "${model%.pml}.h")
  local answer
  answer=$(verify "$run_dir" "$run_nonce" "${cflags[@]}")
  if [[ $answer == found\ *model_sized_too_small* ]]; then
    echo "broken: a location needs more messages than the model holds"
    return
  elif [[ $answer == found\ * ]]; then
    if ! replayed "$run_dir" "$run_nonce" "${answer#found }" "${run_defines[@]}"; then
      answer="broken: Spin's replay of the trail against this model does not end in what"
      answer+=" the verifier found ($run_dir/replay.out)"
    fi
  fi
  if [[ $answer == 'found assertion violated  !(outcome_reached)' ]]; then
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

# check_batch WANT WHAT BATCH CATCHER [DEFINE...]: a batch of litmus tests (BATCH: litmus or the
# selection of the families, then C++20 or SC)
# verified clean, and its outcome sets read by litmus_families.py: WANT calibrated (each test's
# set the axioms') or departs (under the fault that the defines seed, CATCHER turns: a named
# test's answer, or GENERATED: some generated test's set differs).
check_batch() {
  local want=$1 what=$2 batch=$batches/litmus_batch-$3.pml catcher=$4
  shift 4
  local answer verdict
  if [[ ! -f $batch || ! -f $batch.json || ! -f ${batch%.pml}.h ]]; then
    echo "FAIL: $what: litmus_families.py wrote no batch $batch"
    return
  fi
  answer=$(run_verifier "$batch" "$@")
  if [[ $answer != clean ]]; then
    echo "FAIL: $what: wanted $want, got $answer"
    return
  fi
  local run_dir
  run_dir=$(run_folder "$batch" "$@")/run
  local compared=(compare "$batch.json" "$run_dir/pan.out" "$(cat "$run_dir/nonce")")
  [[ $want == departs ]] && compared+=("$1" "$catcher")
  verdict=$(timeout -k 5 "$python_time_limit" "$python" -S "$models/litmus_families.py" \
    "${compared[@]}" 2>&1) || verdict="broken: litmus_families.py failed: $verdict"
  if [[ $(wc -l <<<"$verdict") == 1 && $verdict == "$want: "* ]]; then
    echo "ok: $what ($verdict)"
  else
    echo "FAIL: $what: wanted $want, got $verdict"
  fi
}

# expect FUNCTION WANT ...: FUNCTION WANT ... (check or check_batch), as one of up to MODEL_JOBS
# jobs at a time; the answers are printed in order. With MODEL_SAMPLE=1, only the first check
# of each kind of answer runs.
jobs_started=0
declare -A kinds_run=()
expect() {
  if ((sample)); then
    [[ -n ${kinds_run[$1:$2]-} ]] && return
    kinds_run[$1:$2]=1
  fi
  while (($(jobs -rp | wc -l) >= max_jobs)); do
    wait -n || true
  done
  local answer=$work/answer.$jobs_started
  echo "FAIL: $3: no answer" >"$answer"
  jobs_started=$((jobs_started + 1))
  case $1 in
    check) (check "${@:2}" >"$answer.new" 2>&1 && mv "$answer.new" "$answer") & ;;
    check_batch) (check_batch "${@:2}" >"$answer.new" 2>&1 && mv "$answer.new" "$answer") & ;;
    *) echo "FAIL: $3: no check $1" >"$answer" ;;
  esac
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
    expect check "${words[0]}" "$what" "$model" "${words[@]:1}"
  done
}

# The memory model, calibrated on batches of litmus tests: litmus.pml's in each of their forms
# and the generated families, every outcome set the model reaches compared with the axioms'
# (C++20), or with every interleaving's (SC).
batches=${MODEL_BATCHES:-$work/batches}
mkdir -p "$batches"
made_batches=false
[[ -f $batches/complete ]] && made_batches=true
# The seeded faults, "FAULT CATCHER[, CATCHER]", as memory_model.pml lists them.
caught_by='([A-Z][A-Z0-9_]*( RA)? (reached|never)|GENERATED differs)'
mapfile -t fault_lines < <(sed -En \
  "s/^ \\*  ([A-Z][A-Z0-9_]+) +($caught_by(, $caught_by)*): .*/\\1 \\2/p" \
  "$models/memory_model.pml")
if ! $made_batches; then
  # The batches: of litmus.pml's tests and of the families, in both memory models, and for each
  # fault that a test of litmus.pml catches, of those tests alone.
  specs=()
  for tests in litmus "$selection"; do
    for form in C++20 SC; do
      specs+=("$tests" "$form" "$batches/litmus_batch-$tests-$form.pml"
        "$batches/litmus_batch-$tests-$form.pml.json")
    done
  done
  for line in "${fault_lines[@]}"; do
    read -r fault catchers <<<"$line"
    [[ $catchers == 'GENERATED differs' ]] && continue
    tests=$(sed -E 's/ (reached|never)(,|$)/\2/g; s/, /,/g' <<<"$catchers")
    specs+=("$tests" C++20 "$batches/litmus_batch-$fault-C++20.pml"
      "$batches/litmus_batch-$fault-C++20.pml.json")
  done
  if timeout -k 5 "$python_time_limit" "$python" -S "$models/litmus_families.py" batch \
    "${specs[@]}" >"$batches/batch.out" 2>&1; then
    touch "$batches/complete"
  else
    broken "litmus_families.py cannot write the batches: $(tail -3 "$batches/batch.out")"
  fi
fi
axioms="reach exactly the outcomes C++20's axioms allow, test by test"
interleavings="reach exactly every interleaving's outcomes, test by test"
expect check_batch calibrated "litmus.pml's tests on the memory model $axioms" litmus-C++20 -
expect check_batch calibrated "litmus.pml's tests on the memory model under SC $interleavings" \
  litmus-SC - SC
expect check_batch calibrated "the generated tests ($selection) on the memory model $axioms" \
  "$selection-C++20" -
expect check_batch calibrated \
  "the generated tests ($selection) on the memory model under SC $interleavings" \
  "$selection-SC" - SC

# ... and each seeded fault of the model caught by what its line in memory_model.pml names: a
# litmus test's answer turned, or a generated test's outcome set. In the sweep each litmus test
# is also verified as a model of its own.
faults=0
for line in "${fault_lines[@]}"; do
  read -r fault catchers <<<"$line"
  faults=$((faults + 1))
  if [[ $catchers == 'GENERATED differs' ]]; then
    expect check_batch departs \
      "the model's fault $fault is caught by the generated tests ($selection)" \
      "$selection-C++20" GENERATED "$fault"
    continue
  fi
  expect check_batch departs \
    "the model's fault $fault is caught by litmus $catchers, on the litmus machine" \
    "$fault-C++20" "$catchers" "$fault"
  IFS=, read -ra catchers <<<"$catchers"
  for catcher in "${catchers[@]}"; do
    catcher=${catcher# }
    read -ra words <<<"$catcher"
    want=${words[-1]}
    unset 'words[-1]'
    outcome="the outcome reached"
    [[ $want == never ]] && outcome="the outcome never reached"
    if [[ $selection == sweep ]] || ((sample)); then
      expect check "$want" "the model's fault $fault is caught by litmus ${words[*]}: $outcome" \
        litmus.pml "${words[@]}" "$fault"
    fi
  done
done
((faults > 0)) || broken "no seeded fault read from memory_model.pml"
# Every define that memory_model.pml tests, but SC, is a fault that the list names.
while read -r define; do
  [[ $define == SC ]] && continue
  grep -Eq "^ \*  $define +[A-Z]" "$models/memory_model.pml" ||
    broken "memory_model.pml tests $define, which its list of faults does not name"
done < <(sed -En 's/^#ifn?def ([A-Z][A-Z0-9_]*)$/\1/p; /^#(el)?if /s/.*/&/p' \
  "$models/memory_model.pml" |
  grep -Eo '^[A-Z][A-Z0-9_]*$|defined\([A-Z][A-Z0-9_]*\)' | tr -d '()' | sed 's/^defined//' |
  sort -u)

# In the sweep, each litmus test's answers, read from its Result line in litmus.pml (relaxed,
# release/acquire with RA, sequential consistency with SC), each verified as a model of its own.
declare -A form_names=([relaxed]=relaxed [RA]=release/acquire [SC]="under SC")
declare -A form_defines=([relaxed]="" [RA]=RA [SC]=SC)
tests=0
while read -r name results; do
  tests=$((tests + 1))
  [[ $selection == sweep ]] || ((sample)) || continue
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
      known:allowed) expect check reached "$what: reached, as C++20 allows" litmus.pml "$name" \
        "${defines[@]}" ;;
      known:forbidden) expect check never "$what: never reached, as C++20 forbids" litmus.pml \
        "$name" "${defines[@]}" ;;
      known:rc11) expect check never "$what: never reached (C++20 allows it, RC11 does not)" \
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
