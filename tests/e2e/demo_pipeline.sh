#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A demo piped into snapshot_check: the checker must find the stream it expects, and the demo
# must end by itself once the checker has its lines and closes the pipe. Run as given, again
# with arguments and a changed environment (which must change nothing), and, with --twice, as two
# copies at once. A torn stream must also show a torn line: if the LINES checked hold none, the
# demo is read on, for at most a hundred times as many lines or a minute, until one shows.
# Usage: demo_pipeline.sh DEMO CHECKER torn|sequence LINES [--twice]
source "$(dirname "$0")/lib.sh"
demo=$1 checker=$2 expect=$3 lines=$4 twice=${5:-}
name=$(basename "$demo" .exe)

# A loaded machine can hold the worker back for a while (under Wine, on 15 cores busy with three
# builds, 100000 lines once showed no torn line); these bounds are far beyond such a stall.
further_lines=$((lines * 100))
further_seconds=60

if is_windows_build; then
  ending=CRLF
  closed_status=1  # no SIGPIPE: the failed write ends the program
else
  ending=LF
  closed_status=141  # SIGPIPE at its default ends the program
fi

# read_on_for_a_torn_line CASE COMMAND...: the first lines of COMMAND, a demo, held no torn line:
# runs it again into snapshot_check for up to further_lines lines or further_seconds, whichever
# comes first, and fails unless a torn line shows (and the rules hold) in that stretch.
read_on_for_a_torn_line() {
  local case=$1
  shift
  local report=$WORK_DIR/$case.further.json started=$SECONDS status=0
  # The demo is stopped at the time bound; the checker then reports the stream it had.
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  timeout --kill-after=5 "$further_seconds" "$@" 2>/dev/null |
    timeout --kill-after=5 $((further_seconds + LIMIT)) $RUNNER "$checker" --expect torn \
      --lines "$further_lines" --json >"$report" || status=${PIPESTATUS[1]}
  local elapsed=$((SECONDS - started))
  local how_far="no torn line in the $lines lines checked, nor in the lines read further in \
$elapsed s (bound: $further_lines lines or $further_seconds s)"
  hung "$status" && fail "$case: $how_far; snapshot_check did not end after $name was stopped"
  # Assigned one by one, so that a report that cannot be read ends the test (set -e).
  local rule torn first_torn read_lines
  rule=$(report_field "$report" fault rule)
  torn=$(report_field "$report" torn)
  first_torn=$(report_field "$report" first_torn line)
  read_lines=$(report_field "$report" lines)
  if [[ $status != 0 && $rule != short-stream ]]; then
    fail "$case: reading on for a torn line, snapshot_check said: $(cat "$report")"
  fi
  [[ $torn != 0 ]] || fail "$case: $how_far: $(cat "$report")"
  echo "$case: no torn line in the first $lines lines; a further read found one at line" \
    "$first_torn of $read_lines"
}

# pipeline CASE [ENV_ASSIGNMENT...] -- [DEMO_ARGUMENT...]
pipeline() {
  local case=$1
  shift
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  local report=$WORK_DIR/$case.json errors=$WORK_DIR/$case.err
  # shellcheck disable=SC2206  # RUNNER is a command and its words
  local command=(env "${environment[@]}" $RUNNER "$demo" "$@")
  local statuses=(0 0)
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  bounded "${command[@]}" 2>"$errors" |
    bounded $RUNNER "$checker" --expect "$expect" --lines "$lines" --json >"$report" ||
    statuses=("${PIPESTATUS[@]}")
  if hung "${statuses[1]}"; then
    fail "$case: snapshot_check had fewer than $lines lines after $LIMIT s: $name stopped printing"
  fi
  [[ ${statuses[1]} == 0 ]] || fail "$case: snapshot_check said: $(cat "$report")"
  local ok read_lines line_ending torn
  ok=$(report_field "$report" ok)
  read_lines=$(report_field "$report" lines)
  line_ending=$(report_field "$report" line_ending)
  torn=$(report_field "$report" torn)
  [[ $ok == true ]] || fail "$case: the report is not ok: $(cat "$report")"
  [[ $read_lines == "$lines" ]] || fail "$case: the checker read $read_lines lines, not $lines"
  [[ $line_ending == "$ending" ]] || fail "$case: the lines end in $line_ending, not $ending"
  # Two threads racing over many lines: torn lines are the point of the demo.
  if [[ $expect == torn && $torn == 0 ]]; then
    read_on_for_a_torn_line "$case" "${command[@]}"
  fi
  if hung "${statuses[0]}"; then
    fail "$case: $name did not end within $LIMIT s, although its reader had closed the pipe"
  fi
  [[ ${statuses[0]} == "$closed_status" ]] ||
    fail "$case: $name ended with status ${statuses[0]}, not $closed_status: $(cat "$errors")"
  if [[ $closed_status == 1 ]]; then
    expect_contains "$errors" "standard output: Broken pipe"
  fi
}

pipeline plain --
pipeline arguments_and_environment DEMO_SETTING=1 LC_ALL=C TZ=Pacific/Auckland -- \
  --help -v 7 "two words" ""
if [[ $twice == --twice ]]; then
  pipeline first -- &
  first=$!
  pipeline second --
  wait "$first" || fail "the first of two copies failed"
fi
echo "ok: $name | snapshot_check --expect $expect --lines $lines"
