#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# With the reader of its pipe stalled, event_demo blocks in both threads and uses next to no
# processor time; once the reader reads again, it carries on where it stopped. Both are judged by
# what the demo itself does, so a busy machine or an emulator can slow it but not fail the test.
# Usage: stalled_reader.sh EVENT_DEMO
source "$(dirname "$0")/lib.sh"
event_demo=$1
ticks_per_second=$(getconf CLK_TCK)

# Processor time (user + system, all threads) of a process, in clock ticks.
cpu_ticks() {
  # The name field (2) holds no blank for our programs, so fields 14 and 15 are utime and stime.
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# wait_until_idle PID: returns once the process uses 5 % of a processor or less over half a
# second, which event_demo does once its pipe and its own block are full; fails after ten
# seconds, many times what the filling takes under emulation on a loaded machine.
wait_until_idle() {
  local ticks
  for ((half_seconds = 0; half_seconds < 20; ++half_seconds)); do
    ticks=$(cpu_ticks "$1")
    sleep 0.5
    (((($(cpu_ticks "$1") - ticks) * 100) <= 5 * ticks_per_second / 2)) && return 0
  done
  return 1
}

fifo=$WORK_DIR/fifo
mkfifo "$fifo"
# shellcheck disable=SC2086  # RUNNER is a command and its words
$RUNNER "$event_demo" >"$fifo" &  # not bounded: the process must be the program itself
demo=$!
trap 'kill "$demo" 2>/dev/null || true; rm -rf "$WORK_DIR"' EXIT
exec 3<"$fifo"  # the reader, which reads nothing until told

wait_until_idle "$demo" || fail "event_demo never came to rest with its reader stalled"
before=$(cpu_ticks "$demo")
sleep 2
busy=$((($(cpu_ticks "$demo") - before) * 100 / (2 * ticks_per_second)))
echo "processor use of event_demo with a stalled reader: ${busy}%"
((busy <= 5)) || fail "event_demo spins while it waits: ${busy}% of a processor"

# The reader reads again: far more than the pipe and the demo's block held when it stalled, so
# the demo must have woken and gone on. Its lines still follow one another.
wanted=$((256 * 1024))
status=0
bounded head -c "$wanted" <&3 >"$WORK_DIR/lines" || status=$?
hung "$status" && fail "event_demo did not carry on within $LIMIT s once its reader read again"
exec 3<&-
[[ $(wc -c <"$WORK_DIR/lines") == "$wanted" ]] || fail "event_demo stopped writing"
awk 'NR == 1 && $0 != "0 0 0 0 0" { print "the first line is " $0; exit 1 }
     NF != 5 || $1 != $2 || $1 != $3 || $1 != $4 || $1 != $5 { print "line " NR ": " $0; exit 1 }
     NR > 2 && $1 != previous + 1 { print "line " NR " does not follow line " NR - 1; exit 1 }
     { previous = $1 }' < <(head -n -1 "$WORK_DIR/lines") >"$WORK_DIR/fault" ||
  fail "event_demo's lines after the stall: $(cat "$WORK_DIR/fault")"
echo "ok: event_demo rested with its reader stalled and went on when it read again"
