#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the model check failing closed: run_models.sh, given fake compilers whose verifiers
# answer nothing that can be trusted, must print a FAIL line naming why for every check, and
# fail. Usage: verify/fail_closed.sh [SPIN]
set -euo pipefail
spin=${1:-spin}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# fake KIND WHAT REASON: a compiler whose verifier is $scratch/pan-KIND, which WHAT, and the words
# each FAIL line must carry (with a leading '+': at least one FAIL line).
kinds=()
whats=()
reasons=()
fake() {
  kinds+=("$1")
  whats+=("$2")
  reasons+=("$3")
  cat >"$scratch/cc-$1" <<EOF
#!/usr/bin/env bash
while ((\$# > 1)) && [[ \$1 != -o ]]; do shift; done
cp "$scratch/pan-$1" "\$2"
EOF
  chmod +x "$scratch/cc-$1" "$scratch/pan-$1"
}

summary() {  # the closing line of a real verifier's report
  printf 'State-vector 208 byte, depth reached 2032, errors: %s\n' "$1"
}

printf '#!/bin/sh\nexit 0\n' >"$scratch/pan-silent"
fake silent "exits at once without a word" "printed no verdict"

printf '#!/bin/sh\nkill -SEGV $$\n' >"$scratch/pan-crash"
fake crash "crashes" "crashed (signal 11)"

printf '#!/bin/sh\nkill -KILL $$\n' >"$scratch/pan-killed"
fake killed "is killed" "was killed"

cat >"$scratch/pan-memory" <<EOF
#!/bin/sh
echo 'pan: reached -DMEMLIM bound'
echo '	1.07374e+09 bytes used'
echo 'Warning: Search not completed'
echo '$(summary 0)'
EOF
fake memory "stops at the memory bound" "hit the memory bound"

cat >"$scratch/pan-depth" <<EOF
#!/bin/sh
echo 'error: max search depth too small'
echo '$(summary 0)'
EOF
fake depth "stops at the depth bound" "hit the depth bound"

cat >"$scratch/pan-incomplete" <<EOF
#!/bin/sh
echo 'Warning: Search not completed'
echo '$(summary 0)'
EOF
fake incomplete "does not complete its search" "search was not completed"

cat >"$scratch/pan-unnamed" <<EOF
#!/bin/sh
echo '$(summary 1)'
EOF
fake unnamed "counts an error it does not name" "errors counted, but none named"

cat >"$scratch/pan-undersized" <<EOF
#!/bin/sh
echo 'pan:1: assertion violated  !(model_sized_too_small) (at depth 12)'
echo 'Warning: Search not completed'
echo '$(summary 1)'
EOF
fake undersized "finds the model sized too small" "needs more messages than the model holds"

# Only one verifier hangs, so that the run stays short; the others answer nothing.
cat >"$scratch/pan-hang" <<'EOF'
#!/bin/sh
case $PWD in */litmus-MP) exec sleep 60 ;; esac
exit 0
EOF
fake hang "hangs" "+stopped after 1 s"

status=0
for index in "${!kinds[@]}"; do
  kind=${kinds[$index]}
  what=${whats[$index]}
  reason=${reasons[$index]}
  log=$scratch/$kind.log
  run_status=0
  MODEL_TIME_LIMIT=1 TMPDIR=$scratch timeout 120 \
    bash "$here/run_models.sh" "$spin" "$scratch/cc-$kind" >"$log" 2>&1 || run_status=$?
  checks=$(grep -c -e '^ok: ' -e '^FAIL: ' "$log" || true)
  fails=$(grep -c '^FAIL: ' "$log" || true)
  if [[ $reason == +* ]]; then
    named=$(grep -c "^FAIL: .*${reason#+}" "$log" || true)
    ((named > 0)) && named=$fails
  else
    named=$(grep -c "^FAIL: .*$reason" "$log" || true)
  fi
  closing=$(grep -c "^$checks checks, $checks failed, in " "$log" || true)
  if ((run_status != 0 && run_status != 124 && checks > 0 && fails == checks && named == fails &&
    closing == 1)); then
    echo "ok: a verifier that $what: every one of $checks checks FAILs, the run fails"
  else
    echo "FAIL: a verifier that $what: run status $run_status, $fails of $checks checks FAIL," \
      "$named naming '${reason#+}'; its output:"
    sed 's/^/    /' "$log"
    status=1
  fi
done
exit "$status"
