#!/usr/bin/env bash
# When standard output stops taking lines, a demo says so on standard error and ends with
# status 1, instead of writing into nothing for ever. Likewise when its worker cannot start.
# Usage: write_errors.sh DEMO
source "$(dirname "$0")/lib.sh"
demo=$1
name=$(basename "$demo" .exe)

# expect_failure CASE STATUS ERRORS_FILE MESSAGE
expect_failure() {
  [[ $2 == 1 ]] || fail "$1: status $2, not 1; stderr: $(cat "$3")"
  expect_contains "$3" "$name: $4"
  [[ $(wc -l <"$3") == 1 ]] || fail "$1: more than one line on stderr: $(cat "$3")"
}

errors=$WORK_DIR/errors

# A reader that goes away, with SIGPIPE ignored (as a parent may leave it): the write fails.
set +e
(
  trap '' PIPE
  exec $RUNNER "$demo"
) 2>"$errors" | head -n 1 >/dev/null
status=${PIPESTATUS[0]}
set -e
expect_failure "broken pipe" "$status" "$errors" "standard output: Broken pipe"

# A full device.
set +e
run "$demo" >/dev/full 2>"$errors"
status=$?
set -e
expect_failure "full device" "$status" "$errors" "standard output: No space left on device"

if ! is_windows_build; then
  # A closed standard output.
  set +e
  run "$demo" >&- 2>"$errors"
  status=$?
  set -e
  expect_failure "closed stdout" "$status" "$errors" "standard output: Bad file descriptor"

  # A worker that cannot start: its default stack (the stack limit) does not fit in the address
  # space the process may use. Sanitizers reserve huge address ranges, so they cannot run here.
  if [[ -z ${SANITIZED:-} ]]; then
    set +e
    (
      ulimit -s 4000000 && ulimit -v 1000000 && exec "$demo"
    ) >"$WORK_DIR/out" 2>"$errors"
    status=$?
    set -e
    expect_failure "worker start" "$status" "$errors" "cannot start the worker thread"
    [[ ! -s $WORK_DIR/out ]] || fail "worker start: printed lines although no worker ran"
  fi
fi
echo "ok: $name ends with a message and status 1 when its output or its worker fails"
