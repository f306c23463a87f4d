// SPDX-License-Identifier: MIT
// Reference for unsync_demo's speed: the demo's own worker and the same five acquire loads,
// printed with printf("%d %d %d %d %d\n", ...) at stdio's default buffering.
#include "common/sample_buffer.h"
#include "unsync_demo/fill_worker.h"

#include <cstdint>
#include <cstdio>

int main() {
  if (!start_worker(fill_worker)) {
    return 1;
  }
  for (;;) {
    const SnapshotValues values = load_snapshot();
    if (std::printf("%d %d %d %d %d\n", values[0], values[1], values[2], values[3], values[4]) <
        0) {
      return 1;
    }
  }
}
