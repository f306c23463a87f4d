#!/usr/bin/env bash
# Round trips of the handshake benchmarks, each in a process of its own and interleaved over
# several rounds (so that a slow spell of a shared machine hits all of them alike), with the
# median of each and its ratio to the raw futex token, the floor.
# Usage: bench/run_handshake.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
bench=${1:-build/release}/bench/handshake_bench
[[ -x $bench ]] || { echo "no $bench: it is built when Google Benchmark is installed" >&2; exit 1; }
rounds=${ROUNDS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=(futex_token_floor futex_token_own_line auto_reset_event posix_semaphores mutex_condition)

for ((round = 0; round < rounds; ++round)); do
  for name in "${names[@]}"; do
    "$bench" --benchmark_filter="round_trip/$name" --benchmark_min_time=1 --benchmark_format=csv \
      2>/dev/null | awk -F, 'NR > 1 { print $3 }' >>"$work/$name"
  done
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
floor=$(median "$work/futex_token_floor")
printf '%-22s %12s %10s\n' handshake "round trip" "vs floor"
for name in "${names[@]}"; do
  value=$(median "$work/$name")
  awk -v n="$name" -v v="$value" -v f="$floor" \
    'BEGIN { printf "%-22s %9.2f us %9.2fx\n", n, v / 1000, f / v }'
done
echo "(median of $rounds runs each; a ratio above 1 is faster than the floor)"
