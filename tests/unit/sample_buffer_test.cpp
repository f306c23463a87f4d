// SPDX-License-Identifier: MIT
// The counter's wrap. The snapshot line's bytes are compared with snprintf in
// snapshot_line_test.cpp.
#include "common/sample_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

// The wrap is the one step of the counter that can go wrong: a signed increment overflows
// there, which a constant expression refuses to compile and UBSan reports at run time; a counter
// that starts again from 0 instead of going negative fails the check itself.
TEST(Counter, WrapsFromTheLargestToTheSmallestValue) {
  static_assert(next_counter(INT32_MAX) == INT32_MIN);
  volatile std::int32_t largest = INT32_MAX;  // not folded: the increment runs as the demos run it
  EXPECT_EQ(next_counter(largest), INT32_MIN);
}

}  // namespace
