#!/usr/bin/env bash
# snapshot_check as a command: its exit statuses, usage errors, files and standard input.
# Usage: snapshot_check_cli.sh CHECKER
source "$(dirname "$0")/lib.sh"
checker=$1
out=$WORK_DIR/out err=$WORK_DIR/err

# expect_status STATUS INPUT_FILE ARGUMENT...: the checker ends with STATUS.
expect_status() {
  local expected=$1 input=$2
  shift 2
  set +e
  run "$checker" "$@" <"$input" >"$out" 2>"$err"
  local status=$?
  set -e
  [[ $status == "$expected" ]] ||
    fail "snapshot_check $*: status $status, not $expected; out: $(cat "$out"); err: $(cat "$err")"
}

good=$WORK_DIR/good.txt bad=$WORK_DIR/bad.txt empty=$WORK_DIR/empty.txt crlf=$WORK_DIR/crlf.txt
printf '0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 1\n' >"$good"
printf '0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 0\n' >"$bad"
printf '0 0 0 0 0\r\n0 0 0 0 0\r\n1 1 1 1 1\r\n' >"$crlf"
: >"$empty"

expect_status 0 "$empty" --help
expect_contains "$out" "Usage: snapshot_check"

for usage in "--bogus" "--expect" "--expect torn-ish" "--lines 0" "--lines -3" "--lines 12x" \
  "$good $good"; do
  # shellcheck disable=SC2086  # each case is a list of words
  expect_status 2 "$empty" $usage
  expect_contains "$err" "snapshot_check: "
done
expect_status 2 "$empty" "$WORK_DIR/no-such-file"
expect_contains "$err" "no-such-file"

expect_status 0 "$empty" --expect sequence "$good"
expect_contains "$out" "lines            3"
expect_status 0 "$good" --expect sequence -
expect_status 0 "$good" --expect=sequence --lines=3 --json
expect_contains "$out" '"ok":true'
expect_status 1 "$good" --expect sequence --lines 4
expect_contains "$out" "the stream ended after 3 of the 4 lines asked for"

expect_status 1 "$bad" --expect sequence
expect_contains "$out" "at line          3: 1 1 1 1 0"
expect_status 0 "$bad" --expect torn
expect_status 1 "$empty" --expect torn
expect_status 0 "$empty"

# Standard input is read in binary mode, so a Windows build sees CR LF as it was written.
expect_status 0 "$crlf" --expect sequence --json
expect_contains "$out" '"line_ending":"CRLF"'
echo "ok: snapshot_check's statuses, usage errors and inputs"
