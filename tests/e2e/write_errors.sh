#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# When standard output stops taking lines, a demo says so on standard error and ends with
# status 1, instead of writing into nothing for ever. Likewise when its worker cannot start.
# Usage: write_errors.sh DEMO
source "$(dirname "$0")/lib.sh"
demo=$1
name=$(basename "$demo" .exe)
errors=$WORK_DIR/errors

# expect_failure CASE STATUS MESSAGE: the demo ended with status 1 and one line on stderr.
expect_failure() {
  hung "$2" && fail "$1: $name did not end within $LIMIT s"
  [[ $2 == 1 ]] || fail "$1: status $2, not 1; stderr: $(cat "$errors")"
  expect_contains "$errors" "$name: $3"
  [[ $(wc -l <"$errors") == 1 ]] || fail "$1: more than one line on stderr: $(cat "$errors")"
}

# A reader that goes away, with SIGPIPE ignored (as a parent may leave it): the write fails.
set +e
(
  trap '' PIPE
  run "$demo"
) 2>"$errors" | head -n 1 >/dev/null
status=${PIPESTATUS[0]}
set -e
expect_failure "broken pipe" "$status" "standard output: Broken pipe"

set +e
run "$demo" >/dev/full 2>"$errors"
status=$?
set -e
expect_failure "full device" "$status" "standard output: No space left on device"

if ! is_windows_build; then
  set +e
  run "$demo" >&- 2>"$errors"
  status=$?
  set -e
  expect_failure "closed stdout" "$status" "standard output: Bad file descriptor"

  # A worker that cannot start: its default stack (the stack limit) does not fit in the address
  # space the process may use.
  if [[ -n ${SANITIZED:-} ]]; then
    echo "skipped the worker start: a sanitizer reserves more address space than the limit"
  elif [[ -n $RUNNER ]]; then
    echo "skipped the worker start: the emulator itself cannot start under that limit"
  else
    set +e
    (
      ulimit -s 4000000 && ulimit -v 1000000 && run "$demo"
    ) >"$WORK_DIR/out" 2>"$errors"
    status=$?
    set -e
    expect_failure "worker start" "$status" "cannot start the worker thread: "
    [[ ! -s $WORK_DIR/out ]] || fail "worker start: printed lines although no worker ran"
  fi
fi
echo "ok: $name ends with a message and status 1 when its output or its worker fails"
