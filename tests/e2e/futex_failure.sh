#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# When the kernel refuses the event's futex calls, event_demo says why and ends with status 1,
# instead of spinning round a wait that can never sleep. strace makes every futex call fail,
# sleeps and wakes alike.
# Usage: futex_failure.sh EVENT_DEMO
source "$(dirname "$0")/lib.sh"
demo=$1
command -v strace >/dev/null || fail "strace is needed (Debian's strace package)"
# An emulator makes futex calls of its own, which would fail too.
[[ -z $RUNNER ]] || skip "under $RUNNER the emulator's own futex calls would fail as well"

status=0
bounded strace -qq -f -e trace=futex -e inject=futex:error=ENOSYS -o /dev/null \
  "$demo" >/dev/null 2>"$WORK_DIR/errors" || status=$?
hung "$status" && fail "event_demo did not end within $LIMIT s with its futex calls failing"
# strace shares the demo's standard error; its own warnings (such as an injection it could not
# make into a call that was already ending at exit) are not the demo's.
grep -v '^strace: ' "$WORK_DIR/errors" >"$WORK_DIR/demo_errors" || true
mv "$WORK_DIR/demo_errors" "$WORK_DIR/errors"
[[ $status == 1 ]] || fail "status $status, not 1; stderr: $(cat "$WORK_DIR/errors")"
grep -qE '^event_demo: cannot (wait on|set) the (fill|print) event: Function not implemented$' \
  "$WORK_DIR/errors" || fail "no reason on stderr: $(cat "$WORK_DIR/errors")"
[[ $(wc -l <"$WORK_DIR/errors") == 1 ]] || fail "more than one line: $(cat "$WORK_DIR/errors")"
echo "ok: $(cat "$WORK_DIR/errors")"
