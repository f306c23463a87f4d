// SPDX-License-Identifier: MIT
// POSIX backend of the stream-mode service.
#include "platform/stdio_mode.h"

#include <unistd.h>

namespace platform {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void use_binary_mode(std::FILE* /*stream*/) {}

}  // namespace platform
