#!/usr/bin/env bash
# Verifies each Promela model with Spin, then each of its seeded faults, which must be caught.
# Usage: verify/run_models.sh [SPIN] [CC]
set -euo pipefail
spin=${1:-spin}
cc=${2:-cc}
models=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# verify MODEL [DEFINE]: prints Spin's count of errors for the model, with the fault if named.
verify() {
  local model=$1 define=${2:-}
  local dir=$work/$(basename "$model" .pml)${define:+-$define}
  mkdir -p "$dir"
  (
    cd "$dir"
    "$spin" -a ${define:+-D$define} "$models/$model" >spin.out 2>&1 ||
      { cat spin.out >&2; exit 1; }
    "$cc" -O2 -DSAFETY -DNOREDUCE -o pan pan.c 2>cc.out || { cat cc.out >&2; exit 1; }
    ./pan -m100000 >pan.out 2>&1 || true
    if grep -q 'max search depth too small' pan.out; then
      echo "search cut short" >&2
      exit 1
    fi
    sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' pan.out
  )
}

status=0
# check MODEL FAULT...: the model verifies clean, and every seeded fault is caught.
check() {
  local model=$1
  shift
  local errors
  errors=$(verify "$model") || { status=1; return; }
  if [[ $errors == 0 ]]; then
    echo "ok: $model verifies with no error"
  else
    echo "FAIL: $model: $errors error(s); see its trail with spin -t" >&2
    status=1
  fi
  for fault in "$@"; do
    errors=$(verify "$model" "$fault") || { status=1; continue; }
    if [[ -n $errors && $errors != 0 ]]; then
      echo "ok: $model with $fault: the fault is caught"
    else
      echo "FAIL: $model with $fault: the seeded fault went unnoticed" >&2
      status=1
    fi
  done
}

check auto_reset_event.pml SKIP_WAKE UNCOUNTED_WAITER MANUAL_RESET SWAPPED_INITIAL
check unsync_snapshot.pml READ_UPWARD FILL_DOWNWARD
exit "$status"
