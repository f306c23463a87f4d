// Formatting of the snapshot line, the demos' busiest work after the loads themselves.
#include "common/snapshot_line.h"

#include <charconv>
#include <cstring>

namespace {

static_assert(kSnapshotFieldCopySize >= kMaxSnapshotFieldLength);
// The fifth field starts at most four longest fields and blanks into the line.
static_assert((kSlotCount - 1) * (kMaxSnapshotFieldLength + 1) + kSnapshotFieldCopySize <=
              kSnapshotLineRoom);

// Copies a whole field of up to kSnapshotFieldCopySize bytes at a fixed size: two plain moves
// instead of a call that works out the length. The source is read whole before the destination is
// written, so the two may overlap.
void copy_field(char* to, const char* from) noexcept {
  char field[kSnapshotFieldCopySize];
  std::memcpy(field, from, sizeof field);
  std::memcpy(to, field, sizeof field);
}

}  // namespace

char* format_snapshot_line(const SnapshotValues& values, char* line) noexcept {
  char* field = line;
  char* out = std::to_chars(line, line + kMaxSnapshotFieldLength, values[0]).ptr;
  auto field_length = static_cast<std::size_t>(out - field);
  for (std::size_t slot = 1; slot < kSlotCount; ++slot) {
    *out++ = ' ';
    if (values[slot] == values[slot - 1]) {
      // Most neighbours are equal, even on a torn line: copying their digits is cheaper than
      // converting them again.
      copy_field(out, field);
      field = out;
      out += field_length;
    } else {
      field = out;
      out = std::to_chars(out, out + kMaxSnapshotFieldLength, values[slot]).ptr;
      field_length = static_cast<std::size_t>(out - field);
    }
  }
  *out++ = '\n';
  return out;
}
