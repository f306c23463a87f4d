// SPDX-License-Identifier: MIT
// Win32 backend of the stream-read service: the C run-time's _read on the stream's descriptor,
// which returns what a pipe holds without waiting for more, and the kind of file under it.
#include "platform/stdio_read.h"

#include <io.h>
#include <windows.h>

#include <climits>

namespace platform {

long read_available(std::FILE* stream, char* bytes, std::size_t size) {
  const auto count = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
  return _read(_fileno(stream), bytes, count);
}

bool reads_never_wait(std::FILE* stream) {
  // The C run-time hands out a stream's handle as an integer; the cast is the documented way back.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace platform
