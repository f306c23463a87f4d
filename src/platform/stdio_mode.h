// Console and stream modes of the C standard streams, where the platforms differ.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// True when `stream` writes to (or reads from) an interactive terminal or console.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// Puts `stream` in binary mode, so that a reader sees line endings exactly as they were written.
// POSIX streams make no difference between text and binary, so there this does nothing.
void use_binary_mode(std::FILE* stream);

// Writes `size` bytes to `stream` without taking the stream's lock, which only a stream used by
// one thread alone may do. Returns false when the stream failed to take them (errno says why).
[[nodiscard]] bool write_unlocked(std::FILE* stream, const char* bytes, std::size_t size);

}  // namespace platform
