// SPDX-License-Identifier: MIT
// The grammar of one snapshot line, read from the left: five canonical 32-bit decimals, single
// blanks, then the stream's line ending. The same reader judges a whole line and a line that has
// only partly arrived, so the rule it names never depends on where a read split the input.
#pragma once

#include "common/snapshot_format.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace snapshot_check {

// Values on a snapshot line, one per slot.
inline constexpr std::size_t kFieldCount = kSnapshotFieldCount;
using LineValues = std::array<std::int32_t, kFieldCount>;

enum class LineEnding : std::uint8_t { kNone, kLf, kCrLf };

namespace line_reader {

// What is wrong with a line, the first thing from the left.
enum class LineFault : std::uint8_t {
  kNone,
  kFormat,      // a byte where the grammar wants another (a digit, a blank, the ending)
  kCanonical,   // a value with a leading zero, or "-0"
  kRange,       // a value outside the 32-bit signed range
  kLineEnding,  // the other ending than the stream's
};

// Bytes from the start of a line within which the reader decides it, whatever the line holds:
// the longest line the demos write (kMaxSnapshotLineLength, before its ending) and a CR LF
// ending. No byte after these can change the verdict.
inline constexpr std::size_t kDecidedWithin = kMaxSnapshotLineLength + 2;
// The read-ahead: bytes from the start of a line that read_line may load, whatever they hold,
// and so past the line's end on a short line. It takes digits 8 at a time, and loads 16 bytes
// from the last value's first digit, which is at most 49 bytes in (65 in all); the rest is a
// margin.
inline constexpr std::size_t kReadAhead = kDecidedWithin + 17;

// A byte the grammar never takes (no digit, sign, blank or ending), put right after what has
// arrived of a partial line: the reader stops on it, and a fault found there only means that
// more is needed.
inline constexpr char kNotArrived = '\0';

struct LineRead {
  LineFault fault = LineFault::kNone;
  // kNone: the byte after the line feed. Otherwise the byte that decided the fault; when that
  // byte has not arrived yet (it is the kNotArrived mark), the line is a start of a good one.
  const char* stop = nullptr;
  // A well-formed line's; for kLineEnding, the other ending than the stream's, which the byte
  // that decides it shows (a CR LF's LF in an LF stream, an LF alone in a CR LF one).
  LineEnding ending = LineEnding::kNone;
  std::size_t field = 0;  // kCanonical, kRange: the value's index, 0-based
  // The values read into `values`, from the left, and the byte after the last one's digits. A
  // value is whole once that byte has arrived (it may be the kNotArrived mark: then more digits
  // may follow), and its rules can be judged before anything further right.
  std::size_t values_read = 0;
  const char* values_end = nullptr;
};

namespace detail {

static_assert(std::endian::native == std::endian::little,
              "the digit loads below put the first character in the lowest byte");

inline constexpr std::uint64_t kEveryByte = 0x0101'0101'0101'0101U;
// The digits of a 32-bit value, at most ten (2147483648).
inline constexpr unsigned kMaxDigits = 10;

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

inline std::uint64_t load_8_bytes(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// How many of the 8 characters in `word` (first character in the lowest byte) are decimal
// digits before the first one that is not.
inline unsigned leading_digit_count(std::uint64_t word) noexcept {
  const std::uint64_t values = word ^ (kEveryByte * '0');  // '0'..'9' become 0..9
  // A byte is no digit if it is 10 or more, which adding 0x76 carries into its top bit, or if
  // its top bit is set already. A carry out of such a byte only disturbs the bytes after it.
  const std::uint64_t not_digit = (values | (values + kEveryByte * 0x76)) & (kEveryByte * 0x80);
  return not_digit == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_digit)) / 8;
}

// The number written by the first `count` (1 to 8) characters of `word`, all digits: the digits
// are shifted up so that leading zeros fill the rest, then combined in pairs, fours and eights.
inline std::uint64_t digits_value(std::uint64_t word, unsigned count) noexcept {
  std::uint64_t value = (word & (kEveryByte * 0x0F)) << (8 * (8 - count));
  value = (value * 10 + (value >> 8)) & 0x00FF'00FF'00FF'00FFU;
  value = (value * 100 + (value >> 16)) & 0x0000'FFFF'0000'FFFFU;
  return (value * 10'000 + (value >> 32)) & 0xFFFF'FFFFU;
}

// True when the `length` (1 to 16) bytes at `a` and at `b` are the same. Loads whole 8-byte
// words, so up to 16 bytes at each.
inline bool same_bytes(const char* a, const char* b, std::size_t length) noexcept {
  const auto low_bytes = [](std::size_t count) {  // a mask of the lowest 1 to 8 bytes
    return ~std::uint64_t{0} >> (64 - 8 * count);
  };
  const std::uint64_t difference = load_8_bytes(a) ^ load_8_bytes(b);
  if (length <= 8) {
    return (difference & low_bytes(length)) == 0;
  }
  return difference == 0 &&
         ((load_8_bytes(a + 8) ^ load_8_bytes(b + 8)) & low_bytes(length - 8)) == 0;
}

inline constexpr std::uint64_t kPowersOfTen[] = {1,       10,        100,        1'000,      10'000,
                                                 100'000, 1'000'000, 10'000'000, 100'000'000};

// Reads one canonical signed 32-bit decimal at `next`; on success moves `next` past it. On a
// fault `next` is left at the byte that decided it: the first byte that is no digit where a digit
// must be, or the value's first digit when its digits rule it out (those have all arrived, as
// the kNotArrived mark ends a run of digits). Loads 17 bytes from `next`, whatever they hold:
// the digits are taken 8 at a time, which is what keeps the checker ahead of the demos.
inline LineFault read_value(const char*& next, std::int32_t& value) noexcept {
  const bool negative = *next == '-';
  const char* const digits = negative ? next + 1 : next;
  const std::uint64_t first_word = load_8_bytes(digits);
  unsigned count = leading_digit_count(first_word);
  if (count == 0) {
    next = digits;
    return LineFault::kFormat;
  }
  std::uint64_t magnitude = digits_value(first_word, count);
  if (count == 8) {
    const std::uint64_t second_word = load_8_bytes(digits + 8);
    const unsigned more = leading_digit_count(second_word);
    if (more > 0) {
      magnitude = magnitude * kPowersOfTen[more] + digits_value(second_word, more);
      count += more;
    }
  }
  // "0" is the only number that may start with a zero, and it has no sign. A leading zero
  // decides the value as soon as one more character (or the sign) shows it is not "0" alone.
  if (*digits == '0' && (negative || count > 1)) {
    next = digits;
    return LineFault::kCanonical;
  }
  // Eleven digits, or ten that are too many, whatever follows.
  const std::uint64_t limit = negative ? 0x8000'0000U : 0x7FFF'FFFFU;
  if (count > kMaxDigits || magnitude > limit) {
    next = digits;
    return LineFault::kRange;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
  next = digits + count;
  return LineFault::kNone;
}

}  // namespace detail

// Reads the line at `line` into `values`, from the left, to its line feed or its first fault.
// `stream_ending` is the ending of the lines before (kNone for the first line): a line with the
// other one is a fault at the byte that shows it. Needs kReadAhead readable bytes at `line`; where
// the line has not fully arrived, the byte after what has must be kNotArrived.
inline LineRead read_line(const char* line, LineEnding stream_ending, LineValues& values) noexcept {
  using detail::is_digit;
  using detail::same_bytes;
  const char* next = line;
  const char* previous_field = line;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (field > 0) {
      if (*next != ' ') {
        return {LineFault::kFormat, next, LineEnding::kNone, field, field, next};
      }
      ++next;
      // Most fields repeat the one before them, even on torn lines. The same characters, ending
      // where a number ends, are the same canonical value: no need to read them again. A field
      // cut short by kNotArrived differs from the one before, so it is read, not copied.
      const auto length = static_cast<std::size_t>(next - 1 - previous_field);
      if (same_bytes(next, previous_field, length) && !is_digit(next[length])) {
        values[field] = values[field - 1];
        previous_field = next;
        next += length;
        continue;
      }
    }
    previous_field = next;
    const LineFault fault = detail::read_value(next, values[field]);
    if (fault != LineFault::kNone) {
      // The values before this one were each ended by a blank.
      return {fault, next, LineEnding::kNone, field, field, previous_field - (field > 0 ? 1 : 0)};
    }
    if (field == 0 && *next == ' ') {
      // A consistent line is its first field and a blank, four times, then the field again.
      // Each comparison covers its bytes whole, so none passes over a kNotArrived mark.
      const auto period = static_cast<std::size_t>(next + 1 - line);
      const char* const stop = line + 5 * period - 1;
      if (same_bytes(line + period, line, period) && same_bytes(line + 2 * period, line, period) &&
          same_bytes(line + 3 * period, line, period) &&
          same_bytes(line + 4 * period, line, period - 1) && !is_digit(*stop)) {
        values[1] = values[2] = values[3] = values[4] = values[0];
        next = stop;
        break;
      }
    }
  }
  // The ending. An LF alone in a CR LF stream is decided by the LF; a CR is an ending only with
  // the LF after it, so the byte after a CR decides, the same in every stream: an LF makes a CR
  // LF ending (the other one, in an LF stream), anything else is no ending at all. Until that
  // byte has arrived (the kNotArrived mark after the CR), the line is undecided.
  const char* const values_end = next;
  if (*next == '\n') {
    if (stream_ending == LineEnding::kCrLf) {
      return {LineFault::kLineEnding, next, LineEnding::kLf, 0, kFieldCount, values_end};
    }
    return {LineFault::kNone, next + 1, LineEnding::kLf, 0, kFieldCount, values_end};
  }
  if (*next == '\r') {
    if (next[1] == '\n') {
      if (stream_ending == LineEnding::kLf) {
        return {LineFault::kLineEnding, next + 1, LineEnding::kCrLf, 0, kFieldCount, values_end};
      }
      return {LineFault::kNone, next + 2, LineEnding::kCrLf, 0, kFieldCount, values_end};
    }
    return {LineFault::kFormat, next + 1, LineEnding::kNone, 0, kFieldCount, values_end};
  }
  return {LineFault::kFormat, next, LineEnding::kNone, 0, kFieldCount, values_end};
}

}  // namespace line_reader
}  // namespace snapshot_check
