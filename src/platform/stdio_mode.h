// SPDX-License-Identifier: MIT
// The mode of a C standard stream where the platforms differ: text or binary.
#pragma once

#include <cstdio>

namespace platform {

// Puts `stream` in binary mode, so that a reader sees line endings exactly as they were written.
// POSIX streams make no difference between text and binary, so there this does nothing.
void use_binary_mode(std::FILE* stream);

}  // namespace platform
