#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the model check failing closed: run_models.sh, given a fake Spin or fake compilers whose
# verifiers answer nothing that can be trusted, or a define that changes nothing in the models,
# must print a FAIL line naming why for every check, and fail. Each fake runs against the
# runner's first check of each kind of answer (MODEL_SAMPLE=1: clean, unseen, caught, reached,
# never, a batch calibrated, a batch that departs under a fault), since every check of a kind
# takes its answer through the same code.
# Usage: verify/fail_closed.sh [SPIN] [CC]
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each case runs run_models.sh with its own Spin, compiler and extra defines, and names the
# words every FAIL line must carry (an extended regular expression; with a leading '+', at least
# one FAIL line must carry them).
kinds=()
whats=()
reasons=()
spins=()
ccs=()
defines=()
runners=()
add_case() {  # KIND WHAT REASON SPIN CC DEFINES RUNNER
  kinds+=("$1")
  whats+=("$2")
  reasons+=("$3")
  spins+=("$4")
  ccs+=("$5")
  defines+=("$6")
  runners+=("$7")
}

# fake KIND WHAT REASON: a compiler whose verifier is $scratch/pan-KIND, which WHAT.
fake() {
  cat >"$scratch/cc-$1" <<EOF
#!/usr/bin/env bash
while ((\$# > 1)) && [[ \$1 != -o ]]; do shift; done
cp "$scratch/pan-$1" "\$2"
EOF
  chmod +x "$scratch/cc-$1" "$scratch/pan-$1"
  add_case "$1" "a verifier that $2" "$3" "$spin" "$scratch/cc-$1" "" "$here/run_models.sh"
}

# summary ERRORS [DEPTH]: the closing line of a real verifier's report; report ERRORS [DEPTH]:
# the whole report.
summary() {
  printf 'State-vector 208 byte, depth reached %s, errors: %s\n' "${2:-2032}" "$1"
}
report() {
  cat <<EOF
(Spin Version 6.5.2 -- 6 December 2019)

Full statespace search for:
	never claim         	- (none specified)
	assertion violations	+
	cycle checks       	- (disabled by -DSAFETY)
	invalid end states	+

$(summary "$@")
     4711 states, stored
      815 states, matched
     5526 transitions (= stored+matched)
    10201 atomic steps
hash conflicts:         0 (resolved)

Stats on memory usage (in Megabytes):
    0.978	equivalent memory usage for states (stored*(State-vector + overhead))
    1.112	actual memory usage for states
   32.000	memory used for hash table (-w22)
    4.578	memory used for DFS stack (-m100000)
   37.598	total actual memory usage

pan: elapsed time 0.01 seconds
EOF
}
# verifier TEXT KIND: $scratch/pan-KIND, a verifier that prints TEXT
verifier() {
  printf '#!/bin/sh\ncat <<"REPORT"\n%s\nREPORT\n' "$1" >"$scratch/pan-$2"
}

printf '#!/bin/sh\nexit 0\n' >"$scratch/pan-silent"
fake silent "exits at once without a word" "printed no verdict"

printf '#!/bin/sh\nkill -SEGV $$\n' >"$scratch/pan-crash"
fake crash "crashes" "crashed \(signal 11\)"

printf '#!/bin/sh\nkill -KILL $$\n' >"$scratch/pan-killed"
fake killed "is killed" "was killed"

verifier "$(printf 'pan: reached -DMEMLIM bound\n\t1.07374e+09 bytes used\n%s\n%s' \
  'Warning: Search not completed' "$(report 0)")" memory
fake memory "stops at the memory bound" "hit the memory bound"

verifier "$(printf 'error: max search depth too small\n%s' "$(report 0)")" depth
fake depth "stops at the depth bound" "hit the depth bound"

verifier "$(report 0 99999)" depth-less-one
fake depth-less-one "reaches the depth bound less one and says nothing of it" \
  "hit the depth bound"

verifier "$(printf 'Warning: Search not completed\n%s' "$(report 0)")" incomplete
fake incomplete "does not complete its search" "search was not completed"

verifier "$(report 1)" unnamed
fake unnamed "counts an error it does not name" "errors counted, but none named"

# (It names the trail of the model it runs beside, as a real one would.)
cat >"$scratch/pan-undersized" <<EOF
#!/bin/sh
model=\$(ls check-*.pml)
echo 'pan:1: assertion violated  !(model_sized_too_small) (at depth 12)'
echo "pan: wrote \$model.trail"
cat <<"REPORT"
$(report 1)
REPORT
EOF
fake undersized "finds the model sized too small" "needs more messages than the model holds"

verifier "$(summary 0)" summary-only
fake summary-only "prints only the summary line" "report is not whole"

verifier "$(report 0)" always-clean
fake always-clean "reports no error for every model" "not of this run's model"

verifier "$(printf 'pan:1: assertion violated  !(outcome_reached) (at depth 12)\n%s\n%s' \
  "$(report 1)" "$(report 0)")" second-report
fake second-report "prints a named error and then a second, clean report" \
  "more than one report"

printf '#!/bin/sh\nexec sleep 60\n' >"$scratch/pan-hang"
fake hang "hangs" "stopped after 1 s"

# A Spin that translates another model, trivially clean, whatever it is asked for.
cat >"$scratch/spin-other" <<EOF
#!/usr/bin/env bash
echo 'active proctype other() { skip }' >other.pml
exec "$spin" -a other.pml
EOF
chmod +x "$scratch/spin-other"
add_case spin-other "a Spin that translates another, clean model" \
  "changes nothing in the translation|not of this run's model" "$scratch/spin-other" "$cc" "" \
  "$here/run_models.sh"

# A Spin that drops every define and writes them into a comment of pan.c.
cat >"$scratch/spin-no-defines" <<EOF
#!/usr/bin/env bash
arguments=() defines=()
for argument in "\$@"; do
  case \$argument in
    -D*) defines+=("\$argument") ;;
    *) arguments+=("\$argument") ;;
  esac
done
"$spin" "\${arguments[@]}" || exit
if [[ -f pan.c ]]; then echo "/* \${defines[*]} */" >>pan.c; fi
EOF
chmod +x "$scratch/spin-no-defines"
# Every check with a define must say that its define changes nothing (the checks without one
# fail on their number, which the Spin drops too).
add_case spin-no-defines "a Spin that drops every define into a comment of pan.c" \
  "+changes nothing in the translation" "$scratch/spin-no-defines" "$cc" "" \
  "$here/run_models.sh"

# Real verifiers of another run: one of the litmus test MP, which reaches its outcome, made
# here with a number of its own. A compiler that hands every check that verifier; a verifier
# that prints its report and leaves its trail beside whatever it is asked to check; and one
# that does so under the name of the model there, with a trail that stops short, which only
# Spin's replay of the trail against that model tells apart.
mkdir "$scratch/other"
printf '#include "%s"\nproctype RUN_PROCTYPE() { skip }\nint run_nonce = RUN_NONCE;\n' \
  "$here/litmus.pml" >"$scratch/other/check-12345.pml"
(cd "$scratch/other" && "$spin" -a -DMP -DRUN_NONCE=12345 -DRUN_PROCTYPE=run_12345 \
  check-12345.pml >/dev/null && "$cc" -O0 -w -DSAFETY -DNOREDUCE -o pan pan.c &&
  { ./pan -m100000 -w22 >pan.out || true; } && [[ -f check-12345.pml.trail ]]) || {
  echo "FAIL: cannot make the verifier of another run in $scratch/other"
  exit 1
}
cat >"$scratch/cc-first-pan" <<EOF
#!/usr/bin/env bash
while ((\$# > 1)) && [[ \$1 != -o ]]; do shift; done
cp "$scratch/other/pan" "\$2"
EOF
chmod +x "$scratch/cc-first-pan"
add_case first-pan "a compiler that hands every check one verifier it built before" \
  "not of this run's model|does not end in what" "$spin" "$scratch/cc-first-pan" "" \
  "$here/run_models.sh"
cat >"$scratch/pan-other-report" <<EOF
#!/bin/sh
cp "$scratch/other/check-12345.pml.trail" .
cat "$scratch/other/pan.out"
EOF
fake other-report "prints another model's report of a reached outcome" "not of this run's model"
cat >"$scratch/pan-forged-trail" <<EOF
#!/bin/sh
model=\$(ls check-*.pml)
head -n 1 "$scratch/other/check-12345.pml.trail" >"\$model.trail"
sed "s/check-12345\\.pml/\$model/" "$scratch/other/pan.out"
EOF
fake forged-trail "names this model's trail in another model's report, the trail cut short" \
  "does not end in what"

# The real verifier, run with a depth bound of 40 and without its line that says so.
cat >"$scratch/cc-shallow" <<EOF
#!/usr/bin/env bash
arguments=("\$@")
while ((\$# > 1)) && [[ \$1 != -o ]]; do shift; done
out=\$2
"$cc" "\${arguments[@]}" || exit
mv "\$out" "\$out.real"
cat >"\$out" <<'VERIFIER'
#!/usr/bin/env bash
arguments=()
for argument in "\$@"; do
  case \$argument in
    -m*) arguments+=(-m40) ;;
    *) arguments+=("\$argument") ;;
  esac
done
"\$0.real" "\${arguments[@]}" | grep -v 'max search depth too small'
exit "\${PIPESTATUS[0]}"
VERIFIER
chmod +x "\$out"
EOF
chmod +x "$scratch/cc-shallow"
add_case shallow "a verifier run with -m40 that hides its line about the depth bound" \
  "depth bound 40, not 100000" "$spin" "$scratch/cc-shallow" "" "$here/run_models.sh"

# Two defines that the models mention, but that change nothing: one only in a comment, one
# only in code that a define never set leaves out. Each is added to every check.
mkdir "$scratch/models"
cp "$here"/*.pml "$here"/*.py "$here/run_models.sh" "$scratch/models"
# (memory_model.pml gets the comment alone: the runner wants each define that it tests in its
# list of faults, and says so.)
for model in "$scratch"/models/*.pml; do
  echo '/* COMMENT_ONLY: a define this comment names */' >>"$model"
  [[ $model == */memory_model.pml ]] && continue
  cat >>"$model" <<'EOF'
#if defined(NEVER_DEFINED_HERE) && defined(DEAD_CODE_ONLY)
bit dead_code_only_;
#endif
EOF
done
add_case comment-define "a define named only in a comment" \
  "-DCOMMENT_ONLY changes nothing" "$spin" "$cc" COMMENT_ONLY "$scratch/models/run_models.sh"
add_case dead-code-define "a define named only in dead code" \
  "-DDEAD_CODE_ONLY changes nothing" "$spin" "$cc" DEAD_CODE_ONLY \
  "$scratch/models/run_models.sh"

status=0
for index in "${!kinds[@]}"; do
  kind=${kinds[$index]}
  what=${whats[$index]}
  reason=${reasons[$index]}
  log=$scratch/$kind.log
  run_status=0
  case_started=$SECONDS
  MODEL_TIME_LIMIT=1 MODEL_EXTRA_DEFINES=${defines[$index]} MODEL_SAMPLE=1 \
    MODEL_BATCHES=$scratch/batches-$(basename "$(dirname "${runners[$index]}")") \
    TMPDIR=$scratch timeout 600 \
    bash "${runners[$index]}" "${spins[$index]}" "${ccs[$index]}" >"$log" 2>&1 ||
    run_status=$?
  checks=$(grep -c -e '^ok: ' -e '^FAIL: ' "$log" || true)
  fails=$(grep -c '^FAIL: ' "$log" || true)
  if [[ $reason == +* ]]; then
    named=$(grep -Ec "^FAIL: .*(${reason#+})" "$log" || true)
    ((named > 0)) && named=$fails
  else
    named=$(grep -Ec "^FAIL: .*($reason)" "$log" || true)
  fi
  closing=$(grep -c "^$checks checks, $checks failed, in " "$log" || true)
  if ((run_status != 0 && run_status != 124 && checks > 0 && fails == checks && named == fails &&
    closing == 1)); then
    echo "ok: $what: every one of $checks checks FAILs, the run fails" \
      "($((SECONDS - case_started)) s)"
  else
    echo "FAIL: $what: run status $run_status, $fails of $checks checks FAIL," \
      "$named naming '${reason#+}'; its output:"
    sed 's/^/    /' "$log"
    status=1
  fi
done
exit "$status"
