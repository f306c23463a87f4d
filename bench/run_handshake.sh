#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Round trips of the handshake benchmarks, each in a process of its own and interleaved over
# several rounds (so that a slow spell of a shared machine hits all of them alike), with the
# median and range of each and the median of its ratios to the raw futex token, the floor, taken
# round by round. With a second build directory, that build's event runs in the same rounds too,
# as "auto_reset_event_before": a change to the event measured against what it replaces.
# Usage: bench/run_handshake.sh [BUILD_DIR [BEFORE_BUILD_DIR]]   (default build/dev)
# CPUS=LIST (taskset's form, such as 12,13) runs every benchmark on those processors only, which
# keeps the scheduler from moving the two threads about on a busy shared machine.
set -euo pipefail
bench=${1:-build/dev}/bench/handshake_bench
before=${2:+$2/bench/handshake_bench}
for binary in "$bench" ${before:+"$before"}; do
  [[ -x $binary ]] || { echo "no $binary: it is built when Google Benchmark is installed" >&2; exit 1; }
done
rounds=${ROUNDS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=(futex_token_floor futex_token_own_line auto_reset_event posix_semaphores mutex_condition)
[[ -z $before ]] || names+=(auto_reset_event_before)

# run NAME: one run of NAME's benchmark; prints its real time per round trip in nanoseconds.
run() {
  local binary=$bench filter=$1
  if [[ $1 == auto_reset_event_before ]]; then
    binary=$before filter=auto_reset_event
  fi
  local time
  local pin=()
  [[ -z ${CPUS:-} ]] || pin=(taskset -c "$CPUS")
  time=$("${pin[@]}" "$binary" --benchmark_filter="^round_trip/$filter/" --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null | awk -F, 'NR > 1 { print $3 }')
  [[ -n $time ]] || { echo "$binary gave no figure for $filter" >&2; exit 1; }
  echo "$time"
}

for ((round = 0; round < rounds; ++round)); do
  floor=
  for name in "${names[@]}"; do
    value=$(run "$name")
    echo "$value" >>"$work/$name"
    floor=${floor:-$value}  # the floor runs first in each round
    awk -v f="$floor" -v v="$value" 'BEGIN { print f / v }' >>"$work/$name.ratio"
  done
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo, hi }'; }
printf '%-24s %12s %17s %10s %13s\n' handshake "round trip" "range" "vs floor" "range"
for name in "${names[@]}"; do
  read -r low high < <(range "$work/$name")
  read -r ratio_low ratio_high < <(range "$work/$name.ratio")
  awk -v n="$name" -v v="$(median "$work/$name")" -v lo="$low" -v hi="$high" \
    -v r="$(median "$work/$name.ratio")" -v rlo="$ratio_low" -v rhi="$ratio_high" \
    'BEGIN { printf "%-24s %9.2f us %7.2f-%-6.2f us %9.2fx %6.2f-%-6.2f\n",
             n, v / 1000, lo / 1000, hi / 1000, r, rlo, rhi }'
done
echo "(median of $rounds interleaved rounds${CPUS:+ on processors $CPUS}; ratios to the floor of the same" \
  "round, above 1 is faster)"
