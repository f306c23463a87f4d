// SPDX-License-Identifier: MIT
// The snapshot line's format, "%d %d %d %d %d\n": how many values a line holds and how long its
// fields and the line can be. The buffer, the formatter and the stream checker all build on it;
// it builds on nothing of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Values on one line, slot 0's first.
inline constexpr std::size_t kSnapshotFieldCount = 5;

// The values of one line, slot 0's first.
using SnapshotValues = std::array<std::int32_t, kSnapshotFieldCount>;

// The longest value, "-2147483648".
inline constexpr std::size_t kMaxSnapshotFieldLength = 11;

// The characters of the longest snapshot line before its newline: five longest values and four
// blanks.
inline constexpr std::size_t kMaxSnapshotLineLength =
    kSnapshotFieldCount * kMaxSnapshotFieldLength + (kSnapshotFieldCount - 1);

// The bytes of the longest snapshot line, its newline included.
inline constexpr std::size_t kMaxSnapshotLineBytes = kMaxSnapshotLineLength + 1;
