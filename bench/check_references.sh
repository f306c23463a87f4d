#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bench's references write what run_pipes.sh takes them for, and a short run of run_pipes.sh
# prints every figure as a number: a reference that cuts its lines or a script that summarises
# an empty list shows here, not in a figure that no one checks. Times nothing.
# Usage: bench/check_references.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/check_references.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# first_lines PROGRAM N: PROGRAM's first N lines, counted by distinct line.
first_lines() {
  { timeout 20 "$1" 2>/dev/null || true; } | head -n "$2" | sort | uniq -c | sort -rn
}
reference=$(sed -n 's/^ *"\(.*\)\\n";$/\1/p' "$root/bench/reference_line.h")
[[ ${#reference} -gt 8 ]] || fail "no reference line read from reference_line.h"

# Past three 64 KiB blocks, where a line first crosses a block's end in every place it can.
lines=20000
for program in block_writer unsync_demo_floor; do
  counts=$(first_lines "$build/bench/$program" "$lines")
  [[ $counts == *" $lines $reference" && $(wc -l <<<"$counts") -eq 1 ]] ||
    fail "$program: not $lines whole reference lines: $counts"
done
# The compare floor: the reference line while the values repeat, one other line of the same
# length once they change (as soon as the worker runs), and nothing else 100,000 lines on.
other=$({ timeout 20 "$build/bench/unsync_demo_compare_floor" 2>/dev/null || true; } |
  awk -v reference="$reference" '
    other != "" && NR >= first + 100000 { exit }
    $0 == reference { next }
    other == "" { other = $0; first = NR; next }
    $0 != other { third = $0; exit }
    END { print third != "" ? "a third line: " third : other }')
[[ -n $other && $other != "a third line"* && ${#other} -eq ${#reference} ]] ||
  fail "unsync_demo_compare_floor: not the reference line and one other as long: '$other'"

# A short run, with the demo as its own baseline so that every part of the report runs.
timeout 120 env LINES_PER_RUN=100000 ROUNDS=2 TEAR_LINES=100000 PIPES_ONLY=1 \
  BASELINE_DEMO="$build/bin/unsync_demo" bash "$root/bench/run_pipes.sh" "$build" >"$work/report" ||
  fail "run_pipes.sh failed: $(cat "$work/report")"
figures=$(grep -cE '^(unsync_demo|block_writer|floor|compare|baseline|torn|lines|[a-z ]+:)' "$work/report" || true)
[[ $figures -ge 30 ]] || fail "run_pipes.sh printed $figures figures: $(cat "$work/report")"
# Every ratio is a median and a range of numbers, every rate a number. The headings name the
# programs' paths, which may hold any word ("/work/infra/..."): only the figures are read.
if grep -v '^== ' "$work/report" | grep -nE '\<(nan|inf)\>|[0-9.]+ \(-\)|: +\(|: *$'; then
  fail "run_pipes.sh printed a figure that is not a number"
fi
number='[0-9]+(\.[0-9]+)?(e[+-]?[0-9]+)?'
figure="$number \\($number-$number\\)"
# A ratio to a baseline that showed no tears in any round (a short run on a busy machine) is
# said as such.
while IFS= read -r line; do
  [[ $line =~ $figure || $line == *": no figure: the baseline showed none in any of "* ]] ||
    fail "not a median and a range: $line"
done < <(grep -E '^[a-z_ ]+(/|per second|percent)' "$work/report" | grep -v 'million lines/s')
echo "ok: the references write whole reference lines; run_pipes.sh printed $figures figures"
