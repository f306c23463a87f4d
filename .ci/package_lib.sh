# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the package checks: runs the README's two pipelines with the programs of an unpacked
# package, each step bounded, and fails unless each checker gives its verdict of success.
set -euo pipefail
# Every script's scratch space, gone when it ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Seconds a pipeline may take: far more than 100000 lines need, even under Wine on a loaded
# machine.
readonly PIPELINE_LIMIT=180

# run_pipelines BIN_DIR SUFFIX CLOSED_STATUS [RUNNER...]: BIN_DIR/unsync_demo$SUFFIX into
# snapshot_check --expect torn, event_demo$SUFFIX into --expect sequence, 100000 lines each,
# started through RUNNER (Wine, say) if given. Each demo must end with CLOSED_STATUS once the
# checker has closed the pipe (141, SIGPIPE, on Linux; 1 on Windows, which has no SIGPIPE).
run_pipelines() {
  local bin_dir=$1 suffix=$2 closed_status=$3
  shift 3
  local runner=("$@") report=$scratch/report errors=$scratch/errors statuses
  for pair in unsync_demo:torn event_demo:sequence; do
    local demo=${pair%%:*} expect=${pair#*:}
    set +e
    timeout --kill-after=5 "$PIPELINE_LIMIT" "${runner[@]}" "$bin_dir/$demo$suffix" 2>"$errors" |
      timeout --kill-after=5 "$PIPELINE_LIMIT" "${runner[@]}" "$bin_dir/snapshot_check$suffix" \
        --expect "$expect" --lines 100000 >"$report"
    statuses=("${PIPESTATUS[@]}")
    set -e
    tr -d '\r' <"$report" >"$report.text"
    mv "$report.text" "$report"
    # The whole report when something is wrong, else its first line and its verdict.
    if ((statuses[1] == 0)) && grep -q '^verdict *ok' "$report"; then
      grep -e '^lines ' -e '^verdict ' "$report" | sed "s/^/  $demo: /"
    else
      sed "s/^/  $demo: /" "$report"
    fi
    ((statuses[1] == 0)) ||
      fail "$demo | snapshot_check --expect $expect --lines 100000: the checker's status ${statuses[1]}"
    grep -q '^verdict *ok' "$report" || fail "$demo: the checker gave no verdict of ok"
    grep -q '^lines *100000 ' "$report" || fail "$demo: the checker read not 100000 lines"
    ((statuses[0] == closed_status)) ||
      fail "$demo ended with status ${statuses[0]}, not $closed_status, once its reader had" \
        "closed; it said: $(head -c 2000 "$errors")"
    echo "ok: $demo | snapshot_check --expect $expect --lines 100000"
  done
}
