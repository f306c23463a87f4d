// SPDX-License-Identifier: MIT
// unsync_demo's floor with the one decision every formatter of its lines has to make: the floor
// (constant_line.cpp) with the demo's comparison of the five values against the last line's.
// A line that repeats the last one is the reference line; a line that differs is another
// constant line of the same length. Nothing is formatted, but what is written now depends on the
// values, as the demo's lines do: the demo against this floor is what its digits cost.
#include "common/snapshot_line.h"
#include "reference_line.h"

#include <array>
#include <cstring>

namespace {

// The reference line with its last digit changed.
constexpr std::array<char, kReferenceLine.size()> kOtherLine = [] {
  std::array<char, kReferenceLine.size()> line{};
  kReferenceLine.copy(line.data(), line.size());
  line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
  return line;
}();

}  // namespace

char* SnapshotLineFormatter::format(const SnapshotValues& values, char* line) noexcept {
  // The demo's own test.
  if (!repeats_last_line(values)) [[unlikely]] {
    last_values_ = values;
    std::memcpy(line, kOtherLine.data(), kOtherLine.size());
    return line + kOtherLine.size();
  }
  static_cast<void>(last_line_);
  std::memcpy(line, kReferenceLine.data(), kReferenceLine.size());
  return line + kReferenceLine.size();
}
