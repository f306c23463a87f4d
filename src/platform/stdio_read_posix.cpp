// SPDX-License-Identifier: MIT
// POSIX backend of the stream-read service: read(2) on the stream's descriptor, and fstat(2) for
// the kind of file under it.
#include "platform/stdio_read.h"

#include <sys/stat.h>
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

bool reads_never_wait(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace platform
