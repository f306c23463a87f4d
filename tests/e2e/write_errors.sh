#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# When standard output stops taking lines, a demo says so on standard error and ends with
# status 1, instead of writing into nothing for ever. Likewise when its worker cannot start.
# Usage: write_errors.sh DEMO
source "$(dirname "$0")/lib.sh"
demo=$1
name=$(basename "$demo" .exe)
errors=$WORK_DIR/errors
out=$WORK_DIR/out

# The ways a demo's output or worker can fail, each started by the function of its name.
# A reader that goes away, with SIGPIPE ignored (as a parent may leave it): the write fails.
broken_pipe() {
  (
    trap '' PIPE
    run "$demo"
  ) 2>"$errors" | head -n 1 >/dev/null || return "${PIPESTATUS[0]}"
}
full_device() { run "$demo" >/dev/full 2>"$errors"; }
closed_stdout() { run "$demo" >&- 2>"$errors"; }
# Its default stack (the stack limit) does not fit in the address space the process may use.
worker_start() { (ulimit -s 4000000 && ulimit -v 1000000 && run "$demo") >"$out" 2>"$errors"; }

# case, the message after "DEMO: ", and where the case cannot run (a reason to skip it, or
# nothing).
cases=(
  "broken_pipe|standard output: Broken pipe|"
  "full_device|standard output: No space left on device|"
  "closed_stdout|standard output: Bad file descriptor|windows"
  "worker_start|cannot start the worker thread: |sanitized emulated"
)

# skip_reason WHERE...: why the case cannot run in this build, or nothing.
skip_reason() {
  local where
  for where in "$@"; do
    if [[ $where == windows ]] && is_windows_build; then
      echo "not under Wine, where the shell's closed descriptor is not the program's"
    elif [[ $where == sanitized && -n ${SANITIZED:-} ]]; then
      echo "a sanitizer reserves more address space than the limit"
    elif [[ $where == emulated && -n $RUNNER ]]; then
      echo "the emulator itself cannot start under that limit"
    else
      continue
    fi
    return
  done
}

for row in "${cases[@]}"; do
  IFS='|' read -r case message where <<<"$row"
  # shellcheck disable=SC2086  # the places where a case cannot run are words
  reason=$(skip_reason $where)
  if [[ -n $reason ]]; then
    echo "skipped $case: $reason"
    continue
  fi
  : >"$out"
  status=0
  "$case" || status=$?
  hung "$status" && fail "$case: $name did not end within $LIMIT s"
  [[ $status == 1 ]] || fail "$case: status $status, not 1; stderr: $(cat "$errors")"
  expect_contains "$errors" "$name: $message"
  [[ $(wc -l <"$errors") == 1 ]] || fail "$case: more than one line on stderr: $(cat "$errors")"
  [[ ! -s $out ]] || fail "$case: printed lines although the worker did not start"
done
echo "ok: $name ends with a message and status 1 when its output or its worker fails"
