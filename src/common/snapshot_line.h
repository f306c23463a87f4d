// The snapshot line: five values as "%d %d %d %d %d\n", slot 0 first.
#pragma once

#include "common/sample_buffer.h"

#include <array>
#include <cstddef>

// Longest snapshot line: five times "-2147483648", four blanks and the newline.
inline constexpr std::size_t kMaxSnapshotLineLength = 5 * 11 + 4 + 1;

// Bytes format_snapshot_line() may write from the start of a line: the longest line, and room for
// the 16-byte copies it makes of repeated fields.
inline constexpr std::size_t kSnapshotLineRoom = kMaxSnapshotLineLength + 16;

// Writes the bytes of "%d %d %d %d %d\n" for `values` at `line`, which must have
// kSnapshotLineRoom writable bytes (bytes past the line's end may be overwritten). Returns the
// byte after the newline.
[[nodiscard]] char* format_snapshot_line(const SnapshotValues& values, char* line) noexcept;
