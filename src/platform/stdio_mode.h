// SPDX-License-Identifier: MIT
// Modes of the C standard streams where the platforms differ: whether a stream is a terminal,
// and text or binary.
#pragma once

#include <cstdio>

namespace platform {

// True when `stream` writes to (or reads from) an interactive terminal or console.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// Puts `stream` in binary mode, so that a reader sees line endings exactly as they were written.
// POSIX streams make no difference between text and binary, so there this does nothing.
void use_binary_mode(std::FILE* stream);

}  // namespace platform
