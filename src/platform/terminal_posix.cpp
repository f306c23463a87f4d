// SPDX-License-Identifier: MIT
// POSIX backend of the terminal service: isatty and the window size the terminal driver keeps.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminal_columns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
    return 0;  // not a terminal: nothing to fit
  }
  return size.ws_col;
}

}  // namespace platform
