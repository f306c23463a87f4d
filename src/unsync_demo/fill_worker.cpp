// SPDX-License-Identifier: MIT
// unsync_demo's worker: fill, count, fill again, with nothing in between.
#include "unsync_demo/fill_worker.h"

#include "common/sample_buffer.h"

#include <cstdint>

void fill_worker() {
  std::int32_t counter = 0;
  for (;;) {
    fill_slots(counter);
    counter = next_counter(counter);
  }
}
