// Win32 backend of the system-error service: GetLastError() and the system's message for it,
// with the code itself, which is what a search for the failure needs.
#include "platform/system_error.h"

#include <windows.h>

#include <cstdio>

namespace platform {

int last_error() { return static_cast<int>(GetLastError()); }

const char* describe_error(int error) {
  static char text[256];
  const auto code = static_cast<DWORD>(error);
  const int prefix = std::snprintf(text, sizeof text, "Windows error %lu", code);
  char message[192];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, message, sizeof message, nullptr);
  // The system's messages end in a full stop and CR LF; the line we print has its own ending.
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' ||
                        message[length - 1] == '.')) {
    --length;
  }
  if (length > 0 && prefix > 0) {
    std::snprintf(text + prefix, sizeof text - static_cast<std::size_t>(prefix), ": %.*s",
                  static_cast<int>(length), message);
  }
  return text;
}

}  // namespace platform
