// SPDX-License-Identifier: MIT
// Win32 backend of the stream-mode service, on the C run-time's low-level I/O.
#include "platform/stdio_mode.h"

#include <fcntl.h>
#include <io.h>

namespace platform {

void use_binary_mode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace platform
