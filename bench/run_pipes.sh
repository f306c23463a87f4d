#!/usr/bin/env bash
# Lines per second through a pipe, side by side with references, and snapshot_check against
# wc -l on the same file. Prints the ratios the project aims for:
#   unsync_demo >= 3x printf_reference, and as close as it gets to fixed_line_floor;
#   snapshot_check reads at >= 1/4 the speed of wc -l.
# Usage: bench/run_pipes.sh [BUILD_DIR]   (default build/release; needs hyperfine)
set -euo pipefail
bin=${1:-build/release}/bin
lines=${LINES_PER_RUN:-5000000}
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mean_seconds NAME COMMAND: hyperfine's mean wall time for COMMAND.
mean_seconds() {
  hyperfine --runs "$runs" --warmup 1 --export-csv "$work/$1.csv" "$2" >/dev/null
  awk -F, 'NR == 2 { print $2 }' "$work/$1.csv"
}

# rate LINES SECONDS, ratio A B
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%8.2f million lines/s", n / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== $lines lines into a pipe (head -n $lines), mean of $runs runs"
demo=$(mean_seconds unsync "$bin/unsync_demo | head -n $lines >/dev/null")
printf_ref=$(mean_seconds printf "$bin/printf_reference | head -n $lines >/dev/null")
floor=$(mean_seconds floor "$bin/fixed_line_floor | head -n $lines >/dev/null")
echo "unsync_demo        $(rate "$lines" "$demo")"
echo "printf_reference   $(rate "$lines" "$printf_ref")"
echo "fixed_line_floor   $(rate "$lines" "$floor")"
echo "unsync_demo / printf_reference: $(ratio "$printf_ref" "$demo")x (goal: at least 3x)"
echo "unsync_demo / fixed_line_floor: $(ratio "$floor" "$demo")x (1.00 is the floor)"

event_lines=$((lines / 10))
event=$(mean_seconds event "$bin/event_demo | head -n $event_lines >/dev/null")
echo "event_demo         $(rate "$event_lines" "$event") ($event_lines lines; two handoffs a line)"

echo "== reading $lines unsync_demo lines from a file"
"$bin/unsync_demo" | head -n "$lines" >"$work/stream.txt" || true
check=$(mean_seconds check "$bin/snapshot_check --expect torn $work/stream.txt >/dev/null")
wc=$(mean_seconds wc "wc -l $work/stream.txt >/dev/null")
echo "snapshot_check     $(rate "$lines" "$check")"
echo "wc -l              $(rate "$lines" "$wc")"
echo "snapshot_check / wc -l: $(ratio "$wc" "$check") (goal: at least 0.25)"
