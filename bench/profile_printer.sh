#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where unsync_demo's printer thread spends its time: samples the main thread (perf record -e
# cpu-clock, which works without hardware counters, as in a virtual machine) while the program
# writes into a reader, and prints the share of the loads (print_snapshot), the formatter, the
# output policy and the kernel, then the busiest functions.
# Usage: bench/profile_printer.sh PROGRAM [head|dd [SECONDS]]   (default dd, 2 seconds)
#   PROGRAM: unsync_demo, the bench's unsync_demo_floor, or another build of either.
set -euo pipefail
program=${1:?usage: bench/profile_printer.sh PROGRAM [head|dd [SECONDS]]}
reader=${2:-dd}
seconds=${3:-2}
command -v perf >/dev/null || { echo "profile_printer.sh: perf is not installed" >&2; exit 1; }
work=$(mktemp -d)
writer=""
cleanup() {
  [[ -z $writer ]] || kill "$writer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/pipe"
case $reader in
  head) head -n 2000000000 <"$work/pipe" >/dev/null & ;;
  dd) dd bs=64k of=/dev/null status=none <"$work/pipe" & ;;
  *) echo "profile_printer.sh: the reader is head or dd, not $reader" >&2; exit 1 ;;
esac
"$program" >"$work/pipe" &
writer=$!
sleep 0.5  # past the start, and the first lines' short counter
# The main thread's id is the process's: the printer alone, not the worker.
status=0
perf record -q -e cpu-clock -F 9999 -t "$writer" -o "$work/perf.data" -- sleep "$seconds" \
  >/dev/null 2>&1 || status=$?
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
writer=""
((status == 0)) || { echo "profile_printer.sh: perf record failed ($status)" >&2; exit 1; }
perf report -i "$work/perf.data" --no-children --stdio --sort sym 2>/dev/null |
  awk '/^ +[0-9.]+%/' >"$work/report"
[[ -s $work/report ]] || { echo "profile_printer.sh: perf recorded no samples" >&2; exit 1; }
echo "== $program into $reader, the printer thread, $seconds s of cpu-clock samples"
awk '
  { share = $1 + 0; name = $0; sub(/^ +[0-9.]+% +/, "", name) }
  name ~ /^\[k\]/ { kernel += share; next }
  name ~ /print_snapshot/ { loads += share; next }
  name ~ /SnapshotLineFormatter|field_text/ { formatter += share; next }
  name ~ /reserve_output_line|commit_output_line|write_unlocked|libc_write|fwrite/ { output += share; next }
  { other += share }
  END {
    printf "the slots'"'"' loads (print_snapshot)  %5.1f%%\n", loads
    printf "the formatter                   %5.1f%%\n", formatter
    printf "the output policy and write()   %5.1f%%\n", output
    printf "the kernel                      %5.1f%%\n", kernel
    printf "the rest                        %5.1f%%\n", other
  }' "$work/report"
echo "== the busiest functions"
head -n 12 "$work/report"
