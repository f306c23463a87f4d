// SPDX-License-Identifier: MIT
// Win32 backend of the stream-write service, on the system run-time (msvcrt.dll).
#include "platform/stdio_write.h"

#include <windows.h>

#include <cerrno>

namespace platform {

bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size) {
  // msvcrt.dll exports no lock-free fwrite; an uncontended lock it is.
  // One item of `size` bytes: the count is 0 exactly when the stream failed to take it.
  if (std::fwrite(bytes, size, 1, stream) == 1) {
    return true;
  }
  // A pipe whose reader has gone fails with ERROR_NO_DATA (ERROR_PIPE_NOT_CONNECTED under
  // Wine), which the run-time turns into EINVAL, "Invalid argument"; say what happened instead.
  const DWORD error = GetLastError();
  if (error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE) {
    errno = EPIPE;
  }
  return false;
}

}  // namespace platform
