#!/usr/bin/env bash
# snapshot_check as a command: its exit statuses, usage errors, files and standard input, output
# that cannot be written, and a verdict as soon as the deciding line has arrived.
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
  hung "$status" && fail "snapshot_check $*: did not end within $LIMIT s"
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
expect_status 0 "$empty" --version
[[ $(head -n 1 "$out" | tr -d '\r') =~ ^snapshot_check\ \(shared_buffer_demos\)\ [0-9.]+$ ]] ||
  fail "--version: '$(cat "$out")' is not 'snapshot_check (shared_buffer_demos) VERSION'"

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
# Every write to standard output alike: help, version and report that cannot be written say why
# and end with status 2.
# unwritable CASE REASON COMMAND...: COMMAND runs the checker with standard output set up so.
unwritable() {
  local case=$1 reason=$2
  shift 2
  local status
  set +e
  "$@" <"$good" 2>"$err"
  status=$?
  set -e
  [[ $status == 2 ]] || fail "$case: $*: status $status, not 2; err: $(cat "$err")"
  expect_contains "$err" "snapshot_check: standard output: $reason"
}
# to_full, to_closed, to_gone_reader COMMAND...: COMMAND writing to a full device, to a closed
# descriptor, or to a pipe whose reader has gone, with SIGPIPE ignored as a parent may leave it.
to_full() { "$@" >/dev/full; }
to_closed() { "$@" >&-; }
to_gone_reader() {
  python3 -c 'import os, signal, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
sys.exit(subprocess.call(sys.argv[1:], stdout=writer, restore_signals=False,
                         preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)))' "$@"
}
for arguments in --help --version "--expect sequence"; do
  # shellcheck disable=SC2086  # each case is a list of words
  unwritable "a full device" "No space left on device" to_full run "$checker" $arguments
  if ! is_windows_build; then
    # shellcheck disable=SC2086
    unwritable "a closed stdout" "Bad file descriptor" to_closed run "$checker" $arguments
    # shellcheck disable=SC2086
    unwritable "a gone reader" "Broken pipe" to_gone_reader $RUNNER "$checker" $arguments
  fi
done

# A producer that stalls with the pipe still open: the verdict comes as soon as the line that
# decides it has arrived, not when the pipe is closed (the stalled producer outlives LIMIT).
# stalled_producer TEXT: prints TEXT, then holds the pipe open without writing.
stalled_producer() {
  printf '%b' "$1"
  exec sleep $((LIMIT + 10))
}
for case in "0 0 0 0 0\n:0:--lines 1" "0 0 0 0 0\nnot a line\n:1:" "0 0 0 0 x:1:"; do
  IFS=: read -r text want arguments <<<"$case"
  set +e
  # shellcheck disable=SC2086  # the arguments are words
  run "$checker" $arguments < <(stalled_producer "$text") >"$out" 2>"$err"
  status=$?
  set -e
  kill "$!" 2>/dev/null || true # the producer, still holding the pipe
  hung "$status" && fail "'$text' then a stall: no verdict within $LIMIT s although it had arrived"
  [[ $status == "$want" ]] || fail "'$text' then a stall: status $status, not $want: $(cat "$out")"
done
# Progress on a terminal's standard error once a run has lasted a second: one status line,
# cleared before the report. script(1) gives the checker a pseudo-terminal; the producer's pause
# makes the run last long enough.
if ! is_windows_build; then
  for quiet in "" --quiet; do
    on_terminal "$RUNNER $checker $quiet --lines 3 < <(printf '0 0 0 0 0\n'; sleep 1.5; \
      printf '0 0 0 0 0\n'; sleep 0.5; printf '1 1 1 1 1\n')" >"$out" ||
      fail "snapshot_check $quiet on a terminal: status $?: $(cat "$out")"
    expect_contains "$out" "verdict          ok"
    if [[ -z $quiet ]]; then
      expect_contains "$out" "2 lines, "
      expect_contains "$out" "67% of 3 lines"
    elif grep -q "lines per second," "$out"; then
      fail "--quiet still shows the progress line: $(cat "$out")"
    fi
  done
fi
echo "ok: snapshot_check's statuses, usage errors, inputs, unwritable output and stalled input"
