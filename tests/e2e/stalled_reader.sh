#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

# wait_until_idle PID: returns once the process uses 5 % of a processor or less over half a
# second, which event_demo does once its pipe and its own block are full; fails after ten
# seconds, many times what the filling takes under emulation on a loaded machine. How long it
# takes depends on the load, so no fixed pause is long enough everywhere.
wait_until_idle() {
  local ticks
  for ((half_seconds = 0; half_seconds < 20; ++half_seconds)); do
    ticks=$(cpu_ticks "$1")
    sleep 0.5
    (((($(cpu_ticks "$1") - ticks) * 100) <= 5 * ticks_per_second / 2)) && return 0
  done
  return 1
}

# busy_percent PROGRAM [--settle]: share of one processor the program uses over two seconds while
# the reader of its standard output never reads; with --settle, measured once the program has
# come to rest (or 100 if it never does), else after a second.
busy_percent() {
  local fifo=$WORK_DIR/fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  # shellcheck disable=SC2217  # sleep holds the pipe open and, on purpose, never reads it
  sleep $((3 * LIMIT)) <"$fifo" &
  local reader=$!
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  $RUNNER "$1" >"$fifo" &  # not bounded: the process must be the program itself
  local program=$!
  local before after busy
  if [[ ${2:-} == --settle ]] && ! wait_until_idle "$program"; then
    busy=100
  else
    [[ ${2:-} == --settle ]] || sleep 1  # long enough to fill the pipe; the worker is busy anyway
    before=$(cpu_ticks "$program")
    sleep 2
    after=$(cpu_ticks "$program")
    busy=$(((after - before) * 100 / (2 * ticks_per_second)))
  fi
  kill "$program" "$reader"
  wait "$program" "$reader" 2>/dev/null || true
  echo "$busy"
}

event_busy=$(busy_percent "$event_demo" --settle)
unsync_busy=$(busy_percent "$unsync_demo")
echo "processor use with a stalled reader: event_demo ${event_busy}%, unsync_demo ${unsync_busy}%"
((event_busy <= 5)) || fail "event_demo spins while it waits: ${event_busy}% of a processor"
((unsync_busy >= 50)) || fail "the measurement does not see unsync_demo's busy worker"
