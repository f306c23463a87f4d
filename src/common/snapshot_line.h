// SPDX-License-Identifier: MIT
// The snapshot line: five values as "%d %d %d %d %d\n", slot 0 first, and its formatter.
#pragma once

#include "common/snapshot_format.h"

#include <cstddef>
#include <cstdint>

// Bytes SnapshotLineFormatter::format() may write from the start of a line. It writes each field
// with fixed-size stores that can reach a few bytes past the field, but never past the longest
// line.
inline constexpr std::size_t kSnapshotLineRoom = kMaxSnapshotLineBytes;

// The text of one value and the blank after it, as two words to be stored one after the other,
// their first character in the lowest byte: `head`, the sign and the digits above the last seven
// (none to four characters), and `body`, the remaining digits (one to seven) and the blank.
// `length` counts both, the blank included. The members are word-sized, so that none has to be
// widened on its way into the arithmetic of the next field.
struct SnapshotFieldText {
  std::uint64_t body;
  std::uint32_t head;
  std::uint32_t head_length;
  std::uint32_t length;
  // Where the last two digits are in `body`, in bits.
  std::uint32_t last_two_shift;
  // The value's last two digits, as a number, when it has at least three digits, so that a change
  // there moves neither sign nor length; kNoEditableDigits when it has fewer.
  std::int64_t last_two;
};

// Farther from 0 to 99 than any step between two 32-bit values can bring it.
inline constexpr std::int64_t kNoEditableDigits = std::int64_t{1} << 40;

// Formats snapshot lines, one after another. Each value is made from the text of the value before
// it, on its line or at the end of the line before: neighbours are mostly equal or one apart, and
// one line differs from the one before in the last digits, so most fields need only their last two
// digits replaced, and a value is converted whole only when more than those changed.
class SnapshotLineFormatter {
 public:
  // Writes the bytes of "%d %d %d %d %d\n" for `values` at `line`, which must have
  // kSnapshotLineRoom writable bytes (bytes past the line's end may be overwritten; none before
  // `line` are touched). Returns the byte after the newline.
  [[nodiscard]] char* format(const SnapshotValues& values, char* line) noexcept;

 private:
  // The last value formatted and its text; before the first line, 0 and "0 ".
  std::int32_t last_value_ = 0;
  SnapshotFieldText last_text_{.body = '0' | ' ' << 8,
                               .head = 0,
                               .head_length = 0,
                               .length = 2,
                               .last_two_shift = 0,
                               .last_two = kNoEditableDigits};
};
