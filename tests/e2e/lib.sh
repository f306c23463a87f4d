# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers for the end-to-end tests. RUNNER, when set, is the emulator that runs the programs of a
# cross build ("wine", "qemu-aarch64 -L /usr/aarch64-linux-gnu"); each test takes the programs'
# paths as arguments and starts every program through run or RUNNER.
set -euo pipefail
# A command that fails where the script did not expect it says which one, instead of ending the
# test with a bare status. A status the script reads (`cmd || status=$?`) sets off no ERR trap.
report_unexpected_failure() {
  echo "FAIL: line $2: $3: status $1" >&2
}
trap 'report_unexpected_failure $? $LINENO "$BASH_COMMAND"' ERR
RUNNER=${RUNNER:-}
# Seconds one step of a test may take before it counts as hung: far more than a healthy step
# needs, even emulated on a loaded two-core machine, and well under a minute.
LIMIT=${E2E_LIMIT:-40}
WORK_DIR=$(mktemp -d)
trap 'rm -rf "$WORK_DIR"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The status that makes CTest count a test as skipped (SKIP_RETURN_CODE).
readonly SKIPPED=77
skip() {
  echo "SKIPPED: $*"
  exit "$SKIPPED"
}

# bounded COMMAND...: runs COMMAND, killed after LIMIT seconds; its status then is 124 (137 if
# it had to be killed), which callers turn into a message saying what hung.
bounded() {
  timeout --kill-after=5 "$LIMIT" "$@"
}

# Runs a program of the build, through the emulator if there is one, bounded.
run() {
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  bounded $RUNNER "$@"
}

# on_terminal COMMAND_LINE: runs COMMAND_LINE with a pseudo-terminal as its standard input,
# output and error, the terminal's output on standard output. script(1) hands the line to
# $SHELL, which CI may leave unset (then /bin/sh, which lacks bash's syntax): bash is named.
on_terminal() {
  SHELL=$BASH script -qec "$1" /dev/null </dev/null
}

# hung STATUS: true when a bounded command was stopped by its limit.
hung() { [[ $1 == 124 || $1 == 137 ]]; }

# expect_contains FILE TEXT: FILE holds TEXT.
expect_contains() {
  grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(head -c 2000 "$1")"
}

is_windows_build() { [[ $RUNNER == *wine* ]]; }

# report_field FILE KEY...: the value at KEY... (a key of the report, then of its nested
# objects) of snapshot_check's JSON report FILE, in JSON ("null" when it is missing); for the one
# key "spread", the spreads' buckets that hold a line, as "FROM-TO" words. Fails unless FILE
# holds exactly one JSON object.
report_field() {
  local value
  value=$(python3 -c '
import json, sys
try:
    with open(sys.argv[1]) as f:
        value = json.load(f)
except ValueError as error:
    sys.exit(error)
if not isinstance(value, dict):
    sys.exit("not a JSON object")
if sys.argv[2:] == ["spread"]:
    print(" ".join("%d-%d" % (b["from"], b["to"]) for b in value["spread"] if b["lines"] > 0))
    sys.exit()
for key in sys.argv[2:]:
    value = value.get(key) if isinstance(value, dict) else None
print(value if isinstance(value, str) else json.dumps(value))
' "$@" 2>&1) || fail "$1 is not one JSON report ($value): $(head -c 2000 "$1")"
  echo "$value"
}
