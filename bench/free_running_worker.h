// The worker of unsync_demo, for the reference programs that are measured against it: fills the
// shared buffer with 0, 1, 2, ... at full speed, never pausing.
#pragma once

#include "common/sample_buffer.h"

#include <cstdint>

[[noreturn]] inline void free_running_fill_worker() {
  std::int32_t counter = 0;
  for (;;) {
    fill_slots(counter);
    counter = next_counter(counter);
  }
}
