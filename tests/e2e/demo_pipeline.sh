#!/usr/bin/env bash
# A demo piped into snapshot_check: the checker must find the stream it expects, and the demo
# must end by itself once the checker has its lines and closes the pipe. Run as given, again
# with arguments and a changed environment (which must change nothing), and, with --twice, as two
# copies at once.
# Usage: demo_pipeline.sh DEMO CHECKER torn|sequence LINES [--twice]
source "$(dirname "$0")/lib.sh"
demo=$1 checker=$2 expect=$3 lines=$4 twice=${5:-}

if is_windows_build; then
  ending=CRLF
  closed_status=1  # no SIGPIPE: the failed write ends the program
else
  ending=LF
  closed_status=141  # SIGPIPE at its default ends the program
fi

# pipeline NAME [ENV_ASSIGNMENT...] -- [DEMO_ARGUMENT...]
pipeline() {
  local name=$1
  shift
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  local report=$WORK_DIR/$name.json errors=$WORK_DIR/$name.err
  set +e
  env "${environment[@]}" $RUNNER "$demo" "$@" 2>"$errors" |
    run "$checker" --expect "$expect" --lines "$lines" --json >"$report"
  local statuses=("${PIPESTATUS[@]}")
  set -e
  [[ ${statuses[1]} == 0 ]] || fail "$name: snapshot_check said: $(cat "$report")"
  expect_contains "$report" "\"lines\":$lines,"
  expect_contains "$report" "\"line_ending\":\"$ending\""
  if [[ $expect == torn ]]; then
    # Two threads racing over a million lines: torn lines are the point of the demo.
    grep -q '"torn":[1-9]' "$report" || fail "$name: no torn line in $lines: $(cat "$report")"
  fi
  [[ ${statuses[0]} == "$closed_status" ]] ||
    fail "$name: the demo ended with status ${statuses[0]}, not $closed_status: $(cat "$errors")"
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
echo "ok: $(basename "$demo") | snapshot_check --expect $expect --lines $lines"
