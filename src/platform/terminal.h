// SPDX-License-Identifier: MIT
// The terminal or console a standard stream is on, if any, and its size: what only the platform
// can tell.
#pragma once

#include <cstdio>

namespace platform {

// True when `stream` writes to (or reads from) an interactive terminal or console.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// Columns of the terminal or console `stream` writes to, as it is now (a window may be resized);
// 0 when the stream is on none, or the terminal does not say.
[[nodiscard]] int terminal_columns(std::FILE* stream);

}  // namespace platform
