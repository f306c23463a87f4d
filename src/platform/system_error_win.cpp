// SPDX-License-Identifier: MIT
// Win32 backend of the system-error service: GetLastError() and the system's message for it,
// with the code itself, which is what a search for the failure needs; errno and the run-time's
// text for it.
#include "platform/system_error.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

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

// The run-time's own table: msvcrt's errno values are the C library's, not the system's codes.
// NOLINTNEXTLINE(concurrency-mt-unsafe): single caller by contract, see the header.
const char* describe_errno(int error) { return std::strerror(error); }

}  // namespace platform
