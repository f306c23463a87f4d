// The floor for unsync_demo's speed: the same worker and the same five acquire loads, then a copy
// of a fixed, already formatted line into the same 64 KiB output buffer. No formatting at all.
#include "common/sample_buffer.h"
#include "free_running_worker.h"
#include "platform/stdio_mode.h"

#include <cstdint>
#include <cstdio>

namespace {

// As long as the demo's lines once its counter has run for a second or so.
constexpr char kFixedLine[] = "123456789 123456789 123456789 123456789 123456789\n";

}  // namespace

int main() {
  prepare_output();
  if (start_worker(free_running_fill_worker) != 0) {
    return 1;
  }
  std::int32_t sink = 0;
  for (;;) {
    for (const std::int32_t value : load_snapshot()) {
      sink ^= value;
    }
    // The demo's own way into stdout, so that the two differ only in the formatting.
    if (!platform::write_unlocked(stdout, kFixedLine, sizeof kFixedLine - 1)) {
      return sink == 0 ? 1 : 2;
    }
  }
}
