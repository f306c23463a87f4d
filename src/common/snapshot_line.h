// The snapshot line: five values as "%d %d %d %d %d\n", slot 0 first.
#pragma once

#include "common/sample_buffer.h"

#include <cstddef>

// The longest value, "-2147483648".
inline constexpr std::size_t kMaxSnapshotFieldLength = 11;

// Longest snapshot line: five longest values, four blanks and the newline.
inline constexpr std::size_t kMaxSnapshotLineLength =
    kSlotCount * kMaxSnapshotFieldLength + (kSlotCount - 1) + 1;

// How many bytes format_snapshot_line() copies at once for a repeated field: the longest field
// and then some, so that the copy has one fixed size.
inline constexpr std::size_t kSnapshotFieldCopySize = 16;

// Bytes format_snapshot_line() may write from the start of a line: the longest line, and room for
// its fixed-size copies of repeated fields.
inline constexpr std::size_t kSnapshotLineRoom = kMaxSnapshotLineLength + kSnapshotFieldCopySize;

// Writes the bytes of "%d %d %d %d %d\n" for `values` at `line`, which must have
// kSnapshotLineRoom writable bytes (bytes past the line's end may be overwritten). Returns the
// byte after the newline.
[[nodiscard]] char* format_snapshot_line(const SnapshotValues& values, char* line) noexcept;
