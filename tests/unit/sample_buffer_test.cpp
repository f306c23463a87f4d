// The snapshot line's bytes, the counter's wrap and the fill step.
#include "common/sample_buffer.h"
#include "common/snapshot_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

std::string line_for(const SnapshotValues& values) {
  char line[kSnapshotLineRoom] = {};
  SnapshotLineFormatter formatter;
  const char* const end = formatter.format(values, line);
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

TEST(SnapshotLine, LongestLineHas59CharactersBeforeTheNewline) {
  const std::string line = line_for({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN});
  EXPECT_EQ(line.size(), 60U);
  EXPECT_EQ(line.size(), kMaxSnapshotLineBytes);
  EXPECT_EQ(line.size() - 1, kMaxSnapshotLineLength);
  EXPECT_EQ(line.back(), '\n');
}

TEST(Counter, CountsUpAndWrapsFromTheLargestToTheSmallestValue) {
  struct Case {
    std::int32_t counter;
    std::int32_t next;
  };
  const Case cases[] = {
      {0, 1},
      {41, 42},
      {-2, -1},
      {-1, 0},
      {INT32_MAX - 1, INT32_MAX},
      {INT32_MAX, INT32_MIN},
      {INT32_MIN, INT32_MIN + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_counter(c.counter), c.next) << "after " << c.counter;
  }
  static_assert(next_counter(INT32_MAX) == INT32_MIN, "usable in constant expressions");
}

TEST(FillSlots, WritesTheCounterIntoEverySlot) {
  for (const std::atomic<std::int32_t>& slot : g_slots) {
    EXPECT_EQ(slot.load(), 0) << "the buffer starts zeroed";
  }
  const std::int32_t after_wrap = next_counter(INT32_MAX);
  fill_slots(after_wrap);
  EXPECT_EQ(line_for(load_snapshot()),
            "-2147483648 -2147483648 -2147483648 -2147483648 -2147483648\n");
}

}  // namespace
