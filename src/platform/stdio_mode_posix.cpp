// POSIX backend of the stream-mode service.
#include "platform/stdio_mode.h"

#include <unistd.h>

namespace platform {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void use_binary_mode(std::FILE* /*stream*/) {}

bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size) {
  // One item of `size` bytes: the count is 0 exactly when the stream failed to take it.
#if defined(__GLIBC__)
  return fwrite_unlocked(bytes, size, 1, stream) == 1;
#else
  return std::fwrite(bytes, size, 1, stream) == 1;
#endif
}

}  // namespace platform
