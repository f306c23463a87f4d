// Win32 backend of the stream-mode service, on the C run-time's low-level I/O.
#include "platform/stdio_mode.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>

namespace platform {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void use_binary_mode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size) {
  // The system run-time (msvcrt.dll) exports no lock-free fwrite; an uncontended lock it is.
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
