// SPDX-License-Identifier: MIT
// POSIX backend of the stream-mode service.
#include "platform/stdio_mode.h"

namespace platform {

void use_binary_mode(std::FILE* /*stream*/) {}

}  // namespace platform
