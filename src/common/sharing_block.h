// SPDX-License-Identifier: MIT
// How far apart data written by different threads must lie for the processor not to move it
// between their cores together.
#pragma once

#include <cstddef>

// What the processor moves between cores in one piece, as far as sharing is concerned: a 64-byte
// line, and on x86 the neighbouring line that its prefetcher fetches with it. Data that the main
// thread writes must not share these 128 bytes with the slots, or every line printed would take
// the slots' line away from the worker (and the worker's next store would take it back).
inline constexpr std::size_t kSharingBlock = 128;
