#!/usr/bin/env bash
# With the reader of its pipe stalled, event_demo blocks in both threads and uses next to no
# processor time, while unsync_demo's worker keeps a processor busy. The second half shows that
# the measurement can tell the two apart.
# Usage: stalled_reader.sh EVENT_DEMO UNSYNC_DEMO
source "$(dirname "$0")/lib.sh"
event_demo=$1 unsync_demo=$2
ticks_per_second=$(getconf CLK_TCK)

# Processor time (user + system, all threads) of a process, in clock ticks.
cpu_ticks() {
  # The name field (2) holds no blank for our programs, so fields 14 and 15 are utime and stime.
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# busy_percent PROGRAM: share of one processor the program uses over two seconds while the reader
# of its standard output never reads.
busy_percent() {
  local fifo=$WORK_DIR/fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  # shellcheck disable=SC2217  # sleep holds the pipe open and, on purpose, never reads it
  sleep "$LIMIT" <"$fifo" &
  local reader=$!
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  $RUNNER "$1" >"$fifo" &  # not bounded: the process must be the program itself
  local program=$!
  sleep 1  # long enough to fill the pipe and block
  local before after
  before=$(cpu_ticks "$program")
  sleep 2
  after=$(cpu_ticks "$program")
  kill "$program" "$reader"
  wait "$program" "$reader" 2>/dev/null || true
  echo $(((after - before) * 100 / (2 * ticks_per_second)))
}

event_busy=$(busy_percent "$event_demo")
unsync_busy=$(busy_percent "$unsync_demo")
echo "processor use with a stalled reader: event_demo ${event_busy}%, unsync_demo ${unsync_busy}%"
((event_busy <= 5)) || fail "event_demo spins while it waits: ${event_busy}% of a processor"
((unsync_busy >= 50)) || fail "the measurement does not see unsync_demo's busy worker"
