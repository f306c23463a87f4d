#!/usr/bin/env bash
# Lines per second through a pipe, side by side with references, and snapshot_check against
# wc -l on the same file. Every command runs once per round, the rounds interleave them (so that
# a slow spell of a shared machine hits all of them alike), and each figure is a median.
# The aims: unsync_demo at least 3x printf_reference, and as close to fixed_line_floor as it
# gets; snapshot_check at least a quarter of the speed of wc -l.
# Usage: bench/run_pipes.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
bin=${1:-build/release}/bin
lines=${LINES_PER_RUN:-5000000}
event_lines=$((lines / 10))
rounds=${ROUNDS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND: appends the wall time of one run of COMMAND to NAME's list.
measure() {
  local TIMEFORMAT=%R
  { time bash -c "$2" >/dev/null 2>&1; } 2>>"$work/$1"
}
median() { sort -g "$work/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# rate LINES NAME, ratio NAME_A NAME_B (how many times faster A is than B)
rate() { awk -v n="$1" -v s="$(median "$2")" 'BEGIN { printf "%8.2f million lines/s", n / s / 1e6 }'; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%.2f", b / a }'; }

"$bin/unsync_demo" | head -n "$lines" >"$work/stream.txt" || true
for ((round = 0; round < rounds; ++round)); do
  measure unsync "$bin/unsync_demo | head -n $lines"
  measure printf "$bin/printf_reference | head -n $lines"
  measure floor "$bin/fixed_line_floor | head -n $lines"
  measure event "$bin/event_demo | head -n $event_lines"
  measure check "$bin/snapshot_check --expect torn $work/stream.txt"
  measure wc "wc -l $work/stream.txt"
done

echo "== into a pipe (head -n N), median of $rounds interleaved runs"
echo "unsync_demo        $(rate "$lines" unsync)"
echo "printf_reference   $(rate "$lines" printf)"
echo "fixed_line_floor   $(rate "$lines" floor)"
echo "event_demo         $(rate "$event_lines" event)  (two handoffs a line)"
echo "unsync_demo vs printf_reference: $(ratio unsync printf)x (aim: at least 3)"
echo "unsync_demo vs fixed_line_floor: $(ratio unsync floor)x (1 would be the floor)"
echo "== reading $lines unsync_demo lines from a file"
echo "snapshot_check     $(rate "$lines" check)"
echo "wc -l              $(rate "$lines" wc)"
echo "snapshot_check vs wc -l: $(ratio check wc)x (aim: at least 0.25)"
