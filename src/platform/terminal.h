// SPDX-License-Identifier: MIT
// The size of the terminal or console a standard stream writes to, which only the platform can
// tell.
#pragma once

#include <cstdio>

namespace platform {

// Columns of the terminal or console `stream` writes to, as it is now (a window may be resized);
// 0 when the stream is on none, or the terminal does not say.
[[nodiscard]] int terminal_columns(std::FILE* stream);

}  // namespace platform
