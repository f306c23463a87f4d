// SPDX-License-Identifier: MIT
// The ceiling for unsync_demo into a pipe: writes an endless stream of one constant snapshot
// line, in 64 KiB blocks as the demo does, one write(2) per block, with nothing to load, format
// or copy. What it reaches is what the reader and the pipe can take.
#include "reference_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
// Whole blocks that hold whole lines: a line may cross from one block into the next, as the
// demo's do, and the stream is still the one line over and over. A block of whole lines would
// be a few bytes short of 64 KiB and leave the pipe's last page part-filled at every write.
constexpr std::size_t kCycleSize = std::lcm(kBlockSize, kReferenceLine.size());

}  // namespace

int main() {
  std::string cycle;
  cycle.reserve(kCycleSize);
  while (cycle.size() < kCycleSize) {
    cycle += kReferenceLine;
  }
  for (std::size_t block = 0;; block = (block + kBlockSize) % kCycleSize) {
    std::size_t written = 0;
    while (written < kBlockSize) {
      const ssize_t result =
          write(STDOUT_FILENO, cycle.data() + block + written, kBlockSize - written);
      if (result < 0 && errno != EINTR) {
        std::fprintf(stderr, "block_writer: standard output: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
      }
      written += result > 0 ? static_cast<std::size_t>(result) : 0;
    }
  }
}
