// SPDX-License-Identifier: MIT
// unsync_demo's own floor: linked into the demo's sources in place of the real formatter, so
// that the program is the demo in everything (worker, the five acquire loads, the 64 KiB blocks)
// but what it makes of the values: one constant 48-byte line, as long as the demo's lines are on
// average over a run of 20 million.
#include "common/snapshot_line.h"

#include <cstring>

namespace {

constexpr char kLine[] = "12345678 12345678 123456789 123456789 123456789\n";

}  // namespace

char* SnapshotLineFormatter::format(const SnapshotValues& values, char* line) noexcept {
  // The values still have to arrive, as in the demo; what becomes of them does not matter.
  static_cast<void>(values);
  // Nor does the state the real formatter keeps from line to line.
  static_cast<void>(last_values_);
  static_cast<void>(last_line_);
  std::memcpy(line, kLine, sizeof kLine - 1);
  return line + (sizeof kLine - 1);
}
