#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

# expect_usage_error ARGUMENT...: the checker refuses these arguments, with its name and status 2.
expect_usage_error() {
  expect_status 2 "$empty" "$@"
  expect_contains "$err" "snapshot_check: "
}
expect_usage_error --bogus
expect_usage_error --expect
expect_usage_error --expect torn-ish
expect_usage_error --lines 0
expect_usage_error --lines -3
expect_usage_error --lines 12x
expect_usage_error "$good" "$good"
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
# unwritable_everywhere ARGUMENT...: the checker with these arguments, into each kind of output
# that cannot be written.
unwritable_everywhere() {
  unwritable "a full device" "No space left on device" to_full run "$checker" "$@"
  if ! is_windows_build; then
    unwritable "a closed stdout" "Bad file descriptor" to_closed run "$checker" "$@"
    # shellcheck disable=SC2086  # RUNNER is a command and its words
    unwritable "a gone reader" "Broken pipe" to_gone_reader $RUNNER "$checker" "$@"
  fi
}
unwritable_everywhere --help
unwritable_everywhere --version
unwritable_everywhere --expect sequence

# A producer that stalls with the pipe still open: the verdict comes as soon as the line that
# decides it has arrived, not when the pipe is closed (the stalled producer outlives LIMIT).
# stalled_producer TEXT: prints TEXT, then holds the pipe open without writing.
stalled_producer() {
  printf '%b' "$1"
  exec sleep $((LIMIT + 10))
}
# verdict_before_the_stall TEXT STATUS ARGUMENT...: TEXT, then a stall, gives STATUS at once.
verdict_before_the_stall() {
  local text=$1 want=$2 status
  shift 2
  set +e
  run "$checker" "$@" < <(stalled_producer "$text") >"$out" 2>"$err"
  status=$?
  set -e
  kill "$!" 2>/dev/null || true # the producer, still holding the pipe
  hung "$status" && fail "'$text' then a stall: no verdict within $LIMIT s although it had arrived"
  [[ $status == "$want" ]] || fail "'$text' then a stall: status $status, not $want: $(cat "$out")"
}
verdict_before_the_stall '0 0 0 0 0\n' 0 --lines 1
verdict_before_the_stall '0 0 0 0 0\nnot a line\n' 1
verdict_before_the_stall '0 0 0 0 x' 1
# A line is judged from the left by one reader, so how it arrives never changes the rule named:
# whole, cut off right after the byte that decides it, from a producer that stalls there, and in
# random pieces, each gives the same rule at the same line.
# fault_json: the rule and the line of the fault in the JSON report in $out, if it has one.
fault_json() { { grep -oE '"rule":"[^"]*"|"line":[0-9]+' "$out" || true; } | tr '\n' ' '; }
# in_pieces FILE: writes FILE in pieces of 1 to 8 bytes, with a pause after each, until the
# reader goes.
in_pieces() {
  local size at piece
  size=$(wc -c <"$1")
  for ((at = 0; at < size; at += piece)); do
    piece=$((RANDOM % 8 + 1))
    tail -c +$((at + 1)) "$1" | head -c "$piece" || return 0
    sleep 0.01
  done
}
# same_rule_however_fed DECIDED REST RULE LINE: DECIDED (printf %b text) ends with the byte that
# decides the fault, REST is what follows it; the fault is RULE at LINE.
same_rule_however_fed() {
  local decided=$1 rest=$2 want want_json status
  want="\"rule\":\"$3\" \"line\":$4 "
  printf '%b' "$decided$rest" >"$WORK_DIR/whole"
  printf '%b' "$decided" >"$WORK_DIR/cut_off"
  RANDOM=18
  for feed in whole cut_off stalled pieces; do
    set +e
    case $feed in
      whole | cut_off) run "$checker" --json "$WORK_DIR/$feed" >"$out" 2>"$err" ;;
      stalled) run "$checker" --json < <(stalled_producer "$decided") >"$out" 2>"$err" ;;
      pieces) run "$checker" --json < <(in_pieces "$WORK_DIR/whole") >"$out" 2>"$err" ;;
    esac
    status=$?
    set -e
    [[ $feed == whole || $feed == cut_off ]] || kill "$!" 2>/dev/null || true  # the producer
    hung "$status" && fail "'$decided$rest' $feed: no verdict within $LIMIT s"
    want_json=$(fault_json)
    [[ $status == 1 && $want_json == "$want" ]] ||
      fail "'$decided$rest' $feed: status $status, fault $want_json, not 1 and $want: $(cat "$out")"
  done
}
same_rule_however_fed '0 0 0 0 0\r\n01' ' 1 1 1 1\r\n' canonical 2
same_rule_however_fed '0 0 0 0 0\nx' ' 1 1 1 1\r\n' format 2
same_rule_however_fed '-2147483648 -2147483648 -2147483648 -2147483648 -2147483648x' '\n' format 1
same_rule_however_fed '0 0 0 0 0\n1 1 1 1 1\r' '\n' line-ending 2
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
  # On a terminal narrower than the status line, the line is cut to fit: one that wrapped would
  # leave a row behind at every redraw. Only standard error is on the terminal here, so what the
  # terminal got is the status lines and what clears them, one piece per carriage return.
  report=$WORK_DIR/report pieces=$WORK_DIR/pieces
  on_terminal "stty cols 40 && $RUNNER $checker --lines 3 >$report < <(printf '0 0 0 0 0\n'; \
    sleep 1.5; printf '0 0 0 0 0\n'; sleep 0.5; printf '1 1 1 1 1\n')" >"$out" ||
    fail "snapshot_check on a 40-column terminal: status $?: $(cat "$out")"
  expect_contains "$report" "verdict          ok"
  tr '\r' '\n' <"$out" >"$pieces"
  expect_contains "$pieces" "2 lines, "
  ! grep -qE '.{40}' "$pieces" ||
    fail "a status line as wide as a 40-column terminal: $(grep -E '.{40}' "$pieces" | head -n 3)"
  [[ $(grep -v '^$' "$pieces" | tail -n 1) =~ ^\ +$ ]] ||
    fail "the status line is not cleared before the report: $(tail -c 200 "$out" | od -c)"
fi
echo "ok: snapshot_check's statuses, usage errors, inputs, unwritable output and stalled input"
