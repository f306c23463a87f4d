// SPDX-License-Identifier: MIT
// unsync_demo's own floor: the formatter that the floor links in place of the demo's, so that
// the program is the demo in everything (worker, the five acquire loads, the 64 KiB blocks) but
// what it makes of the values: one constant line (reference_line.h), as long as the demo's lines
// are on average.
#include "common/snapshot_line.h"
#include "reference_line.h"

#include <cstring>

char* SnapshotLineFormatter::format(const SnapshotValues& values, char* line) noexcept {
  // The values still have to arrive, as in the demo; what becomes of them does not matter.
  static_cast<void>(values);
  // Nor does the state the real formatter keeps from line to line.
  static_cast<void>(last_values_);
  static_cast<void>(last_line_);
  std::memcpy(line, kReferenceLine.data(), kReferenceLine.size());
  return line + kReferenceLine.size();
}
