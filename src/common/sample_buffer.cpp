// The shared buffer and the fill, snapshot and output steps of both demos.
#include "common/sample_buffer.h"

#include "platform/stdio_mode.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Its own cache line, so that the worker's stores do not also evict unrelated data; constinit,
// so that it is zero before any code runs, whatever order files are initialised in.
alignas(64) constinit std::atomic<std::int32_t> g_slots[kSlotCount]{};

namespace {

// 64 KiB: a pipe takes a whole buffer in one write, and a reader gets long runs of lines.
constexpr std::size_t kOutputBufferSize = std::size_t{64} * 1024;
char g_output_buffer[kOutputBufferSize];

}  // namespace

void fill_slots(std::int32_t counter) noexcept {
  for (std::atomic<std::int32_t>& slot : g_slots) {
    slot.store(counter, std::memory_order_release);
  }
}

std::size_t format_snapshot_line(const SnapshotValues& values, SnapshotLine& line) noexcept {
  char* out = line.data();
  char* const end = line.data() + line.size();
  const char* previous_field = out;
  std::size_t previous_length = 0;
  for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
    if (slot > 0 && values[slot] == values[slot - 1]) {
      // Most neighbours are equal, even on a torn line: copying their digits is cheaper than
      // converting them again.
      std::memcpy(out, previous_field, previous_length);
      out += previous_length;
    } else {
      // The line is sized for the longest values, so to_chars cannot run out of room.
      char* const field = out;
      out = std::to_chars(out, end, values[slot]).ptr;
      previous_field = field;
      previous_length = static_cast<std::size_t>(out - field);
    }
    *out++ = slot + 1 < kSlotCount ? ' ' : '\n';
  }
  return static_cast<std::size_t>(out - line.data());
}

void prepare_output() noexcept {
  if (!platform::is_terminal(stdout)) {
    // Only fails for an invalid mode or after I/O has started; then the default buffering stays.
    std::setvbuf(stdout, g_output_buffer, _IOFBF, sizeof g_output_buffer);
  }
}

bool print_snapshot() noexcept {
  const SnapshotValues values = load_snapshot();
  SnapshotLine line;
  const std::size_t length = format_snapshot_line(values, line);
  // The main thread is the only one that touches standard output, so its lock is not needed.
  return platform::write_unlocked(stdout, line.data(), length);
}

int start_worker(platform::ThreadRoutine routine) noexcept {
  return platform::start_detached_thread(routine);
}

void exit_with_failure(const char* program, const char* what, int error) noexcept {
  // One write, so that the message stays whole on an unbuffered standard error.
  char message[256];
  if (error != 0) {
    std::snprintf(message, sizeof message, "%s: %s: %s\n", program, what, std::strerror(error));
  } else {
    std::snprintf(message, sizeof message, "%s: %s\n", program, what);
  }
  std::fputs(message, stderr);
  std::_Exit(EXIT_FAILURE);
}
