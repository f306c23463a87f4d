#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# snapshot_check as a command: its exit statuses, usage errors, files and standard input, output
# that cannot be written, the grammar table's cases from files and pipes however the reads fall,
# the report that an interrupt brings under a real signal, and the status line on terminals of
# each width. Its sections run side by side.
# Usage: snapshot_check_cli.sh CHECKER
source "$(dirname "$0")/lib.sh"
checker=$1
grammar_table=$(dirname "$0")/../data/snapshot_grammar.tsv
out='' err='' report=''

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

# in_own_folder FUNCTION: runs FUNCTION with out, err and report files in a folder of its own.
in_own_folder() {
  mkdir "$WORK_DIR/$1"
  out=$WORK_DIR/$1/out err=$WORK_DIR/$1/err report=$WORK_DIR/$1/report
  "$1"
}
# side_by_side FUNCTION...: runs the functions at once, each in_own_folder; one that fails says
# why, and once all have ended, so does this.
side_by_side() {
  local name pids=() names=() failed=() index
  for name in "$@"; do
    in_own_folder "$name" &
    pids+=("$!") names+=("$name")
  done
  for index in "${!pids[@]}"; do
    wait "${pids[index]}" || failed+=("${names[index]}")
  done
  ((${#failed[@]} == 0)) || fail "failed: ${failed[*]}"
}

good=$WORK_DIR/good.txt bad=$WORK_DIR/bad.txt empty=$WORK_DIR/empty.txt crlf=$WORK_DIR/crlf.txt
printf '0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 1\n' >"$good"
printf '0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 0\n' >"$bad"
printf '0 0 0 0 0\r\n0 0 0 0 0\r\n1 1 1 1 1\r\n' >"$crlf"
: >"$empty"

usage_and_inputs() {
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
}

# Every write to standard output alike: help, version and report that cannot be written say why
# and end with status 2, a report that names a broken rule too.
# unwritable CASE REASON COMMAND...: COMMAND runs the checker with standard output set up so.
unwritable() {
  local case=$1 reason=$2 status=0
  shift 2
  "$@" <"$good" 2>"$err" || status=$?
  [[ $status == 2 ]] || fail "$case: $*: status $status, not 2; err: $(cat "$err")"
  expect_contains "$err" "snapshot_check: standard output: $reason"
}
# to_full, to_closed, to_gone_reader DISPOSITION COMMAND...: COMMAND writing to a full device, to
# a closed descriptor, or to a pipe whose reader has gone (as after '| head -n 1'), with SIGPIPE
# at its default action as a shell leaves it, or ignored as a parent may leave it.
to_full() { "$@" >/dev/full; }
to_closed() { "$@" >&-; }
to_gone_reader() {
  python3 -c 'import os, signal, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
action = signal.SIG_IGN if sys.argv[1] == "ignored" else signal.SIG_DFL
status = subprocess.call(sys.argv[2:], stdout=writer, restore_signals=False,
                         preexec_fn=lambda: signal.signal(signal.SIGPIPE, action))
sys.exit(128 - status if status < 0 else status)' "$@"
}
# unwritable_everywhere ARGUMENT...: the checker with these arguments, into each kind of output
# that cannot be written.
unwritable_everywhere() {
  unwritable "a full device" "No space left on device" to_full run "$checker" "$@"
  local disposition
  for disposition in default ignored; do
    # shellcheck disable=SC2086  # RUNNER is a command and its words
    unwritable "a gone reader, SIGPIPE $disposition" "Broken pipe" \
      to_gone_reader "$disposition" $RUNNER "$checker" "$@"
  done
  # Wine hands a Windows program a closed descriptor as a handle of its own.
  if ! is_windows_build; then
    unwritable "a closed stdout" "Bad file descriptor" to_closed run "$checker" "$@"
  fi
}
unwritable_outputs() {
  unwritable_everywhere --help
  unwritable_everywhere --version
  unwritable_everywhere --expect sequence
  unwritable_everywhere --expect sequence "$bad"
}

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
verdicts_before_a_stall() {
  verdict_before_the_stall '0 0 0 0 0\n' 0 --lines 1
  verdict_before_the_stall '0 0 0 0 0\nnot a line\n' 1
  verdict_before_the_stall '0 0 0 0 x' 1
}

# The grammar table's cases (tests/data/snapshot_grammar.tsv, which the unit test reads too), each
# run as a file and through a pipe, with its bytes falling into reads in different ways; every
# run names the table's rule at its line, with the same message, and as soon as the deciding byte
# is there. From a file, the faulty line is shown (text, length, ended) as in the whole stream's
# report, to the byte. The feeds:
#   whole     the stream as a file
#   cut_off   a file that ends right after the deciding byte (the rule named when it stops)
#   boundary  a file whose first 64 KiB read (the checker's) ends right before, or right after,
#             the deciding byte; good lines in front put it there (not for --expect sequence,
#             whose lines cannot be put in front of a case's own)
#   stalled   a pipe that brings the bytes up to the deciding one and stays open; where the byte
#             after the deciding one decides, the checker waits for it, still running a fifth of
#             a second later, and is then stopped by SIGTERM (under Wine, which does not cancel
#             the read on Ctrl-C, the pipe is closed instead): the rule named when it stops
#   split     a pipe that brings the bytes up to the deciding one, waits until the checker has
#             read them, then the rest
#   pieces    a pipe that brings pieces of 1 to 8 bytes, each read before the next is written,
#             the deciding byte last in its piece (the same pieces every run)
# A pipe's faulty line is shown as far as it had arrived: a start of the file's.
# grammar_runs FEED,...: runs the feeds, four checkers at a time; prints how many runs it made.
grammar_runs() {
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  python3 - "$grammar_table" "$WORK_DIR" "$LIMIT" "$1" "$(is_windows_build && echo yes)" \
    $RUNNER "$checker" <<'EOF'
import concurrent.futures, fcntl, json, os, random, signal, subprocess, sys, termios, time
table, work_dir, limit, feeds, windows, *command = sys.argv[1:]
limit, feeds = float(limit), feeds.split(",")
READ_SIZE = 64 * 1024  # the checker's reads of a file

def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")

cases = []
with open(table, encoding="utf-8") as rows:
    for row in rows:
        row = row.rstrip("\n")
        if row and not row.startswith("#"):
            name, expectation, decided, rest, rule, line, stopped, message = row.split("\t")
            cases.append(dict(name=name, expectation=expectation, decided=unescape(decided),
                              rest=unescape(rest), rule=rule, line=int(line),
                              waits=stopped != "-", stopped=rule if stopped == "-" else stopped,
                              message=None if message == "-" else message))

def arguments(case):
    return ["--json"] + ([] if case["expectation"] == "format" else ["--expect", case["expectation"]])

def report_of(name, checker, output):
    out, err = output
    if checker.returncode != 1:
        raise AssertionError(f"{name}: status {checker.returncode}, not 1: {out!r} {err!r}")
    try:
        return json.loads(out)
    except ValueError as error:
        raise AssertionError(f"{name}: not one JSON report ({error}): {out!r} {err!r}")

def from_file(name, case, data):
    path = os.path.join(work_dir, name.replace(" ", "_").replace(",", ""))
    with open(path, "wb") as stream:
        stream.write(data)
    checker = subprocess.Popen(command + arguments(case) + [path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        return report_of(name, checker, checker.communicate(timeout=limit))
    except subprocess.TimeoutExpired:
        checker.kill()
        raise AssertionError(f"{name}: no report within {limit} s")

def through_pipe(name, case, pieces, stays_open, stop=False):
    # Writes each piece once the checker has read all before it, so that each is a read of its
    # own; the checker may end at any piece, once it has its verdict. `stop`: once it has read
    # the last piece too, the checker must still be waiting for more, and is then stopped.
    deadline = time.monotonic() + limit
    if stop:
        pieces = pieces + [b""]
    reader, writer = os.pipe()
    checker = subprocess.Popen(command + arguments(case), stdin=reader, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    os.close(reader)
    try:
        for piece in pieces:
            while checker.poll() is None and int.from_bytes(
                    fcntl.ioctl(writer, termios.FIONREAD, bytes(4)), "little") > 0:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{name}: the checker did not read its input")
                time.sleep(0.001)
            if checker.poll() is not None:
                break
            if not piece:
                break
            try:
                os.write(writer, piece)
            except BrokenPipeError:
                break
        if stop:
            time.sleep(0.2)
            if checker.poll() is not None:
                raise AssertionError(f"{name}: decided without the byte that decides: "
                                     f"{checker.communicate()!r}")
            if windows:
                stays_open = False
            else:
                checker.send_signal(signal.SIGTERM)
        if not stays_open:
            os.close(writer)
            writer = -1
        return report_of(name, checker, checker.communicate(timeout=max(deadline - time.monotonic(), 1)))
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{name}: no verdict within {limit} s")
    finally:
        checker.kill()
        if writer >= 0:
            os.close(writer)

def padding(case, length):
    # Good lines of `length` bytes in all that keep every rule before the case's first line:
    # zeros, after lines that hold -1 in their last slots (a torn read of 0 over -1) and so make
    # up the odd bytes. The case's first line ends the way the stream's lines do.
    stream = case["decided"] + case["rest"]
    first_ending = stream[:stream.find(b"\n")] if b"\n" in stream else b""
    crlf = case["line"] == 1 or first_ending.endswith(b"\r")
    ending = b"\r\n" if crlf else b"\n"
    zeros = b"0 0 0 0 0" + ending
    odd = length % len(zeros)
    minus_ones = None
    for subset in range(16):
        counts = [n for bit, n in enumerate((4, 3, 2, 1)) if subset >> bit & 1]
        if sum(counts) == odd:
            minus_ones = counts
            break
    else:
        raise AssertionError(f"{case['name']}: no padding of {length} bytes")
    lines = [b" ".join([b"0"] * (5 - n) + [b"-1"] * n) + ending for n in minus_ones]
    lines += [zeros] * ((length - sum(map(len, lines))) // len(zeros))
    assert sum(map(len, lines)) == length
    return b"".join(lines), len(lines)

def check(name, case, report, line=None, whole=None, from_a_pipe=False, stopped=False):
    # `stopped`: the stream ended or was stopped right after the deciding byte.
    fault = report.get("fault") or {}
    line = case["line"] if line is None else line
    rule = case["stopped"] if stopped else case["rule"]
    if fault.get("rule") != rule or fault.get("line") != line:
        raise AssertionError(f"{name}: {fault.get('rule')} at line {fault.get('line')}, not"
                             f" {rule} at line {line}: {json.dumps(report)}")
    # A stop names the rule for a stop, with its own message, where the byte after decides.
    message_checked = not (stopped and case["waits"]) or not case["rest"]
    if message_checked and case["message"] is not None and case["message"] not in fault["message"]:
        raise AssertionError(f"{name}: the message lacks '{case['message']}': {fault['message']}")
    if whole is None:
        return
    if fault["message"] != whole["message"]:
        raise AssertionError(f"{name}: message '{fault['message']}', not '{whole['message']}'")
    shown = (fault["text"], fault["length"], fault["ended"])
    want = (whole["text"], whole["length"], whole["ended"])
    if from_a_pipe:
        if not (whole["text"].startswith(fault["text"]) and fault["length"] <= whole["length"]
                and (not fault["ended"] or shown == want)):
            raise AssertionError(f"{name}: the line shown {shown} is no start of the file's {want}")
    elif shown != want:
        raise AssertionError(f"{name}: the line shown {shown} is not the whole stream's {want}")

def run_case(case):
    name, decided, rest = case["name"], case["decided"], case["rest"]
    stream = decided + rest
    whole = from_file(f"{name}, whole", case, stream)
    check(f"{name}, whole", case, whole)
    runs = 1
    if "cut_off" in feeds:
        check(f"{name}, cut_off", case, from_file(f"{name}, cut_off", case, decided), stopped=True)
        runs += 1
    if "boundary" in feeds and case["expectation"] != "sequence":
        # The deciding byte as the last byte of the first read, and as the first of the second.
        for deciding_at in (READ_SIZE - 1, READ_SIZE):
            lines, count = padding(case, deciding_at - (len(decided) - 1))
            feed = f"{name}, boundary at byte {deciding_at}"
            check(feed, case, from_file(feed, case, lines + stream), case["line"] + count,
                  whole["fault"])
            runs += 1
    if "stalled" in feeds:
        stalled = through_pipe(f"{name}, stalled", case, [decided], True, case["waits"])
        check(f"{name}, stalled", case, stalled, stopped=True)
        runs += 1
    if "split" in feeds:
        check(f"{name}, split", case,
              through_pipe(f"{name}, split", case, [decided, rest], False), None,
              whole["fault"], True)
        runs += 1
    if "pieces" in feeds:
        sizes = random.Random(name)
        pieces = []
        for part in (decided, rest):
            at = 0
            while at < len(part):
                size = sizes.randint(1, 8)
                pieces.append(part[at:at + size])
                at += size
        check(f"{name}, pieces", case, through_pipe(f"{name}, pieces", case, pieces, False), None,
              whole["fault"], True)
        runs += 1
    return runs

if not cases:
    sys.exit(f"no case in {table}")
failures, runs = [], 0
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    for future in [pool.submit(run_case, case) for case in cases]:
        try:
            runs += future.result()
        except AssertionError as failure:
            failures.append(str(failure))
if failures:
    sys.exit("\n".join(failures))
print(f"{len(cases)} cases in {runs} runs")
EOF
}
# Under an emulator every start costs a good part of a second: there the feeds that make the
# point are the whole file, the read boundary, the stall and the split.
feeds=whole,boundary,stalled,split
is_windows_build || [[ -n $RUNNER ]] || feeds+=,cut_off,pieces
grammar() {
  grammar_runs "$feeds" >"$WORK_DIR/grammar.summary" || fail "the grammar table's cases (above)"
}

# Interrupts: a real signal to the checker itself at a known point of a bounded stream. The pipe
# holds a prefix and stays open; once the checker has read all of it (the pipe is empty), the
# signals go. Prints how the checker ended: its status, or "killed by SIGNAL".
# interrupted SIGNALS PREFIX_FILE OUT_FILE ARGUMENT...: SIGNALS is one or more of INT, TERM and
# HUP joined by commas, sent a fifth of a second apart, or by "+", sent back to back (as
# timeout(1) sends its signal to the process, then to its process group); OUT_FILE "full-pipe" is
# a pipe that nobody reads and that is already full, where the report cannot be written.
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
for group, names in enumerate(signals.split(",")):
    if group > 0:
        time.sleep(0.2)  # past the tenth of a second within which a second one is the same
    for name in names.split("+"):
        checker.send_signal(getattr(signal, "SIG" + name))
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
prefix=$WORK_DIR/prefix bad_prefix=$WORK_DIR/bad_prefix
printf '0 0 0 0 0\n0 0 0 0 0\n1 1' >"$prefix"
printf '0 0 0 0 0\n0 0 0 0 0\n2 2' >"$bad_prefix"
# interrupted_report SIGNAL STATUS FORM: SIGNAL gives the report of the two lines read, the
# cut-off third, and STATUS (128 + the signal's number), in FORM (text or json).
interrupted_report() {
  local signal=$1 want=$2 form=$3 how json=()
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
}
# Windows has no SIGTERM or SIGHUP, and Wine turns only SIGINT into a console event; there it
# is SIGINT in both forms.
sigint_text() { interrupted_report INT 130 text; }
sigint_json() { interrupted_report INT 130 json; }
sigterm_json() { interrupted_report TERM 143 json; }
sighup_text() { interrupted_report HUP 129 text; }
# A rule broken before the interrupt is reported as usual, with its status.
sigint_after_a_broken_rule() {
  local how
  how=$(interrupted INT "$bad_prefix" "$report" --expect sequence 2>"$err") ||
    fail "a broken rule, then SIGINT: $(cat "$err")"
  [[ $how == 1 ]] || fail "a broken rule, then SIGINT: $how, not status 1: $(cat "$report")"
  expect_contains "$report" "rule broken      sequence: "
}
# Interrupts that come at once are one request: the report comes all the same, with the status
# of the one handled first (SIGINT natively, where the kernel delivers the lower-numbered first;
# an emulator may hand them on in either order). Two of one kind would merge while pending, so it
# takes two kinds to show it.
sigint_and_sigterm_at_once() {
  local how
  how=$(interrupted INT+TERM "$prefix" "$report" --expect sequence 2>"$err") ||
    fail "SIGINT and SIGTERM at once: $(cat "$err")"
  [[ $how == 130 || $how == 143 ]] ||
    fail "SIGINT and SIGTERM at once: $how, not status 130 or 143: $(cat "$report")"
  expect_contains "$report" "verdict          interrupted after 2 lines; until then"
}
# A second interrupt ends the checker at once, here while its report waits for a full pipe. A
# sanitizer's run-time may hold a signal back until the call it arrived in returns, which a write
# to a full pipe never does; interrupt_test covers the second interrupt there.
sigint_twice() {
  local how
  how=$(interrupted INT,INT "$prefix" full-pipe --expect sequence 2>"$err") ||
    fail "SIGINT twice: $(cat "$err")"
  [[ $how == "killed by SIGINT" ]] || fail "SIGINT twice: $how, not killed by SIGINT"
}
interrupts() {
  if is_windows_build; then
    side_by_side sigint_text sigint_json sigint_after_a_broken_rule
  elif [[ -n ${SANITIZED:-} ]]; then
    side_by_side sigint_text sigterm_json sighup_text sigint_after_a_broken_rule \
      sigint_and_sigterm_at_once
  else
    side_by_side sigint_text sigterm_json sighup_text sigint_after_a_broken_rule \
      sigint_and_sigterm_at_once sigint_twice
  fi
}

terminal_runs() {
    # On a terminal, each run with its own pseudo-terminal as controlling terminal, standard error
    # and standard output, a width of its own, and lines from a pipe, all at once. Once a run has
    # lasted a second, a status line shows the fields that fit whole in one column less than the
    # width, none where not even the count of lines fits; it is cleared before the report, which
    # starts at the first column; --quiet shows none. The run of 80 columns ends by Ctrl-C, which
    # the terminal's line discipline turns into SIGINT: status 130 and the report. The others end
    # with their input, status 0.
    # No wait here is a guess: the first line written is read when the checker's clock has started;
    # a line written a second after that is read when a status line is due, and once the line after
    # it has been read, the checker has drawn it (or found that nothing fits) and returned to read.
    # shellcheck disable=SC2086  # RUNNER is a command and its words
    python3 - "$LIMIT" $RUNNER "$checker" <<'EOF' || fail "snapshot_check on a terminal (above)"
import concurrent.futures, fcntl, os, re, select, struct, subprocess, sys, termios, time
limit, *command = sys.argv[1:]
limit = float(limit)
LINE = b"0 0 0 0 0\n"
LINE_LIMIT = 1000000
FIELDS = [r"[0-9]+ lines", r"[0-9]+ lines per second", r"[0-9]+\.[0-9]{2}% torn",
          r"[0-9]+% of " + str(LINE_LIMIT) + " lines"]

def run(columns, quiet=False, ctrl_c=False):
    name = f"{columns} columns" + (", --quiet" if quiet else "") + (", Ctrl-C" if ctrl_c else "")
    deadline = time.monotonic() + limit
    terminal, terminal_end = os.openpty()
    fcntl.ioctl(terminal_end, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    reader, writer = os.pipe()
    arguments = ["--expect", "torn"] + (["--quiet"] if quiet else [])
    arguments += ["--lines", str(LINE_LIMIT)] if ctrl_c else []
    checker = subprocess.Popen(command + arguments, stdin=reader, stdout=terminal_end,
                               stderr=terminal_end, start_new_session=True,
                               preexec_fn=lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0))
    os.close(reader)
    os.close(terminal_end)
    shown = bytearray()
    def take(wait):
        ready, _, _ = select.select([terminal], [], [], wait)
        if ready:
            try:
                shown.extend(os.read(terminal, 65536))
            except OSError:  # the checker has gone, and the terminal with it
                return False
        return True
    def write_and_wait_read(data):
        os.write(writer, data)
        while int.from_bytes(fcntl.ioctl(writer, termios.FIONREAD, bytes(4)), "little") > 0:
            if time.monotonic() > deadline or checker.poll() is not None:
                raise AssertionError(f"{name}: the checker did not read its input: {bytes(shown)!r}")
            take(0.001)
    try:
        # Enough lines at once that their count is two digits or more.
        write_and_wait_read(LINE * 20)
        lines = 20
        started = time.monotonic()
        while time.monotonic() - started < 1.05:
            write_and_wait_read(LINE)
            lines += 1
            take(0.02)
        write_and_wait_read(LINE)  # read with a status line due
        write_and_wait_read(LINE)  # its status line drawn
        lines += 2
        take(0.05)
        if ctrl_c:
            os.write(terminal, b"\x03")
        else:
            os.close(writer)
            writer = -1
        status = checker.wait(timeout=max(deadline - time.monotonic(), 1))
        while take(0.05) and time.monotonic() < deadline:
            pass
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{name}: no end within {limit} s: {bytes(shown)!r}")
    finally:
        checker.kill()
        if writer >= 0:
            os.close(writer)
        os.close(terminal)
    text = bytes(shown).decode("ascii", "replace")
    problems = []
    if status != (130 if ctrl_c else 0):
        problems.append(f"status {status}, not {130 if ctrl_c else 0}")
    report = text.find("lines            ")
    if report < 0:
        return [f"{name}: no report: {text!r}"]
    if report > 0 and text[report - 1] not in "\r\n":
        problems.append("the report does not start at the first column")
    # The status lines: the pieces between carriage returns before the report, but their blanks
    # and the terminal's echo of Ctrl-C.
    pieces = [piece.rstrip(" ").removesuffix("^C").rstrip(" ")
              for piece in text[:report].replace("\n", "\r").split("\r")]
    pieces = [piece for piece in pieces if piece]
    for piece in pieces:
        fields = piece.split(", ")
        if len(piece) >= columns or len(fields) > len(FIELDS) or not all(
                re.fullmatch(pattern, field) for pattern, field in zip(FIELDS, fields)):
            problems.append(f"'{piece}' is no status line of whole fields that fits {columns - 1}")
    count_fits = len(f"{lines} lines") < columns
    if quiet and pieces:
        problems.append(f"--quiet shows a status line: {pieces}")
    elif not quiet and count_fits and not pieces:
        problems.append("no status line, although the count of lines fits")
    elif not quiet and not count_fits and pieces:
        problems.append(f"a status line where not even the count of lines fits: {pieces}")
    if ctrl_c and not any(len(piece.split(", ")) == len(FIELDS) for piece in pieces):
        problems.append(f"no status line with every field: {pieces}")
    # The screen as the terminal shows it when the report starts: nothing of a status line is
    # left, however it wrapped.
    rows, row, column = [[]], 0, 0
    for character in text[:report]:
        if character == "\r":
            column = 0
        elif character == "\n":
            row, column = row + 1, 0
        else:
            if column == columns:
                row, column = row + 1, 0
            while len(rows) <= row:
                rows.append([])
            line = rows[row]
            line.extend(" " * (column + 1 - len(line)))
            line[column] = character
            column += 1
        while len(rows) <= row:
            rows.append([])
    left = ["".join(line) for line in rows if "".join(line).strip(" ") not in ("", "^C")]
    if left:
        problems.append(f"a status line left on the screen: {left}")
    if "verdict          " + ("interrupted after " if ctrl_c else "ok") not in text:
        problems.append("not the verdict expected")
    return [f"{name}: {problem}: {text[-600:]!r}" for problem in problems]

scenarios = [dict(columns=80, ctrl_c=True), dict(columns=80, quiet=True), dict(columns=40),
             dict(columns=13), dict(columns=12), dict(columns=8), dict(columns=2),
             dict(columns=1)]
with concurrent.futures.ThreadPoolExecutor(max_workers=len(scenarios)) as pool:
    results = list(pool.map(lambda scenario: run(**scenario), scenarios))
problems = [problem for result in results for problem in result]
if problems:
    sys.exit("\n".join(problems))
EOF
}

sections=(usage_and_inputs unwritable_outputs verdicts_before_a_stall grammar interrupts)
is_windows_build || sections+=(terminal_runs)
side_by_side "${sections[@]}"
echo "ok: snapshot_check's statuses, usage errors, inputs, unwritable output, the grammar's" \
  "$(cat "$WORK_DIR/grammar.summary") ($feeds), interrupts, the status line"
