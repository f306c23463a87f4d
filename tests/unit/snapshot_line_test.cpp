// SPDX-License-Identifier: MIT
// The snapshot line formatter against snprintf("%d %d %d %d %d\n"): edge values in every field
// and next to every other, each line new and repeated, and many lines shaped like the demo's,
// each run of lines through one formatter and written one after another as into an output block.
#include "common/snapshot_line.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string printf_line(const SnapshotValues& values) {
  char text[kMaxSnapshotLineBytes + 1];
  const int length = std::snprintf(text, sizeof text, "%d %d %d %d %d\n", values[0], values[1],
                                   values[2], values[3], values[4]);
  return {static_cast<const char*>(text), static_cast<std::size_t>(length)};
}

std::string describe(const SnapshotValues& values) {
  std::string text = "values";
  for (const std::int32_t value : values) {
    text += ' ' + std::to_string(value);
  }
  return text;
}

// Formats `values` at `line` and compares what lies between `line` and the end it returns.
testing::AssertionResult formats_like_printf(SnapshotLineFormatter& formatter,
                                             const SnapshotValues& values, char* line) {
  const char* const end = formatter.format(values, line);
  const std::string expected = printf_line(values);
  const std::string actual(static_cast<const char*>(line), end);
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << describe(values) << ": formatted '" << actual << "', printf gives '" << expected << "'";
}

// 0, 1 and -1, every power of ten that fits and its neighbours, the ends of the range and theirs.
std::vector<std::int32_t> edge_values() {
  std::vector<std::int32_t> values = {0, 1, -1, INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1};
  for (std::int32_t power = 10; power <= 1000000000; power *= 10) {
    for (const std::int32_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    if (power == 1000000000) {
      break;
    }
  }
  return values;
}

TEST(SnapshotLineFormat, EdgeValuesMatchPrintfInEveryFieldAndNextToEachOther) {
  const std::vector<std::int32_t> edges = edge_values();
  // Exactly kSnapshotLineCapacity bytes, all that the formatter may write: a store past them is
  // caught by AddressSanitizer.
  std::array<char, kSnapshotLineCapacity> line{};
  // Each line both on its own and after all the lines before it, whose last value the formatter
  // starts from, and each a second time, as the repeat of the line before.
  SnapshotLineFormatter continuing;
  const auto matches = [&](const SnapshotValues& values) {
    SnapshotLineFormatter fresh;
    testing::AssertionResult alone = formats_like_printf(fresh, values, line.data());
    if (!alone) {
      return alone << " (a fresh formatter)";
    }
    testing::AssertionResult after = formats_like_printf(continuing, values, line.data());
    if (!after) {
      return after << " (after the lines before)";
    }
    line.fill('#');  // what a repeat leaves of the line before would show
    return formats_like_printf(continuing, values, line.data()) << " (repeated)";
  };
  for (const std::int32_t a : edges) {
    for (const std::int32_t b : edges) {
      // a up to a boundary and b after it (all a, all b, and each place of a change), then the
      // two taking turns.
      for (std::size_t boundary = 0; boundary <= kSnapshotFieldCount; ++boundary) {
        SnapshotValues values{};
        for (std::size_t slot = 0; slot < kSnapshotFieldCount; ++slot) {
          values[slot] = slot < boundary ? a : b;
        }
        ASSERT_TRUE(matches(values));
      }
      ASSERT_TRUE(matches({a, b, a, b, a}));
    }
  }
}

// Lines as the demo prints them: most repeat the line before; in the others the rightmost value
// is the counter's value when slot 4 was loaded, and each value to its left is the same pass or a
// later one: mostly equal, often one ahead, now and then a few or many. Between lines the counter
// moves on by as much.
class DemoShapedLines {
 public:
  DemoShapedLines(std::uint32_t seed, std::uint32_t start) : random_(seed), counter_(start) {}

  SnapshotValues next() {
    if (random_() % 100 < 60) {
      return values_;
    }
    counter_ += step();
    std::uint32_t value = counter_;
    for (std::size_t slot = kSnapshotFieldCount; slot-- > 0;) {
      values_[slot] = static_cast<std::int32_t>(value);
      value += step();  // wraps, in unsigned arithmetic, as the counter does
    }
    return values_;
  }

 private:
  std::uint32_t step() {
    const std::uint32_t kind = random_() % 100;
    if (kind < 50) {
      return 0;
    }
    if (kind < 75) {
      return 1;
    }
    if (kind < 88) {
      return static_cast<std::uint32_t>(random_() % 150);  // across a hundred, or not
    }
    if (kind < 93) {
      return static_cast<std::uint32_t>(random_() % 12000);  // across ten thousand, or not
    }
    if (kind < 97) {
      return static_cast<std::uint32_t>(random_() % 100000);
    }
    return static_cast<std::uint32_t>(random_());
  }

  std::mt19937 random_;
  std::uint32_t counter_;
  SnapshotValues values_{};  // the first line repeats what a formatter starts from: zeros
};

TEST(SnapshotLineFormat, DemoShapedLinesInARowMatchPrintf) {
  // Where runs start: the first lines, every digit count's edge, both wraps, and anywhere.
  std::vector<std::uint32_t> starts = {0U, static_cast<std::uint32_t>(INT32_MAX) - 500U, 0U - 500U};
  for (std::uint32_t power = 10; power <= 1000000000U; power *= 10) {
    starts.push_back(power - 300U);
    starts.push_back(0U - power - 300U);
    if (power == 1000000000U) {
      break;
    }
  }
  std::mt19937 anywhere(17);
  while (starts.size() < 48) {
    starts.push_back(static_cast<std::uint32_t>(anywhere()));
  }
  constexpr std::size_t kLinesPerRun = 2500;
  // The lines go one after another, as into an output block, so that a store before a line's
  // start or a stray byte past its end that the next line does not cover shows in the whole.
  std::vector<char> block(kLinesPerRun * kMaxSnapshotLineBytes + kSnapshotLineCapacity);
  for (std::size_t run = 0; run < starts.size(); ++run) {
    const auto seed = static_cast<std::uint32_t>(run + 1);
    DemoShapedLines lines(seed, starts[run]);
    SnapshotLineFormatter formatter;
    std::string expected;
    std::size_t used = 0;
    for (std::size_t index = 0; index < kLinesPerRun; ++index) {
      const SnapshotValues values = lines.next();
      char* const line = block.data() + used;
      ASSERT_TRUE(formats_like_printf(formatter, values, line))
          << "line " << index << " of the run from " << starts[run] << ", seed " << seed;
      expected += printf_line(values);
      used = expected.size();
    }
    ASSERT_EQ(std::string(block.data(), used), expected)
        << "the run from " << starts[run] << ", seed " << seed;
  }
}

}  // namespace
