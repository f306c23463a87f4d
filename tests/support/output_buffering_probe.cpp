// Prints one snapshot line the way the demos do, then says on standard error how standard output
// is buffered: "line" or "full", and the buffer's size. The demos choose the buffering before
// their first line; this lets a test see the choice on a terminal, a pipe and a file. glibc only.
#include "common/sample_buffer.h"

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>

int main() {
  prepare_output();
  // stdio settles a stream's buffering when it first writes, so ask after the first line.
  if (!print_snapshot()) {
    return EXIT_FAILURE;
  }
  std::fprintf(stderr, "%s %zu\n", __flbf(stdout) != 0 ? "line" : "full", __fbufsize(stdout));
  return EXIT_SUCCESS;
}
