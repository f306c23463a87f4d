// SPDX-License-Identifier: MIT
// Reading a C standard stream's file as the bytes arrive: whatever is there, without waiting
// for a buffer to fill, so that a reader of a slow or stalled pipe still sees each line at once.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Reads up to `size` bytes from the file under `stream` (which must not have been read through
// stdio), waiting only until some are there. Returns how many it read, 0 at the end of the
// file, or -1 when reading failed (errno says why).
[[nodiscard]] long read_available(std::FILE* stream, char* bytes, std::size_t size);

// True when the file under `stream` is one whose reads never wait for a producer (a regular
// file): what follows a read is there already.
[[nodiscard]] bool reads_never_wait(std::FILE* stream);

}  // namespace platform
