#!/usr/bin/env bash
# A terminal shows each line the moment it is printed (line buffering); a pipe or a file gets
# lines in 64 KiB blocks.
# Usage: output_buffering.sh OUTPUT_BUFFERING_PROBE
source "$(dirname "$0")/lib.sh"
probe=$1

# On a terminal: script(1) gives the probe a pseudo-terminal for its output and its report.
script -qec "$probe" /dev/null </dev/null | tr -d '\r' >"$WORK_DIR/terminal"
expect_contains "$WORK_DIR/terminal" "line "

"$probe" 2>"$WORK_DIR/pipe" | cat >/dev/null
expect_contains "$WORK_DIR/pipe" "full 65536"

"$probe" >"$WORK_DIR/lines" 2>"$WORK_DIR/file"
expect_contains "$WORK_DIR/file" "full 65536"
echo "ok: line buffering on a terminal, 64 KiB blocks into a pipe or a file"
