// SPDX-License-Identifier: MIT
// The snapshot line: five values as "%d %d %d %d %d\n", slot 0 first, and its formatter.
#pragma once

#include "common/snapshot_format.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The capacity a line's buffer needs for SnapshotLineFormatter::format(), which may write all of
// it: the longest line rounded up to whole 16-byte pieces. A line that repeats the one before is
// copied whole, in those pieces; a new one is written a field at a time with fixed-size stores
// that can reach a few bytes past the field, but never past the longest line.
inline constexpr std::size_t kSnapshotLineCapacity = (kMaxSnapshotLineBytes + 15) / 16 * 16;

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
  // Where the last four digits are in `body`, in bits.
  std::uint32_t last_four_shift;
  // The value's last four digits, as a number, when it has at least five digits, so that a change
  // there moves neither sign nor length; kNoEditableDigits when it has fewer.
  std::int64_t last_four;
};

// Farther from 0 to 9999 than any step between two 32-bit values can bring it.
inline constexpr std::int64_t kNoEditableDigits = std::int64_t{1} << 40;

// Formats snapshot lines, one after another. Most lines repeat the line before (the printer takes
// several snapshots while the worker waits for the slots' cache line to come back), and those are
// copied whole from the formatter's copy of the last line, with nothing that waits for the values
// but one comparison. In a new line each value is made from the text of the value before it, on
// its line or at the end of the line before: neighbours are mostly equal or one apart, and one
// line differs from the one before in the last digits, so most fields need only their last four
// digits replaced, and a value is converted whole only when more than those changed.
class SnapshotLineFormatter {
 public:
  // Writes the bytes of "%d %d %d %d %d\n" for `values` at `line`, which must have
  // kSnapshotLineCapacity writable bytes (bytes past the line's end may be overwritten; none before
  // `line` are touched). Returns the byte after the newline.
  [[nodiscard]] char* format(const SnapshotValues& values, char* line) noexcept;

 private:
  // Whether `values` are all those of the last line, folded into one word, so that the caller
  // makes one branch on all five values. The bench's compare floor makes the same test.
  [[nodiscard]] bool repeats_last_line(const SnapshotValues& values) const noexcept {
    std::uint32_t changed = 0;
#pragma GCC unroll 5
    for (std::size_t slot = 0; slot < kSnapshotFieldCount; ++slot) {
      changed |=
          static_cast<std::uint32_t>(values[slot]) ^ static_cast<std::uint32_t>(last_values_[slot]);
    }
    return changed == 0;
  }

  // Writes a line whose values are not all those of the last line.
  char* format_new_line(const SnapshotValues& values, char* line) noexcept;

  // The last line's values and its bytes (a copy, with what lies past its end of no meaning);
  // before the first line, five zeros. The bytes are aligned to their own size, one cache line,
  // so that a repeated line is copied out of one cache line, never two.
  SnapshotValues last_values_{};
  std::size_t last_length_ = sizeof "0 0 0 0 0\n" - 1;
  alignas(kSnapshotLineCapacity) std::array<char, kSnapshotLineCapacity> last_line_{
      '0', ' ', '0', ' ', '0', ' ', '0', ' ', '0', '\n'};
  // The last value formatted and its text, the line's last field.
  std::int32_t last_value_ = 0;
  SnapshotFieldText last_text_{.body = '0' | ' ' << 8,
                               .head = 0,
                               .head_length = 0,
                               .length = 2,
                               .last_four_shift = 0,
                               .last_four = kNoEditableDigits};
};
