#!/usr/bin/env bash
# A demo piped into snapshot_check: the checker must find the stream it expects, and the demo
# must end by itself once the checker has its lines and closes the pipe. Run as given, again
# with arguments and a changed environment (which must change nothing), and, with --twice, as two
# copies at once.
# Usage: demo_pipeline.sh DEMO CHECKER torn|sequence LINES [--twice]
source "$(dirname "$0")/lib.sh"
demo=$1 checker=$2 expect=$3 lines=$4 twice=${5:-}
name=$(basename "$demo" .exe)

if is_windows_build; then
  ending=CRLF
  closed_status=1  # no SIGPIPE: the failed write ends the program
else
  ending=LF
  closed_status=141  # SIGPIPE at its default ends the program
fi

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
  set +e
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  bounded env "${environment[@]}" $RUNNER "$demo" "$@" 2>"$errors" |
    bounded $RUNNER "$checker" --expect "$expect" --lines "$lines" --json >"$report"
  local statuses=("${PIPESTATUS[@]}")
  set -e
  if hung "${statuses[1]}"; then
    fail "$case: snapshot_check had fewer than $lines lines after $LIMIT s: $name stopped printing"
  fi
  [[ ${statuses[1]} == 0 ]] || fail "$case: snapshot_check said: $(cat "$report")"
  expect_contains "$report" "\"lines\":$lines,"
  expect_contains "$report" "\"line_ending\":\"$ending\""
  if [[ $expect == torn ]]; then
    # Two threads racing over many lines: torn lines are the point of the demo.
    grep -q '"torn":[1-9]' "$report" || fail "$case: no torn line in $lines: $(cat "$report")"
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
