// SPDX-License-Identifier: MIT
// How far apart data that different threads write must lie to avoid false sharing.
#pragma once

#include <cstddef>

namespace platform {

// The span that C++17 calls std::hardware_destructive_interference_size, fixed for every target
// rather than taken from the compiler (clang 14's library does not define it, and g++ gives 64
// on x86-64). A cache line is 64 bytes on every processor the programs run on, but x86's
// adjacent-line prefetcher fetches a line's 128-byte-aligned neighbour with it, so two objects
// in one 128-byte block still contend: a store to either takes both lines away from the other
// core.
inline constexpr std::size_t kDestructiveInterferenceSize = 128;

}  // namespace platform
