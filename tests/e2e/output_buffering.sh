#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demos' own output, as the system calls they make show it: into a pipe or a file, whole
# 64 KiB blocks, one write each; on a terminal, one write per line, so that each line shows at
# once. strace records the writes to descriptor 1.
# Usage: output_buffering.sh DEMO...
source "$(dirname "$0")/lib.sh"
command -v strace >/dev/null || fail "strace is needed (Debian's strace package)"
readonly block=65536
# strace, logging each write whole (a line is at most 60 bytes) and nothing else.
readonly strace_writes=(strace -qq -s 100 -e trace=write -e signal=none)

# traced LOG COMMAND...: runs COMMAND (a demo) with its writes to descriptor 1 logged in LOG, one
# line each: the size asked for, the bytes (escaped, whole) and what came of it.
traced() {
  local log=$1
  shift
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  bounded "${strace_writes[@]}" -o "$log" $RUNNER "$@"
}

# write_sizes LOG: the size of each write to descriptor 1, one a line.
write_sizes() { sed -n 's/^write(1, .*, \([0-9]*\)) = .*/\1/p' "$1"; }

# expect_blocks CASE LOG: at least two writes, each of a whole block.
expect_blocks() {
  local sizes
  sizes=$(write_sizes "$2" | sort -u | tr '\n' ' ')
  [[ $sizes == "$block " ]] || fail "$1: writes of $sizes bytes, not of $block alone"
  (($(write_sizes "$2" | wc -l) >= 2)) || fail "$1: fewer than two writes: $(cat "$2")"
}

for demo in "$@"; do
  name=$(basename "$demo")

  # The demo ends by SIGPIPE (or status 1 where SIGPIPE is ignored): the writes are what counts.
  traced "$WORK_DIR/pipe" "$demo" | head -c $((20 * block)) >/dev/null || true
  expect_blocks "$name into a pipe" "$WORK_DIR/pipe"

  # Into a file, until the file size limit (in 512-byte units) stops the demo.
  (
    ulimit -f $((10 * block / 512))
    traced "$WORK_DIR/file" "$demo" >"$WORK_DIR/lines"
  ) 2>/dev/null || true
  expect_blocks "$name into a file" "$WORK_DIR/file"

  # On a terminal: script(1) gives the demo a pseudo-terminal for a second.
  on_terminal "timeout 1 ${strace_writes[*]} -o $WORK_DIR/terminal $RUNNER $demo" >/dev/null ||
    true
  lines=$(grep -c '^write(1, ' "$WORK_DIR/terminal" || true)
  ((lines >= 2)) || fail "$name on a terminal: fewer than two writes: $(head "$WORK_DIR/terminal")"
  # Each write holds one line: a newline at its end (escaped as \n by strace) and none before.
  # What came of it does not matter here: the timeout may stop strace in the middle of the last
  # write, which it then logs as "<detached ...>" in place of the result.
  if grep '^write(1, ' "$WORK_DIR/terminal" | grep -vE '^write\(1, "[-0-9 ]*\\n", [0-9]+(\)| <)'; then
    fail "$name on a terminal: a write that is not one whole line (above)"
  fi
  echo "ok: $name writes $block-byte blocks into a pipe or a file, and a line a write on a terminal"
done
