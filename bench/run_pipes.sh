#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lines per second through a pipe: unsync_demo side by side with the three references that mean
# something, into `head -n N` and into a reader that costs next to nothing (`head -c`, which
# only moves bytes); event_demo; and snapshot_check against wc -l on one file and behind the
# demo in a pipe. Every command runs once per round, the rounds interleave them (so that a slow
# spell of a shared machine hits all of them alike), and each ratio is taken within a round,
# then given as the median and the range over the rounds.
#   block_writer       one constant 64 KiB block of equally long lines (48 bytes, the demo's
#                      average over 20 million lines), written over and over:
#                      the ceiling, what the reader and the pipe can take at all
#   unsync_demo_floor  the demo's own sources with one constant 48-byte line in place of the
#                      formatted one: the floor, the demo with formatting that costs nothing
#   printf_reference   the demo's own worker and loads, printed with printf
# Usage: bench/run_pipes.sh [BUILD_DIR]   (default build/release)
#   LINES_PER_RUN (20000000), ROUNDS (7); UNSYNC_DEMO, SNAPSHOT_CHECK: other builds to measure;
#   BASELINE_DEMO, BASELINE_CHECK: builds to measure them against in the same rounds (before and
#   after a change).
set -euo pipefail
build=${1:-build/release}
demo=${UNSYNC_DEMO:-$build/bin/unsync_demo}
checker=${SNAPSHOT_CHECK:-$build/bin/snapshot_check}
lines=${LINES_PER_RUN:-20000000}
rounds=${ROUNDS:-7}
bytes=$((lines * 48))  # the ceiling's lines are 48 bytes, as the demo's are on average
event_lines=$((lines / 100))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND: appends the wall time of one run of COMMAND to NAME's list.
measure() {
  local TIMEFORMAT=%R
  { time bash -c "$2" >/dev/null 2>&1; } 2>>"$work/$1"
}
# summary A B: median and range over the rounds of B's time / A's time (A's speed over B's).
summary() {
  paste "$work/$1" "$work/$2" | awk '{ print $2 / $1 }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
rate() {
  sort -g "$work/$2" | awk -v n="$1" '{ v[NR] = $1 } END { printf "%6.2f million lines/s", n / v[int((NR + 1) / 2)] / 1e6 }'
}

"$demo" | head -n "$lines" >"$work/stream.txt" || true
for ((round = 0; round < rounds; ++round)); do
  measure demo_head "$demo | head -n $lines"
  measure ceiling_head "$build/bench/block_writer | head -n $lines"
  measure floor_head "$build/bench/unsync_demo_floor | head -n $lines"
  measure printf_head "$build/bench/printf_reference | head -n $lines"
  measure demo_bytes "$demo | head -c $bytes"
  measure ceiling_bytes "$build/bench/block_writer | head -c $bytes"
  measure floor_bytes "$build/bench/unsync_demo_floor | head -c $bytes"
  measure printf_bytes "$build/bench/printf_reference | head -c $bytes"
  measure event "$build/bin/event_demo | head -n $event_lines"
  measure event_pinned "taskset -c 0 $build/bin/event_demo | head -n $event_lines"
  measure check_file "$checker --expect torn $work/stream.txt"
  measure wc_file "wc -l $work/stream.txt"
  measure check_pipe "$demo | $checker --expect torn --lines $lines"
  if [[ -n ${BASELINE_DEMO:-} ]]; then
    measure baseline_head "$BASELINE_DEMO | head -n $lines"
    measure baseline_bytes "$BASELINE_DEMO | head -c $bytes"
  fi
  if [[ -n ${BASELINE_CHECK:-} ]]; then
    measure baseline_check_file "$BASELINE_CHECK --expect torn $work/stream.txt"
    measure baseline_check_pipe "$demo | $BASELINE_CHECK --expect torn --lines $lines"
  fi
done

echo "== $lines lines into head -n, median of $rounds interleaved rounds"
echo "unsync_demo        $(rate "$lines" demo_head)"
echo "block_writer       $(rate "$lines" ceiling_head)  (the ceiling)"
echo "unsync_demo_floor  $(rate "$lines" floor_head)  (the floor: the demo with a constant line)"
echo "printf_reference   $(rate "$lines" printf_head)"
echo "event_demo         $(rate "$event_lines" event)  ($event_lines lines; two handoffs a line)"
echo "event_demo on one processor / free: $(summary event_pinned event)  (taskset -c 0: both threads on one)"
echo "unsync_demo / floor:            $(summary demo_head floor_head)  (aim: at least 0.85)"
echo "unsync_demo / ceiling:          $(summary demo_head ceiling_head)  (aim: at least 0.8)"
echo "floor / ceiling:                $(summary floor_head ceiling_head)"
echo "unsync_demo / printf_reference: $(summary demo_head printf_head)  (aim: at least 3)"
echo "== the same bytes into head -c, which only moves them"
echo "unsync_demo / floor:            $(summary demo_bytes floor_bytes)"
echo "unsync_demo / ceiling:          $(summary demo_bytes ceiling_bytes)"
echo "floor / ceiling:                $(summary floor_bytes ceiling_bytes)"
echo "unsync_demo / printf_reference: $(summary demo_bytes printf_bytes)"
echo "== snapshot_check --expect torn"
echo "on a file of $lines demo lines: $(rate "$lines" check_file); wc -l $(rate "$lines" wc_file)"
echo "snapshot_check / wc -l:              $(summary check_file wc_file)"
echo "behind unsync_demo / head -n there:  $(summary check_pipe demo_head)  (1: never the slow part)"
if [[ -n ${BASELINE_DEMO:-} ]]; then
  echo "== against the baseline demo, $BASELINE_DEMO"
  echo "baseline / floor into head -n:      $(summary baseline_head floor_head)"
  echo "baseline / ceiling into head -n:    $(summary baseline_head ceiling_head)"
  echo "baseline / ceiling into head -c:    $(summary baseline_bytes ceiling_bytes)"
  echo "unsync_demo / baseline into head -n: $(summary demo_head baseline_head)"
  echo "unsync_demo / baseline into head -c: $(summary demo_bytes baseline_bytes)"
fi
if [[ -n ${BASELINE_CHECK:-} ]]; then
  echo "== against the baseline checker, $BASELINE_CHECK"
  echo "baseline / wc -l on the file:           $(summary baseline_check_file wc_file)"
  echo "baseline behind unsync_demo / head -n:  $(summary baseline_check_pipe demo_head)"
fi
