#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A demo allocates nothing of its own once it runs: whatever it allocates while starting, a run
# of a hundred thousand lines makes exactly as many allocations as a run of a thousand.
# Usage: no_heap_after_start.sh DEMO ALLOCATION_LOG_LIBRARY   (native builds only)
source "$(dirname "$0")/lib.sh"
demo=$1
allocation_log=$2
name=$(basename "$demo")

# allocations_for LINES: how many allocations the demo made before its reader took LINES lines
# and closed the pipe.
allocations_for() {
  local statuses
  # The group's || keeps a failing pipeline from ending the script; its statuses are what counts.
  {
    bounded env LD_PRELOAD="$allocation_log" "$demo" 2>"$WORK_DIR/log" | head -n "$1" >/dev/null
    statuses=("${PIPESTATUS[@]}")
  } || true
  hung "${statuses[0]}" && fail "$name did not end within $LIMIT s after its reader closed"
  grep -c '^allocation$' "$WORK_DIR/log" || true
}

short_run=$(allocations_for 1000)
long_run=$(allocations_for 100000)
[[ $short_run == "$long_run" ]] ||
  fail "$name allocates while it runs: $short_run allocations over 1000 lines, $long_run over 100000"
echo "ok: $name makes $short_run allocations while starting and none while it runs"
