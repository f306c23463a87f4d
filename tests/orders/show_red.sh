#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the order check failing on each weakening it guards against: builds the two demos from a
# copy of the sources with one weakening applied, for 64-bit Arm (and, for sequentially
# consistent stores, formatting between a snapshot's loads and the sample buffer's padding,
# x86-64), and expects check_orders.py to fail. Run by hand after changing the check:
#   bash tests/orders/show_red.sh   (needs g++-aarch64-linux-gnu; about two minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# weaken NAME ARCH SED_SCRIPT FILE...: the check must fail on the demos built with SED_SCRIPT
# applied to FILE... (paths below src/).
weaken() {
  local name=$1 architecture=$2 script=$3
  shift 3
  rm -rf "$work/src" "$work/build"
  cp -r "$root/src" "$root/CMakeLists.txt" "$root/cmake" "$root/man" "$work/"
  mkdir -p "$work/tools" && cp -r "$root/tools/snapshot_check" "$work/tools/"
  for file in "$@"; do
    sed -i "$script" "$work/src/$file"
    cmp -s "$work/src/$file" "$root/src/$file" && { echo "FAIL: $name changed nothing in $file"; exit 1; }
  done
  local toolchain=() objdump=objdump
  if [[ $architecture == aarch64 ]]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
    objdump=aarch64-linux-gnu-objdump
  fi
  cmake -S "$work" -B "$work/build" "${toolchain[@]}" -DBUILD_TESTING=OFF \
    -DDEMOS_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$work/build" -j8 --target unsync_demo event_demo >/dev/null
  if python3 -B "$root/tests/orders/check_orders.py" "$architecture" "$objdump" \
    "$work/build/bin/unsync_demo" "$work/build/bin/event_demo" >"$work/out" 2>&1; then
    echo "FAIL: $name: the check passed"
    failures=$((failures + 1))
  else
    echo "ok, red: $name: $(grep -m1 FAIL "$work/out")" | tee -a "$work/red"
  fi
}

# The Linux backend of the event, whatever its file is called: the one that is not Win32's.
events=()
for file in "$root"/src/platform/auto_reset_event_*.cpp; do
  [[ $file == *_win.cpp ]] || events+=("platform/${file##*/}")
done
((${#events[@]} == 1)) || { echo "FAIL: not one Linux backend of the event: ${events[*]}"; exit 1; }
event=${events[0]}
every_order='s/memory_order_\(release\|acquire\)/memory_order_relaxed/g'
one_store='s|^    slot.store(counter, std::memory_order_release);|    slot.store(counter, \&slot == \&g_slots[2] ? std::memory_order_relaxed : std::memory_order_release);|'
one_load='s|^  values\[2\] = g_slots\[2\].load(std::memory_order_acquire);|  values[2] = g_slots[2].load(std::memory_order_relaxed);|'
# The printer hands the formatter no snapshot, and the formatter loads each slot as it comes to
# its field: the same bytes, a snapshot stretched by the formatting.
formatting_between_loads='s|^  const SnapshotValues values = load_snapshot();|  const SnapshotValues values{};|
s|^#include "common/snapshot_line.h"$|#include "common/snapshot_line.h"\n#include "common/sample_buffer.h"|
s|^  for (const std::int32_t value : values) {|  for (const std::atomic<std::int32_t>\& slot : g_slots) {\n    const std::int32_t value = slot.load(std::memory_order_acquire);\n    static_cast<void>(values);|'

weaken "every order relaxed" aarch64 "$every_order" \
  common/sample_buffer.h common/sample_buffer.cpp "$event"
weaken "the stores relaxed" aarch64 "$every_order" common/sample_buffer.cpp
weaken "the loads relaxed" aarch64 "$every_order" common/sample_buffer.h
weaken "one slot's store relaxed" aarch64 "$one_store" common/sample_buffer.cpp
weaken "one slot's load relaxed" aarch64 "$one_load" common/sample_buffer.h
weaken "a set's compare-and-swap that releases its waiter without release" aarch64 \
  's/compare_exchange_strong(found, kReleased, std::memory_order_release,/compare_exchange_strong(found, kReleased, std::memory_order_acquire,/' "$event"
weaken "a relaxed load of the waiter's word before it sleeps" aarch64 \
  's/waiter->word.load(std::memory_order_acquire) == kReleased/waiter->word.load(std::memory_order_relaxed) == kReleased/' \
  "$event"
weaken "a relaxed compare-and-swap that locks a free lock" aarch64 \
  '/seen | kLockedBit | slept,$/{n;s/std::memory_order_acquire, std::memory_order_relaxed/std::memory_order_relaxed, std::memory_order_relaxed/}' \
  "$event"
weaken "a relaxed exchange that unlocks" aarch64 \
  's/exchange(kUnlocked, std::memory_order_release)/exchange(kUnlocked, std::memory_order_relaxed)/' "$event"
weaken "a relaxed exchange that unlocks and turns the signal on" aarch64 \
  's/exchange(kSignalBit, std::memory_order_release)/exchange(kSignalBit, std::memory_order_relaxed)/' "$event"
weaken "a relaxed fetch-and that takes the signal" aarch64 \
  's/fetch_and(~kSignalBit, std::memory_order_acquire)/fetch_and(~kSignalBit, std::memory_order_relaxed)/' "$event"
weaken "a compare-and-swap that gives a waiter's record up without release" aarch64 \
  's/compare_exchange_strong(found, kAbandoned, std::memory_order_acq_rel,/compare_exchange_strong(found, kAbandoned, std::memory_order_acquire,/' \
  "$event"
weaken "a relaxed compare-and-swap that takes a record" aarch64 \
  's/compare_exchange_strong(found, kWaiting, std::memory_order_acquire,/compare_exchange_strong(found, kWaiting, std::memory_order_relaxed,/' \
  "$event"
weaken "a relaxed store that frees a record" aarch64 \
  's/record.word.store(kFree, std::memory_order_release)/record.word.store(kFree, std::memory_order_relaxed)/' "$event"
weaken "sequentially consistent stores" x86_64 's/store(counter, std::memory_order_release)/store(counter, std::memory_order_seq_cst)/' \
  common/sample_buffer.cpp
for architecture in aarch64 x86_64; do
  weaken "formatting between the loads ($architecture)" "$architecture" "$formatting_between_loads" \
    common/sample_buffer.cpp common/snapshot_line.cpp
done
weaken "the slots on a shared cache line" x86_64 \
  's/^class alignas(platform::kDestructiveInterferenceSize) SampleBuffer {/class SampleBuffer {/' \
  common/sample_buffer.h
((failures == 0)) || { echo "$failures weakening(s) went unnoticed"; exit 1; }
# The README shows these lines: they must still be what a run prints.
python3 -B "$root/tests/orders/readme_samples.py" "$root/tests/orders/README.md" show_red \
  cat "$work/red"
echo "ok: every weakening fails the check"
