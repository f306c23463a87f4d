// SPDX-License-Identifier: MIT
// Win32 backend of the stream-read service: the C run-time's _read on the stream's descriptor,
// which returns what a pipe holds without waiting for more.
#include "platform/stdio_read.h"

#include <io.h>

#include <climits>

namespace platform {

long read_available(std::FILE* stream, char* bytes, std::size_t size) {
  const auto count = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
  return _read(_fileno(stream), bytes, count);
}

}  // namespace platform
