#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# snapshot_check as a command: its exit statuses, usage errors, files and standard input, output
# that cannot be written, the grammar table's cases through a pipe however they arrive, and the
# report that an interrupt brings, under a real signal and on a terminal.
# Usage: snapshot_check_cli.sh CHECKER
source "$(dirname "$0")/lib.sh"
checker=$1
grammar_table=$(dirname "$0")/../data/snapshot_grammar.tsv
out=$WORK_DIR/out err=$WORK_DIR/err

# expect_status STATUS INPUT_FILE ARGUMENT...: the checker ends with STATUS.
expect_status() {
  local expected=$1 input=$2 status=0
  shift 2
  run "$checker" "$@" <"$input" >"$out" 2>"$err" || status=$?
  hung "$status" && fail "snapshot_check $*: did not end within $LIMIT s"
  [[ $status == "$expected" ]] ||
    fail "snapshot_check $*: status $status, not $expected; out: $(cat "$out"); err: $(cat "$err")"
}

# expect_reports: each row on standard input is a report's FILE, then PATH=VALUE pairs; the one
# JSON object in each FILE has each VALUE (as report_field gives it) at its PATH. One Python for
# many reports: a Python start costs more than a run of the checker.
expect_reports() {
  python3 -c 'import json, sys
for row in sys.stdin:
    report, *expected = row.split()
    with open(report, encoding="utf-8") as text:
        try:
            found = json.load(text)
        except ValueError as error:
            sys.exit(f"{report}: not one JSON object: {error}")
    for pair in expected:
        path, want = pair.split("=", 1)
        value = found
        for key in path.split("."):
            value = value[key] if isinstance(value, dict) else None
        value = value if isinstance(value, str) else json.dumps(value)
        if value != want:
            sys.exit(f"{report}: {path} is {value}, not {want}: {json.dumps(found)}")' ||
    fail "a report does not hold what it should (above)"
}
# expect_json FILE PATH=VALUE...: the one report in FILE holds these.
expect_json() { echo "$*" | expect_reports; }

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
expect_json "$out" ok=true lines=3
expect_status 1 "$good" --expect sequence --lines 4
expect_contains "$out" "the stream ended after 3 of the 4 lines asked for"

expect_status 1 "$bad" --expect sequence
expect_contains "$out" "at line          3: 1 1 1 1 0"
expect_status 0 "$bad" --expect torn
# Nothing to judge is no pass, whatever is expected.
expect_status 1 "$empty" --expect torn
expect_contains "$out" "rule broken      empty: "
expect_status 1 "$empty" --json
expect_json "$out" fault.rule=empty

# Standard input is read in binary mode, so a Windows build sees CR LF as it was written.
expect_status 0 "$crlf" --expect sequence --json
expect_json "$out" line_ending=CRLF

# A faulty line longer than is shown is cut at one length, with a mark and its length.
long=$WORK_DIR/long.txt
{ printf '1 1 1 1 1\n1 1 1 1 1x'; printf '%0120d\n' 0; } >"$long"
expect_status 1 "$long" --json
expect_json "$out" fault.length=130 fault.ended=true
[[ $(report_field "$out" fault text) == "1 1 1 1 1x$(printf '%070d' 0)" ]] ||
  fail "the long line's text is not its first 80 bytes: $(cat "$out")"
expect_status 1 "$long"
expect_contains "$out" "[cut at 80 of 130 bytes]"

# Every write to standard output alike: help, version and report that cannot be written say why
# and end with status 2.
# unwritable CASE REASON COMMAND...: COMMAND runs the checker with standard output set up so.
unwritable() {
  local case=$1 reason=$2 status=0
  shift 2
  "$@" <"$good" 2>"$err" || status=$?
  [[ $status == 2 ]] || fail "$case: $*: status $status, not 2; err: $(cat "$err")"
  expect_contains "$err" "snapshot_check: standard output: $reason"
}
# to_full, to_closed, to_gone_reader COMMAND...: COMMAND writing to a full device, to a closed
# descriptor, or to a pipe whose reader has gone (as after '| head -n 1'), with SIGPIPE ignored
# as a parent may leave it.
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
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  unwritable "a gone reader" "Broken pipe" to_gone_reader $RUNNER "$checker" "$@"
  # Wine hands a Windows program a closed descriptor as a handle of its own.
  if ! is_windows_build; then
    unwritable "a closed stdout" "Bad file descriptor" to_closed run "$checker" "$@"
  fi
}
unwritable_everywhere --help
unwritable_everywhere --version
unwritable_everywhere --expect sequence

# A producer that stalls with the pipe still open: the verdict comes as soon as the line that
# decides it has arrived, not when the pipe is closed (the stalled producer outlives LIMIT).
# stalled_producer FILE: writes FILE, then holds the pipe open without writing.
stalled_producer() {
  cat "$1"
  exec sleep $((LIMIT + 10))
}
# verdict_before_the_stall TEXT STATUS ARGUMENT...: TEXT (printf %b), then a stall, gives STATUS
# at once.
verdict_before_the_stall() {
  local text=$1 want=$2 status=0
  shift 2
  printf '%b' "$text" >"$WORK_DIR/stalled"
  run "$checker" "$@" < <(stalled_producer "$WORK_DIR/stalled") >"$out" 2>"$err" || status=$?
  kill "$!" 2>/dev/null || true # the producer, still holding the pipe
  hung "$status" && fail "'$text' then a stall: no verdict within $LIMIT s although it had arrived"
  [[ $status == "$want" ]] || fail "'$text' then a stall: status $status, not $want: $(cat "$out")"
}
verdict_before_the_stall '0 0 0 0 0\n' 0 --lines 1
verdict_before_the_stall '0 0 0 0 0\nnot a line\n' 1
verdict_before_the_stall '0 0 0 0 x' 1

# The grammar table's cases (tests/data/snapshot_grammar.tsv, which the unit test reads too):
# whole, cut off right after the byte that decides the fault, from a producer that stalls there,
# and in pieces of 1 to 8 bytes with a pause after each, every one names its rule at its line.
# grammar_cases DIR: writes each case's stream to DIR/NAME.whole and the part up to the deciding
# byte to DIR/NAME.decided; prints per case NAME EXPECTATION RULE LINE RULE_IF_STOPPED.
grammar_cases() {
  python3 -c 'import sys
def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")
with open(sys.argv[1], encoding="utf-8") as table:
    for row in table:
        row = row.rstrip("\n")
        if not row or row.startswith("#"):
            continue
        name, expectation, decided, rest, rule, line, stopped, _ = row.split("\t")
        for suffix, data in (("decided", unescape(decided)), ("whole", unescape(decided + rest))):
            with open(f"{sys.argv[2]}/{name}.{suffix}", "wb") as stream:
                stream.write(data)
        stopped = rule if stopped == "-" else stopped
        print(name, expectation, rule, line, rule if rest else stopped, stopped)' "$@"
}
# in_pieces FILE DECIDED_FILE: writes FILE in pieces of 1 to 8 bytes with a pause after each,
# until the reader goes; no piece ends right after the deciding byte (a stream that stops there
# names the rule of a stream that stops there). The same pieces every run.
in_pieces() {
  local size decided at piece
  size=$(wc -c <"$1")
  decided=$(wc -c <"$2")
  RANDOM=18
  for ((at = 0; at < size; at += piece)); do
    piece=$((RANDOM % 8 + 1))
    ((at + piece != decided || decided == size)) || piece=$((piece + 1))
    tail -c +$((at + 1)) "$1" | head -c "$piece" || return 0
    sleep 0.01
  done
}
mkdir "$WORK_DIR/grammar"
grammar_cases "$grammar_table" "$WORK_DIR/grammar" >"$WORK_DIR/grammar/cases"
[[ -s $WORK_DIR/grammar/cases ]] || fail "no case in $grammar_table"
# Under an emulator every start costs a good part of a second: the two feeds that make the point
# there are the whole stream and the stall.
feeds=(whole stalled)
is_windows_build || [[ -n $RUNNER ]] || feeds+=(cut_off pieces)
while read -r name expectation _ line rule_whole rule_stopped; do
  case_file=$WORK_DIR/grammar/$name
  expect=()
  [[ $expectation == format ]] || expect=(--expect "$expectation")
  for feed in "${feeds[@]}"; do
    status=0
    case $feed in
      whole) run "$checker" --json "${expect[@]}" "$case_file.whole" >"$out" 2>"$err" || status=$? ;;
      cut_off) run "$checker" --json "${expect[@]}" "$case_file.decided" >"$out" 2>"$err" || status=$? ;;
      stalled)
        run "$checker" --json "${expect[@]}" < <(stalled_producer "$case_file.decided") \
          >"$out" 2>"$err" || status=$?
        ;;
      pieces)
        run "$checker" --json "${expect[@]}" < <(in_pieces "$case_file.whole" "$case_file.decided") \
          >"$out" 2>"$err" || status=$?
        ;;
    esac
    [[ $feed == whole || $feed == cut_off ]] || kill "$!" 2>/dev/null || true # the producer
    hung "$status" && fail "$name, $feed: no verdict within $LIMIT s"
    [[ $status == 1 && -s $out ]] || fail "$name, $feed: status $status, not 1: $(cat "$out" "$err")"
    case $feed in
      whole | pieces) want=$rule_whole ;;
      *) want=$rule_stopped ;;
    esac
    mv "$out" "$case_file.$feed.json"
    echo "$case_file.$feed.json fault.rule=$want fault.line=$line"
  done
done <"$WORK_DIR/grammar/cases" >"$WORK_DIR/grammar/expected"
expect_reports <"$WORK_DIR/grammar/expected"

# Interrupts: a real signal to the checker itself at a known point of a bounded stream. The pipe
# holds a prefix and stays open; once the checker has read all of it (the pipe is empty), the
# signals go. Prints how the checker ended: its status, or "killed by SIGNAL".
# interrupted SIGNALS PREFIX_FILE OUT_FILE ARGUMENT...: SIGNALS is one or more of INT, TERM and
# HUP joined by commas, sent a fifth of a second apart, or by "+", sent back to back (as
# timeout(1) sends its signal to the process, then to its process group); OUT_FILE "full-pipe" is a pipe that
# nobody reads and that is already full, where the report cannot be written.
# Under Wine the signal reaches the program as the console's Ctrl-C event, and its handler runs,
# but Wine does not cancel a read of a pipe that is under way: the read ends when the producer
# goes, as a console's Ctrl-C ends it too. There the pipe is closed half a second later.
interrupted() {
  local producer_goes=no
  is_windows_build && producer_goes=yes
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  python3 -c 'import fcntl, os, signal, subprocess, sys, termios, time
signals, prefix, out_file, limit, producer_goes = sys.argv[1:6]
command = sys.argv[6:]
deadline = time.monotonic() + float(limit)
reader, writer = os.pipe()
if out_file == "full-pipe":
    out_reader, out = os.pipe()
    os.set_blocking(out, False)
    try:
        while True:
            os.write(out, b"x" * 4096)
    except BlockingIOError:
        os.set_blocking(out, True)
else:
    out = os.open(out_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
checker = subprocess.Popen(command, stdin=reader, stdout=out)
os.close(reader)
os.write(writer, open(prefix, "rb").read())
def unread():
    return int.from_bytes(fcntl.ioctl(writer, termios.FIONREAD, bytes(4)), "little")
while unread() > 0:
    if time.monotonic() > deadline:
        checker.kill()
        sys.exit("the checker did not read its input")
    time.sleep(0.01)
for names in signals.split(","):
    for name in names.split("+"):
        checker.send_signal(getattr(signal, "SIG" + name))
    time.sleep(0.2)
if producer_goes == "yes":
    time.sleep(0.3)
    os.close(writer)
try:
    status = checker.wait(timeout=max(deadline - time.monotonic(), 1))
except subprocess.TimeoutExpired:
    checker.kill()
    sys.exit(f"the checker did not end within {limit} s of SIG{signals}")
print(f"killed by SIG{signal.Signals(-status).name[3:]}" if status < 0 else status)' \
    "$1" "$2" "$3" "$LIMIT" "$producer_goes" $RUNNER "$checker" "${@:4}"
}
prefix=$WORK_DIR/prefix
printf '0 0 0 0 0\n0 0 0 0 0\n1 1' >"$prefix"
report=$WORK_DIR/report
# Text and JSON, each signal: the report of the two lines read, the cut-off third, and 128 + the
# signal's number.
# Windows has no SIGTERM or SIGHUP, and Wine turns only SIGINT into a console event; there it
# is SIGINT in both forms.
interrupts=(INT:130:text TERM:143:json HUP:129:text)
is_windows_build && interrupts=(INT:130:text INT:130:json)
for interrupt in "${interrupts[@]}"; do
  IFS=: read -r signal want form <<<"$interrupt"
  json=()
  [[ $form == text ]] || json=(--json)
  how=$(interrupted "$signal" "$prefix" "$report" --expect sequence "${json[@]}" 2>"$err") ||
    fail "SIG$signal: $(cat "$err")"
  [[ $how == "$want" ]] || fail "SIG$signal: $how, not status $want: $(cat "$report" "$err")"
  if [[ $form == text ]]; then
    expect_contains "$report" \
      "verdict          interrupted after 2 lines; until then zeros twice, then one line per"
    expect_contains "$report" "cut-off end      3 bytes without a line ending"
  else
    expect_json "$report" interrupted=true ok=false fault=null lines=2 cut_off_bytes=3
  fi
done
# A rule broken before the interrupt is reported as usual, with its status.
printf '0 0 0 0 0\n0 0 0 0 0\n2 2' >"$WORK_DIR/bad_prefix"
how=$(interrupted INT "$WORK_DIR/bad_prefix" "$report" --expect sequence 2>"$err") ||
  fail "a broken rule, then SIGINT: $(cat "$err")"
[[ $how == 1 ]] || fail "a broken rule, then SIGINT: $how, not status 1: $(cat "$report")"
expect_contains "$report" "rule broken      sequence: "
if ! is_windows_build; then
  # Interrupts that come at once are one request: the report comes all the same, with the
  # status of the one handled first (SIGINT natively, where the kernel delivers the
  # lower-numbered first; an emulator may hand them on in either order). Two of one kind would
  # merge while pending, so it takes two kinds to show it.
  how=$(interrupted INT+TERM "$prefix" "$report" --expect sequence 2>"$err") ||
    fail "SIGINT and SIGTERM at once: $(cat "$err")"
  [[ $how == 130 || $how == 143 ]] ||
    fail "SIGINT and SIGTERM at once: $how, not status 130 or 143: $(cat "$report")"
  expect_contains "$report" "verdict          interrupted after 2 lines; until then"

  # A second interrupt ends the checker at once, here while its report waits for a full pipe.
  # A sanitizer's run-time may hold a signal back until the call it arrived in returns, which a
  # write to a full pipe never does; interrupt_test covers the second interrupt there.
  if [[ -z ${SANITIZED:-} ]]; then
    how=$(interrupted INT,INT "$prefix" full-pipe --expect sequence 2>"$err") ||
      fail "SIGINT twice: $(cat "$err")"
    [[ $how == "killed by SIGINT" ]] || fail "SIGINT twice: $how, not killed by SIGINT"
  fi

  # Ctrl-C on a terminal: the status line shows, the terminal's line discipline sends SIGINT,
  # the status line goes and the report comes with status 130. Only standard error is on the
  # terminal (its controlling terminal), the report goes to a file.
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  how=$(python3 -c 'import fcntl, os, select, subprocess, sys, termios, time
report, limit = sys.argv[1], float(sys.argv[2])
deadline = time.monotonic() + limit
terminal, terminal_end = os.openpty()
reader, writer = os.pipe()
with open(report, "wb") as out:
    checker = subprocess.Popen(sys.argv[3:], stdin=reader, stdout=out, stderr=terminal_end,
                               start_new_session=True,
                               preexec_fn=lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0))
os.close(reader)
os.close(terminal_end)
shown = b""
def read_terminal(until):
    global shown
    while time.monotonic() < until:
        ready, _, _ = select.select([terminal], [], [], 0.05)
        if ready:
            try:
                shown += os.read(terminal, 4096)
            except OSError:  # the checker has gone, and the terminal with it
                return
# The status line comes with a line read once the run has lasted a second.
os.write(writer, b"0 0 0 0 0\n")
while b"lines, " not in shown and time.monotonic() < deadline:
    read_terminal(time.monotonic() + 0.3)
    if b"lines, " not in shown:
        os.write(writer, b"0 0 0 0 0\n")
os.write(terminal, b"\x03")
try:
    status = checker.wait(timeout=max(deadline - time.monotonic(), 1))
except subprocess.TimeoutExpired:
    checker.kill()
    sys.exit("no end within the limit after Ctrl-C")
read_terminal(time.monotonic() + 0.2)
sys.stderr.buffer.write(shown)
print(status)' "$report" "$LIMIT" $RUNNER "$checker" --expect torn 2>"$WORK_DIR/terminal") ||
    fail "Ctrl-C on a terminal: $(cat "$WORK_DIR/terminal")"
  [[ $how == 130 ]] || fail "Ctrl-C on a terminal: status $how, not 130: $(cat "$report")"
  expect_contains "$report" "verdict          interrupted after "
  tr '\r' '\n' <"$WORK_DIR/terminal" >"$WORK_DIR/terminal.pieces"
  expect_contains "$WORK_DIR/terminal.pieces" " lines, "
  [[ $(grep -v '^$' "$WORK_DIR/terminal.pieces" | grep -v '^^C$' | tail -n 1) =~ ^\ +$ ]] ||
    fail "the status line is not cleared before the report: $(od -c "$WORK_DIR/terminal" | tail)"
fi

# Progress on a terminal's standard error once a run has lasted a second: one status line,
# cleared before the report. script(1) gives the checker a pseudo-terminal; the producer's pause
# makes the run last long enough.
if ! is_windows_build; then
  for quiet in "" --quiet; do
    status=0
    on_terminal "$RUNNER $checker $quiet --lines 3 < <(printf '0 0 0 0 0\n'; sleep 1.5; \
      printf '0 0 0 0 0\n'; sleep 0.5; printf '1 1 1 1 1\n')" >"$out" || status=$?
    ((status == 0)) || fail "snapshot_check $quiet on a terminal: status $status: $(cat "$out")"
    expect_contains "$out" "verdict          ok"
    if [[ -z $quiet ]]; then
      expect_contains "$out" "2 lines, "
      expect_contains "$out" "67% of 3 lines"
    elif grep -q "lines per second," "$out"; then
      fail "--quiet still shows the progress line: $(cat "$out")"
    fi
  done
  # On a terminal narrower than the status line, the line is cut to fit: one that wrapped would
  # leave a row behind at every redraw; on one too narrow for anything useful there is none.
  # Only standard error is on the terminal here, so what the terminal got is the status lines
  # and what clears them, one piece per carriage return.
  pieces=$WORK_DIR/pieces
  for columns in 40 1; do
    status=0
    on_terminal "stty cols $columns && $RUNNER $checker --lines 3 >$report < <(printf '0 0 0 0 0\n'; \
      sleep 1.5; printf '0 0 0 0 0\n'; sleep 0.5; printf '1 1 1 1 1\n')" >"$out" || status=$?
    ((status == 0)) || fail "snapshot_check on a $columns-column terminal: status $status: $(cat "$out")"
    expect_contains "$report" "verdict          ok"
    tr '\r' '\n' <"$out" >"$pieces"
    ! grep -qE ".{$columns}" "$pieces" ||
      fail "a status line as wide as a $columns-column terminal: $(grep -E ".{$columns}" "$pieces" | head -n 3)"
    if ((columns == 40)); then
      expect_contains "$pieces" "2 lines, "
      [[ $(grep -v '^$' "$pieces" | tail -n 1) =~ ^\ +$ ]] ||
        fail "the status line is not cleared before the report: $(tail -c 200 "$out" | od -c)"
    fi
  done
fi
echo "ok: snapshot_check's statuses, usage errors, inputs, unwritable output, the grammar's" \
  "$(wc -l <"$WORK_DIR/grammar/cases") cases through a pipe (${feeds[*]}), interrupts"
