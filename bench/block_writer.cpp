// SPDX-License-Identifier: MIT
// The ceiling for unsync_demo into a pipe: writes one constant block of equally long snapshot
// lines over and over, one write(2) per block, with nothing to load, format or copy. What it
// reaches is what the reader and the pipe can take.
#include "reference_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kBlockSize =
    std::size_t{64} * 1024 / kReferenceLine.size() * kReferenceLine.size();

}  // namespace

int main() {
  std::string block;
  block.reserve(kBlockSize);
  while (block.size() < kBlockSize) {
    block += kReferenceLine;
  }
  for (;;) {
    std::size_t written = 0;
    while (written < block.size()) {
      const ssize_t result = write(STDOUT_FILENO, block.data() + written, block.size() - written);
      if (result < 0 && errno != EINTR) {
        std::fprintf(stderr, "block_writer: standard output: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
      }
      written += result > 0 ? static_cast<std::size_t>(result) : 0;
    }
  }
}
