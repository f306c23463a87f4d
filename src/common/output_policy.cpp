// SPDX-License-Identifier: MIT
// The output policy of the demos: one write per line on a terminal, whole 64 KiB blocks
// otherwise.
#include "common/output_policy.h"

#include "common/snapshot_line.h"
#include "platform/stdio_write.h"
#include "platform/terminal.h"

#include <cstdio>
#include <cstring>

namespace {

// The block being gathered, with kSnapshotLineCapacity bytes past its end for the line that
// completes it: the part of that line beyond the block starts the next one.
char g_block[kOutputBlockSize + kSnapshotLineCapacity];
std::size_t g_block_used = 0;
bool g_line_by_line = false;

}  // namespace

void prepare_output() noexcept {
  g_line_by_line = platform::is_terminal(stdout);
  if (!g_line_by_line) {
    // The blocks are ours, so the stream need not buffer them again. This only fails for an
    // invalid mode or after output has started; then the stream's buffering stays, and the
    // blocks still arrive whole, only copied once more.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
}

char* reserve_output_line() noexcept { return g_block + g_block_used; }

bool commit_output_line(const char* end) noexcept {
  const char* const line = g_block + g_block_used;
  const auto length = static_cast<std::size_t>(end - line);
  // The main thread is the only one that touches standard output, so its lock is not needed.
  if (g_line_by_line) {
    // A terminal's stream is line buffered: this line goes out now, in one write.
    return platform::write_unlocked(stdout, line, length);
  }
  g_block_used += length;
  if (g_block_used < kOutputBlockSize) {
    return true;
  }
  const bool written = platform::write_unlocked(stdout, g_block, kOutputBlockSize);
  g_block_used -= kOutputBlockSize;
  std::memcpy(g_block, g_block + kOutputBlockSize, g_block_used);
  return written;
}
