// SPDX-License-Identifier: MIT
// Writing to a C standard stream that one thread alone uses, as fast as the platform allows,
// with a reason a person understands when the stream fails.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Writes `size` bytes to `stream` without taking the stream's lock, which only a stream used by
// one thread alone may do. Returns false when the stream failed to take them; errno says why
// (EPIPE, "Broken pipe", on every platform when the reader of a pipe has gone).
[[nodiscard]] bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size);

}  // namespace platform
