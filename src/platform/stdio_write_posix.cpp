// SPDX-License-Identifier: MIT
// POSIX backend of the stream-write service.
#include "platform/stdio_write.h"

namespace platform {

bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size) {
  // One item of `size` bytes: the count is 0 exactly when the stream failed to take it.
#if defined(__GLIBC__)
  return fwrite_unlocked(bytes, size, 1, stream) == 1;
#else
  return std::fwrite(bytes, size, 1, stream) == 1;
#endif
}

}  // namespace platform
