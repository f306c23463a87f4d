// SPDX-License-Identifier: MIT
// Formatting of the snapshot line, the demos' busiest work after the loads themselves.
//
// A field's text is kept in two machine words and written with two fixed-size stores, and the
// next field is made from those words, so the formatter never loads bytes it has just stored (a
// wide load of fresh narrow stores cannot be forwarded from the store buffer and waits for them to
// reach the cache). Most fields are the field before with their last four digits replaced from a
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
  if (magnitude >= 10000) {
    text.last_four = magnitude % 10000;
    // The last four digits are the four bytes before the blank, all in the body.
    text.last_four_shift = 8 * (text.length - text.head_length - 5);
  } else {
    text.last_four = kNoEditableDigits;
  }
  return text;
}

// Turns `text`, the text of `from`, into the text of `to` when the two values differ in their last
// four digits only, and says whether it did: a step from one line to the next is mostly a few
// dozen, which carries into the hundreds often and past the thousands seldom. The step is taken in
// 64 bits, so that the counter's wrap is a step of almost 2^32, never one of 1. A magnitude of at
// least 10000 stays at least 10000 while only its last four digits change, so sign and length stay
// too.
bool edit_last_four(SnapshotFieldText& text, std::int32_t from, std::int32_t to) noexcept {
  const std::int64_t step = std::int64_t{to} - std::int64_t{from};
  const std::int64_t last_four = text.last_four + (from < 0 ? -step : step);
  // One test for both ends of the range (a negative number converts to a huge unsigned one) and
  // for a value of fewer than five digits, whose kNoEditableDigits no step brings into it.
  if (static_cast<std::uint64_t>(last_four) > 9999) {
    return false;
  }
  const auto four = static_cast<std::uint32_t>(last_four);
  const auto upper_two =
      static_cast<std::uint32_t>(four * kDivideBy100Multiplier >> kDivideBy100Shift);
  const std::uint32_t digits =
      kTwoDigits[upper_two] | std::uint32_t{kTwoDigits[four - upper_two * 100]} << 16;
  const std::uint32_t shift = text.last_four_shift;
  text.body = (text.body & ~(std::uint64_t{0xFFFFFFFF} << shift)) | std::uint64_t{digits} << shift;
  text.last_four = last_four;
  return true;
}

// Writes the field and its blank at `out`, touching at most kMaxHeadLength + 8 bytes from there.
void write_field(char* out, const SnapshotFieldText& text) noexcept {
  std::memcpy(out, &text.head, sizeof text.head);
  std::memcpy(out + text.head_length, &text.body, sizeof text.body);
}

// The last field starts after four of the longest fields and their blanks.
static_assert((kSnapshotFieldCount - 1) * (kMaxSnapshotFieldLength + 1) + kMaxHeadLength +
                      sizeof(std::uint64_t) <=
                  kSnapshotLineCapacity,
              "the last field's stores stay within kSnapshotLineCapacity");

}  // namespace

char* SnapshotLineFormatter::format(const SnapshotValues& values, char* line) noexcept {
  // The copy below depends on nothing loaded from the slots, so it runs ahead while the printer
  // still waits for them, as a constant line would.
  if (!repeats_last_line(values)) [[unlikely]] {
    return format_new_line(values, line);
  }
  std::memcpy(line, last_line_.data(), kSnapshotLineCapacity);
  return line + last_length_;
}

char* SnapshotLineFormatter::format_new_line(const SnapshotValues& values, char* line) noexcept {
  SnapshotFieldText text = last_text_;
  std::int32_t previous = last_value_;
  std::size_t length = 0;
  // Each field goes to the line and to the copy kept for the next line: stored twice rather than
  // copied once, since loading bytes just stored in narrow pieces waits for them to reach the
  // cache.
#pragma GCC unroll 5
  for (const std::int32_t value : values) {
    if (value != previous && !edit_last_four(text, previous, value)) {
      text = field_text(value);
    }
    write_field(line + length, text);
    write_field(last_line_.data() + length, text);
    length += text.length;
    previous = value;
  }
  line[length - 1] = '\n';
  last_line_[length - 1] = '\n';
  last_values_ = values;
  last_length_ = length;
  last_text_ = text;
  last_value_ = previous;
  return line + length;
}
