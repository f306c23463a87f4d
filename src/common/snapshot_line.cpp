// SPDX-License-Identifier: MIT
// Formatting of the snapshot line, the demos' busiest work after the loads themselves.
//
// A field's text is kept in two machine words and written with two fixed-size stores, and the
// next field is made from those words, so the formatter never loads bytes it has just stored (a
// wide load of fresh narrow stores cannot be forwarded from the store buffer and waits for them to
// reach the cache). Most fields are the field before with their last two digits replaced from a
// table; the others are converted by multiplications by reciprocals, eight digits side by side in
// one word, with no division per digit.
#include "common/snapshot_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "a field's text is kept in words whose lowest byte is its first character");

// True when x * multiplier >> shift == x / divisor for every x below `limit`.
constexpr bool divides_by_multiplying(std::uint64_t divisor, std::uint64_t multiplier, int shift,
                                      std::uint64_t limit) {
  for (std::uint64_t x = 0; x < limit; ++x) {
    if ((x * multiplier >> shift) != x / divisor) {
      return false;
    }
  }
  return true;
}

constexpr std::uint64_t kDivideBy100Multiplier = 5243;
constexpr int kDivideBy100Shift = 19;
constexpr std::uint64_t kDivideBy10Multiplier = 103;
constexpr int kDivideBy10Shift = 10;
static_assert(divides_by_multiplying(100, kDivideBy100Multiplier, kDivideBy100Shift, 10000));
static_assert(divides_by_multiplying(10, kDivideBy10Multiplier, kDivideBy10Shift, 100));

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030;

// "00" to "99", the first character in the lower byte.
constexpr std::array<std::uint16_t, 100> kTwoDigits = [] {
  std::array<std::uint16_t, 100> table{};
  for (std::size_t n = 0; n < table.size(); ++n) {
    table[n] = static_cast<std::uint16_t>(('0' + n / 10) | ('0' + n % 10) << 8);
  }
  return table;
}();

// The eight decimal digits of `value` (below 10^8), leading zeros included, one digit (0 to 9) a
// byte, the most significant in the lowest byte. The number is split into two halves of four
// digits, each half into two of two, each of those into two digits, every lane of a step at once.
// No lane's product reaches the next lane: below 2^26 in 32-bit lanes, below 2^14 in 16-bit ones.
constexpr std::uint64_t eight_digits(std::uint32_t value) noexcept {
  const std::uint64_t fours = value / 10000 | std::uint64_t{value % 10000} << 32;
  const std::uint64_t hundreds =
      (fours * kDivideBy100Multiplier >> kDivideBy100Shift) & 0x0000007F0000007F;
  const std::uint64_t twos = hundreds | (fours - hundreds * 100) << 16;
  const std::uint64_t tens =
      (twos * kDivideBy10Multiplier >> kDivideBy10Shift) & 0x000F000F000F000F;
  return tens | (twos - tens * 10) << 8;
}

constexpr std::size_t kMaxHeadLength = 4;
constexpr std::uint32_t kTenToTheSeventh = 10000000;

// The text of `value` and the blank after it, converted whole. Out of line: most fields are
// edited instead, and the formatting loop keeps more in registers without it.
[[gnu::noinline]] SnapshotFieldText field_text(std::int32_t value) noexcept {
  const bool negative = value < 0;
  // Negated in unsigned arithmetic, where -2147483648 has a magnitude.
  const std::uint32_t magnitude =
      negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const std::uint32_t upper = magnitude / kTenToTheSeventh;  // 0 to 429
  // Eight digits of a number below 10^7: the first is a zero.
  const std::uint64_t digits = eight_digits(magnitude % kTenToTheSeventh);
  SnapshotFieldText text{};
  if (upper == 0) {
    // Leading zeros are the lowest bytes; the last digit stays, even when it is a zero.
    const int zeros = std::min(std::countr_zero(digits) / 8, 7);
    const int length = 8 - zeros;
    text.body = (digits + kAsciiZeros) >> (8 * zeros) | std::uint64_t{' '} << (8 * length);
    text.length = static_cast<std::uint32_t>(length + 1);
  } else {
    text.body = (digits + kAsciiZeros) >> 8 | std::uint64_t{' '} << 56;
    if (upper < 10) {
      text.head = '0' + upper;
      text.head_length = 1;
    } else if (upper < 100) {
      text.head = kTwoDigits[upper];
      text.head_length = 2;
    } else {
      const std::uint32_t hundreds = upper / 100;
      text.head = ('0' + hundreds) | std::uint32_t{kTwoDigits[upper - hundreds * 100]} << 8;
      text.head_length = 3;
    }
    text.length = text.head_length + 8;
  }
  if (negative) {
    text.head = text.head << 8 | '-';
    ++text.head_length;
    ++text.length;
  }
  if (magnitude >= 100) {
    text.last_two = magnitude % 100;
    // The last two digits are the two bytes before the blank.
    text.last_two_shift = 8 * (text.length - text.head_length - 3);
  } else {
    text.last_two = kNoEditableDigits;
  }
  return text;
}

// Turns `text`, the text of `from`, into the text of `to` when the two values differ in their last
// two digits only, and says whether it did. The step is taken in 64 bits, so that the counter's
// wrap is a step of almost 2^32, never one of 1. A magnitude of at least 100 stays at least 100
// while only its last two digits change, so sign and length stay too.
bool edit_last_two(SnapshotFieldText& text, std::int32_t from, std::int32_t to) noexcept {
  const std::int64_t step = std::int64_t{to} - std::int64_t{from};
  const std::int64_t last_two = text.last_two + (from < 0 ? -step : step);
  // One test for both ends of the range (a negative number converts to a huge unsigned one) and
  // for a value of fewer than three digits, whose kNoEditableDigits no step brings into it.
  if (static_cast<std::uint64_t>(last_two) > 99) {
    return false;
  }
  const std::uint32_t shift = text.last_two_shift;
  text.body = (text.body & ~(std::uint64_t{0xFFFF} << shift)) |
              std::uint64_t{kTwoDigits[static_cast<std::size_t>(last_two)]} << shift;
  text.last_two = last_two;
  return true;
}

// Writes the field and its blank at `out`, touching at most kMaxHeadLength + 8 bytes from there.
// Returns the byte after the blank.
char* write_field(char* out, const SnapshotFieldText& text) noexcept {
  std::memcpy(out, &text.head, sizeof text.head);
  std::memcpy(out + text.head_length, &text.body, sizeof text.body);
  return out + text.length;
}

// The last field starts after four of the longest fields and their blanks.
static_assert((kSnapshotFieldCount - 1) * (kMaxSnapshotFieldLength + 1) + kMaxHeadLength +
                      sizeof(std::uint64_t) <=
                  kSnapshotLineRoom,
              "the last field's stores stay within the line's room");

}  // namespace

char* SnapshotLineFormatter::format(const SnapshotValues& values, char* line) noexcept {
  SnapshotFieldText text = last_text_;
  std::int32_t previous = last_value_;
  char* out = line;
#pragma GCC unroll 5
  for (const std::int32_t value : values) {
    if (value != previous && !edit_last_two(text, previous, value)) {
      text = field_text(value);
    }
    out = write_field(out, text);
    previous = value;
  }
  out[-1] = '\n';
  last_text_ = text;
  last_value_ = previous;
  return out;
}
