// SPDX-License-Identifier: MIT
// POSIX backend of the stream-read service: read(2) on the stream's descriptor.
#include "platform/stdio_read.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

long read_available(std::FILE* stream, char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fileno(stream), bytes, size);
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

}  // namespace platform
