// SPDX-License-Identifier: MIT
// Win32 backend of the terminal service: the C run-time's view of a console, and the visible
// window of the console's screen buffer.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace platform {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int terminal_columns(std::FILE* stream) {
  // The C runtime hands out a stream's handle as an integer; the cast is the documented way back.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) {
    return 0;  // not a console: nothing to fit
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform
