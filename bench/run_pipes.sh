#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lines per second through a pipe: unsync_demo side by side with the four references that mean
# something, into `head -n N`, into `dd bs=64k` and into `head -c` (two readers that only move
# bytes); the demo's tears behind snapshot_check; event_demo; and snapshot_check against wc -l on
# one file and behind the demo in a pipe. Every command runs once per round, the rounds
# interleave them (so that a slow spell of a shared machine hits all of them alike), and each
# ratio is taken within a round, then given as the median and the range over the rounds.
#   block_writer       one constant line (reference_line.h: 48 bytes, the demo's average over 20
#                      million lines) over and over, in 64 KiB blocks: the ceiling, what the
#                      reader and the pipe can take at all
#   unsync_demo_floor  the demo's own libraries with the formatter swapped for one that copies
#                      the same constant line: the floor, the demo with formatting that costs
#                      nothing
#   unsync_demo_compare_floor
#                      the floor that compares the values with the last line's, as the demo does,
#                      and copies one of two constant lines: the demo with nothing left to pay
#                      but the values' own arrival
#   printf_reference   the demo's own worker and loads, printed with printf
# Usage: bench/run_pipes.sh [BUILD_DIR]   (default build/dev)
#   LINES_PER_RUN (20000000), ROUNDS (7), TEAR_LINES (5000000, lines per tears run);
#   UNSYNC_DEMO, SNAPSHOT_CHECK: other builds to measure; BASELINE_DEMO, BASELINE_CHECK: builds to
#   measure them against in the same rounds (before and after a change); PIPES_ONLY=1 leaves out
#   event_demo and the checker's own figures; WRITER_CPUS, READER_CPUS (taskset -c lists) pin
#   the programs and their readers, on a machine whose other work stays off those processors.
set -euo pipefail
build=${1:-build/dev}
demo=${UNSYNC_DEMO:-$build/bin/unsync_demo}
checker=${SNAPSHOT_CHECK:-$build/bin/snapshot_check}
lines=${LINES_PER_RUN:-20000000}
rounds=${ROUNDS:-7}
tear_lines=${TEAR_LINES:-5000000}
ceiling=$build/bench/block_writer
floor=$build/bench/unsync_demo_floor
compare_floor=$build/bench/unsync_demo_compare_floor
printf_reference=$build/bench/printf_reference
for program in "$demo" "$checker" "$ceiling" "$floor" "$compare_floor" "$printf_reference" \
  ${BASELINE_DEMO:+"$BASELINE_DEMO"} ${BASELINE_CHECK:+"$BASELINE_CHECK"}; do
  [[ -x $program ]] || { echo "run_pipes.sh: no program $program" >&2; exit 1; }
done
# The references' line, from the ceiling itself: its length is the bytes a line stands for.
line_bytes=$({ "$ceiling" 2>/dev/null || true; } | head -n 1 | wc -c)
bytes=$((lines * line_bytes))
blocks=$((bytes / 65536))
event_lines=$((lines / 100))
writer_pin=${WRITER_CPUS:+taskset -c $WRITER_CPUS }
reader_pin=${READER_CPUS:+taskset -c $READER_CPUS }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND: appends the wall time of one run of COMMAND to NAME's list.
measure() {
  local TIMEFORMAT=%R
  { time bash -c "$2" >/dev/null 2>&1; } 2>>"$work/$1"
}
# into_reader READER NAME PROGRAM: one run of PROGRAM into READER (head, dd or bytes).
into_reader() {
  local program="$writer_pin$3"
  case $1 in
    head) measure "$2_head" "$program | ${reader_pin}head -n $lines" ;;
    dd) measure "$2_dd" "$program | ${reader_pin}dd bs=64k count=$blocks iflag=fullblock of=/dev/null status=none" ;;
    bytes) measure "$2_bytes" "$program | ${reader_pin}head -c $bytes" ;;
  esac
}
# tears NAME DEMO: one run of DEMO behind snapshot_check; appends its lines per second, torn
# share and torn lines per second to NAME's list.
tears() {
  local report
  # The demo ends when the checker stops reading: only the checker's status counts.
  # shellcheck disable=SC2086 # the pins are words for taskset, or nothing
  report=$({ $writer_pin "$1" 2>/dev/null || true; } |
    $reader_pin "$checker" --expect torn --lines "$tear_lines" --json --quiet) || {
    echo "run_pipes.sh: $1 | snapshot_check failed: $report" >&2
    exit 1
  }
  python3 -c '
import json, sys
report = json.loads(sys.argv[1])
rate, share = report["lines_per_second"], report["torn_percent"]
print(rate, share, rate * share / 100)' "$report" >>"$work/$2"
}
# summary A B: median and range over the rounds of B's time / A's time (A's speed over B's).
summary() {
  paste "$work/$1" "$work/$2" | awk '{ print $2 / $1 }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
rate() {
  sort -g "$work/$2" | awk -v n="$1" '{ v[NR] = $1 } END { printf "%6.2f million lines/s", n / v[int((NR + 1) / 2)] / 1e6 }'
}
# column NAME K: median and range of column K of NAME's list.
column() {
  awk -v k="$2" '{ print $k }' "$work/$1" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.4g (%.4g-%.4g)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
# column_ratio A B K: median and range of the ratios, round by round, of column K of A over B.
# A round where B's figure is 0 (a run that showed no tears) has no ratio and is left out, and
# the figure says so.
column_ratio() {
  paste -d ' ' "$work/$1" "$work/$2" | awk -v k="$3" '$(k + 3) != 0 { print $k / $(k + 3) }' |
    sort -g | awk -v rounds="$(wc -l <"$work/$1")" '
      { v[NR] = $1 }
      END {
        if (NR == 0) {
          printf "no figure: the baseline showed none in any of %d rounds", rounds
          exit
        }
        printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR]
        if (NR < rounds) printf " over the %d of %d rounds where the baseline showed some", NR, rounds
      }'
}

names=(demo floor compare ceiling printf)
programs=("$demo" "$floor" "$compare_floor" "$ceiling" "$printf_reference")
if [[ -n ${BASELINE_DEMO:-} ]]; then
  names+=(baseline)
  programs+=("$BASELINE_DEMO")
fi
"$demo" | head -n "$lines" >"$work/stream.txt" || true
for ((round = 0; round < rounds; ++round)); do
  # Reader by reader, so that the runs a ratio compares follow each other, and each round starts
  # with the next program, so that none is always the first after another reader's runs.
  for reader in head dd bytes; do
    for ((turn = 0; turn < ${#names[@]}; ++turn)); do
      index=$(((round + turn) % ${#names[@]}))
      into_reader "$reader" "${names[index]}" "${programs[index]}"
    done
  done
  tears "$demo" demo_tears
  [[ -z ${BASELINE_DEMO:-} ]] || tears "$BASELINE_DEMO" baseline_tears
  [[ -z ${PIPES_ONLY:-} ]] || continue
  measure event "$build/bin/event_demo | head -n $event_lines"
  measure event_pinned "taskset -c 0 $build/bin/event_demo | head -n $event_lines"
  measure check_file "$checker --expect torn $work/stream.txt"
  measure wc_file "wc -l $work/stream.txt"
  measure check_pipe "$demo | $checker --expect torn --lines $lines"
  if [[ -n ${BASELINE_CHECK:-} ]]; then
    measure baseline_check_file "$BASELINE_CHECK --expect torn $work/stream.txt"
    measure baseline_check_pipe "$demo | $BASELINE_CHECK --expect torn --lines $lines"
  fi
done

echo "== $lines lines into head -n, median of $rounds interleaved rounds (load average $(cut -d ' ' -f 1-3 /proc/loadavg)${WRITER_CPUS:+; programs on processors $WRITER_CPUS}${READER_CPUS:+, readers on $READER_CPUS})"
echo "unsync_demo        $(rate "$lines" demo_head)"
echo "block_writer       $(rate "$lines" ceiling_head)  (the ceiling: $line_bytes-byte lines)"
echo "unsync_demo_floor  $(rate "$lines" floor_head)  (the floor: the demo with a constant line)"
echo "unsync_demo_compare_floor $(rate "$lines" compare_head)  (the floor with the demo's comparison)"
echo "printf_reference   $(rate "$lines" printf_head)"
echo "unsync_demo / floor:            $(summary demo_head floor_head)  (aim: at least 0.85)"
echo "unsync_demo / compare floor:    $(summary demo_head compare_head)  (1: the digits cost nothing)"
echo "compare floor / floor:          $(summary compare_head floor_head)  (what waiting for the values costs)"
echo "unsync_demo / ceiling:          $(summary demo_head ceiling_head)  (aim: at least 0.8)"
echo "floor / ceiling:                $(summary floor_head ceiling_head)"
echo "unsync_demo / printf_reference: $(summary demo_head printf_head)  (aim: at least 3)"
echo "== the same bytes into dd bs=64k, which only moves them"
echo "unsync_demo / floor:            $(summary demo_dd floor_dd)  (aim: at least 0.85)"
echo "unsync_demo / compare floor:    $(summary demo_dd compare_dd)  (1: the digits cost nothing)"
echo "compare floor / floor:          $(summary compare_dd floor_dd)  (what waiting for the values costs)"
echo "unsync_demo / ceiling:          $(summary demo_dd ceiling_dd)"
echo "floor / ceiling:                $(summary floor_dd ceiling_dd)"
echo "unsync_demo / printf_reference: $(summary demo_dd printf_dd)"
echo "== the same bytes into head -c, which only moves them too"
echo "unsync_demo / floor:            $(summary demo_bytes floor_bytes)"
echo "unsync_demo / compare floor:    $(summary demo_bytes compare_bytes)  (1: the digits cost nothing)"
echo "compare floor / floor:          $(summary compare_bytes floor_bytes)  (what waiting for the values costs)"
echo "unsync_demo / ceiling:          $(summary demo_bytes ceiling_bytes)"
echo "floor / ceiling:                $(summary floor_bytes ceiling_bytes)"
echo "unsync_demo / printf_reference: $(summary demo_bytes printf_bytes)"
echo "== the tears: unsync_demo | snapshot_check --expect torn --lines $tear_lines --json"
echo "lines per second:       $(column demo_tears 1)"
echo "torn share, percent:    $(column demo_tears 2)"
echo "torn lines per second:  $(column demo_tears 3)"
if [[ -n ${BASELINE_DEMO:-} ]]; then
  echo "== against the baseline demo, $BASELINE_DEMO"
  echo "baseline / floor into head -n:       $(summary baseline_head floor_head)"
  echo "baseline / ceiling into head -n:     $(summary baseline_head ceiling_head)"
  echo "baseline / floor into dd:            $(summary baseline_dd floor_dd)"
  echo "unsync_demo / baseline into head -n: $(summary demo_head baseline_head)"
  echo "unsync_demo / baseline into dd:      $(summary demo_dd baseline_dd)"
  echo "unsync_demo / baseline into head -c: $(summary demo_bytes baseline_bytes)"
  echo "baseline lines per second:           $(column baseline_tears 1)"
  echo "baseline torn share, percent:        $(column baseline_tears 2)"
  echo "baseline torn lines per second:      $(column baseline_tears 3)"
  echo "torn lines per second, unsync_demo / baseline: $(column_ratio demo_tears baseline_tears 3)"
  echo "torn share, unsync_demo / baseline:            $(column_ratio demo_tears baseline_tears 2)"
fi
[[ -z ${PIPES_ONLY:-} ]] || exit 0
echo "== event_demo, $event_lines lines into head -n"
echo "event_demo         $(rate "$event_lines" event)  (two handoffs a line)"
echo "event_demo on one processor / free: $(summary event_pinned event)  (taskset -c 0: both threads on one)"
echo "== snapshot_check --expect torn"
echo "on a file of $lines demo lines: $(rate "$lines" check_file); wc -l $(rate "$lines" wc_file)"
echo "snapshot_check / wc -l:              $(summary check_file wc_file)"
echo "behind unsync_demo / head -n there:  $(summary check_pipe demo_head)  (1: never the slow part)"
if [[ -n ${BASELINE_CHECK:-} ]]; then
  echo "== against the baseline checker, $BASELINE_CHECK"
  echo "baseline / wc -l on the file:           $(summary baseline_check_file wc_file)"
  echo "baseline behind unsync_demo / head -n:  $(summary baseline_check_pipe demo_head)"
fi
