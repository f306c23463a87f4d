// The snapshot line's bytes and the counter's wrap.
#include "common/sample_buffer.h"
#include "common/snapshot_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

std::string line_for(const SnapshotValues& values) {
  char line[kSnapshotLineRoom] = {};
  const char* const end = format_snapshot_line(values, line);
  return {static_cast<const char*>(line), end};
}

TEST(SnapshotLine, HasTheBytesOfTheDecimalFormat) {
  struct Case {
    SnapshotValues values;
    std::string expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, "0 0 0 0 0\n"},
      {{7, 7, 7, 7, 7}, "7 7 7 7 7\n"},
      {{-1, -22, -333, -4444, -55555}, "-1 -22 -333 -4444 -55555\n"},
      {{10, 9, 100, 0, -10}, "10 9 100 0 -10\n"},
      // Repeated fields are copied at a fixed size: what lies past a short copy is overwritten.
      {{5, 5, 123456789, 123456789, 7}, "5 5 123456789 123456789 7\n"},
      {{-1000000000, -1000000000, -1000000000, -1000000000, 1},
       "-1000000000 -1000000000 "
       "-1000000000 -1000000000 1\n"},
      {{INT32_MAX, INT32_MAX, INT32_MIN, 2, -2}, "2147483647 2147483647 -2147483648 2 -2\n"},
      {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
       "-2147483648 -2147483648 -2147483648 -2147483648 -2147483648\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_for(c.values), c.expected);
  }
}

// The wrap is the one step of the counter that can go wrong: a signed increment overflows
// there, which a constant expression refuses to compile and UBSan reports at run time; a counter
// that starts again from 0 instead of going negative fails the check itself.
TEST(Counter, WrapsFromTheLargestToTheSmallestValue) {
  static_assert(next_counter(INT32_MAX) == INT32_MIN);
  volatile std::int32_t largest = INT32_MAX;  // not folded: the increment runs as the demos run it
  EXPECT_EQ(next_counter(largest), INT32_MIN);
}

}  // namespace
