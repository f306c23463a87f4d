// The rules a snapshot stream must follow, checked line by line, and the figures gathered on
// the way.
#include "snapshot_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace snapshot_check {
namespace {

constexpr std::size_t kShownTextLength = 80;  // enough for any good line, bounded for bad ones
constexpr char kFormatMessage[] = "expected five decimal values separated by single blanks";
const std::string kLengthMessage =
    "line longer than " + std::to_string(SnapshotChecker::kMaxLineLength) + " characters";

constexpr std::uint32_t wrapping_difference(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
}

// Half the counter's range: two values this far apart are neither ahead of each other nor
// behind, for the counter passes from one to the other in 2^31 steps either way.
constexpr std::uint32_t kHalfRange = 0x8000'0000U;

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// The digits of a 32-bit value, at most ten (2147483648), and the largest magnitude it may have.
constexpr unsigned kMaxDigits = 10;
constexpr std::uint64_t magnitude_limit(bool negative) noexcept {
  return negative ? 0x8000'0000U : 0x7FFF'FFFFU;
}

// a cannot stand where the rules want it no later than b: it is ahead of b in wrapping counter
// order ((a - b) mod 2^32 in 1 .. 2^31 - 1), or half the range away, in no order at all.
constexpr bool is_ahead_or_unordered(std::int32_t a, std::int32_t b) noexcept {
  const std::uint32_t distance = wrapping_difference(a, b);
  return distance != 0 && distance <= kHalfRange;
}

}  // namespace

const char* line_ending_name(LineEnding ending) noexcept {
  switch (ending) {
    case LineEnding::kLf:
      return "LF";
    case LineEnding::kCrLf:
      return "CRLF";
    case LineEnding::kNone:
      break;
  }
  return "none";
}

std::uint32_t StepHistogram::lower_bound_of(std::size_t index) noexcept {
  if (index < kSubBuckets) {
    return static_cast<std::uint32_t>(index);
  }
  const auto shift = static_cast<unsigned>(index / kSubBuckets - 1);
  const auto top_bits = static_cast<std::uint32_t>(kSubBuckets + index % kSubBuckets);
  return top_bits << shift;
}

std::uint32_t StepHistogram::median() const noexcept {
  if (count_ == 0) {
    return 0;
  }
  const std::uint64_t rank = (count_ + 1) / 2;  // 1-based rank of the lower median
  std::uint64_t seen = 0;
  for (std::size_t index = 0; index < kBucketCount; ++index) {
    seen += counts_[index];
    if (seen >= rank) {
      return lower_bound_of(index);
    }
  }
  return max_;
}

namespace {

// True when `text` (no line feed in it) is how some well-formed line starts: canonical 32-bit
// decimals, single blanks, at most five values, and a carriage return only after the fifth.
bool starts_a_line(std::string_view text) noexcept {
  if (text.size() > SnapshotChecker::kMaxRawLength) {
    return false;
  }
  std::size_t fields = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const bool negative = text[at] == '-';
    const std::size_t digits_start = negative ? at + 1 : at;
    std::size_t end = digits_start;
    std::uint64_t magnitude = 0;
    while (end < text.size() && is_digit(text[end]) && end - digits_start <= kMaxDigits) {
      magnitude = magnitude * 10 + static_cast<unsigned>(text[end] - '0');
      ++end;
    }
    const std::size_t digits = end - digits_start;
    if (digits == 0 && (end < text.size() || !negative)) {
      return false;  // no number where one must be ("-" alone at the end may become one)
    }
    if (digits > 1 && text[digits_start] == '0') {
      return false;  // a leading zero
    }
    if (negative && digits > 0 && text[digits_start] == '0') {
      return false;  // "-0", which no digit can mend
    }
    if (digits > kMaxDigits || magnitude > magnitude_limit(negative)) {
      return false;
    }
    ++fields;
    at = end;
    if (at == text.size()) {
      return true;
    }
    if (fields == kFieldCount) {
      return text.substr(at) == "\r";  // a CR LF ending cut between its two bytes
    }
    if (text[at] != ' ') {
      return false;
    }
    ++at;  // a blank, which the next value may follow
  }
  return true;
}

}  // namespace

SnapshotChecker::SnapshotChecker(Expectation expectation, std::uint64_t line_limit) {
  report_.expectation = expectation;
  report_.line_limit = line_limit;
}

bool SnapshotChecker::wants_more() const noexcept {
  return !report_.fault && (report_.line_limit == 0 || report_.lines < report_.line_limit);
}

bool SnapshotChecker::feed(std::string_view chunk) {
  const char* next = chunk.data();
  const char* const end = chunk.data() + chunk.size();
  while (next < end && wants_more()) {
    if (pending_size_ == 0 && static_cast<std::size_t>(end - next) >= kScanRoom) {
      next = check_line_in_place(next);  // the common case: a line well inside the chunk
      continue;
    }
    // Near the end of the chunk, the line is gathered where the parser may read ahead, and
    // completed from the next chunk if need be.
    const auto* line_feed =
        static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
    const char* const line_end = line_feed != nullptr ? line_feed : end;
    const std::string_view piece(next, static_cast<std::size_t>(line_end - next));
    next = line_feed != nullptr ? line_feed + 1 : end;
    if (pending_size_ + piece.size() > kMaxRawLength) {
      // Longer than any line can be: what is wrong with it shows in its first bytes.
      const std::size_t shown = std::min(piece.size(), kMaxRawLength + 1 - pending_size_);
      std::memcpy(pending_.data() + pending_size_, piece.data(), shown);
      pending_size_ += shown;
      fail_partial_line();
      break;
    }
    std::memcpy(pending_.data() + pending_size_, piece.data(), piece.size());
    pending_size_ += piece.size();
    if (line_feed != nullptr) {
      pending_[pending_size_] = '\n';
      check_line(std::string_view(pending_.data(), pending_size_));
      pending_size_ = 0;
    } else if (!starts_a_line({pending_.data(), pending_size_})) {
      // No ending can mend what has arrived of this line: say so now, not when it ends.
      fail_partial_line();
    }
  }
  return wants_more();
}

void SnapshotChecker::finish() {
  if (!wants_more()) {
    return;  // a fault was found, or the lines asked for were all read
  }
  judge_cut_off_end();
  if (!wants_more()) {
    return;
  }
  if (report_.expectation != Expectation::kFormatOnly && report_.lines == 0) {
    fail("empty", "the stream holds no complete line", {});
  } else if (report_.line_limit != 0) {
    fail("short-stream",
         "the stream ended after " + std::to_string(report_.lines) + " of the " +
             std::to_string(report_.line_limit) + " lines asked for",
         {});
  }
  if (report_.fault) {
    report_.fault->line_number = 0;
  }
}

void SnapshotChecker::fail(std::string_view rule, std::string message, std::string_view line) {
  report_.fault = Fault{std::string(rule), std::move(message), report_.lines + 1,
                        std::string(line.substr(0, kShownTextLength))};
}

namespace {

enum class FieldError : std::uint8_t { kNone, kFormat, kCanonical, kRange };

static_assert(std::endian::native == std::endian::little,
              "the digit loads below put the first character in the lowest byte");

constexpr std::uint64_t kEveryByte = 0x0101'0101'0101'0101U;

std::uint64_t load_8_bytes(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// How many of the 8 characters in `word` (first character in the lowest byte) are decimal
// digits before the first one that is not.
unsigned leading_digit_count(std::uint64_t word) noexcept {
  const std::uint64_t values = word ^ (kEveryByte * '0');  // '0'..'9' become 0..9
  // A byte is no digit if it is 10 or more, which adding 0x76 carries into its top bit, or if
  // its top bit is set already. A carry out of such a byte only disturbs the bytes after it.
  const std::uint64_t not_digit = (values | (values + kEveryByte * 0x76)) & (kEveryByte * 0x80);
  return not_digit == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_digit)) / 8;
}

// The number written by the first `count` (1 to 8) characters of `word`, all digits: the digits
// are shifted up so that leading zeros fill the rest, then combined in pairs, fours and eights.
std::uint64_t digits_value(std::uint64_t word, unsigned count) noexcept {
  std::uint64_t value = (word & (kEveryByte * 0x0F)) << (8 * (8 - count));
  value = (value * 10 + (value >> 8)) & 0x00FF'00FF'00FF'00FFU;
  value = (value * 100 + (value >> 16)) & 0x0000'FFFF'0000'FFFFU;
  return (value * 10'000 + (value >> 32)) & 0xFFFF'FFFFU;
}

// True when the `length` (1 to 16) bytes at `a` and at `b` are the same. Reads whole 8-byte
// words, so up to 16 bytes at each.
bool same_bytes(const char* a, const char* b, std::size_t length) noexcept {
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

constexpr std::uint64_t kPowersOfTen[] = {1,       10,        100,        1'000,      10'000,
                                          100'000, 1'000'000, 10'000'000, 100'000'000};

// Reads one canonical signed 32-bit decimal at `next` and moves `next` past it. Reads 17 bytes
// from `next`, whatever they hold: the digits are taken 8 at a time. std::from_chars would take
// them one at a time, and would accept "007" and "-0", which the checker must reject; this loop is
// what keeps the checker ahead of the demos.
FieldError read_canonical_int32(const char*& next, std::int32_t& value) noexcept {
  const bool negative = *next == '-';
  const char* const digits = negative ? next + 1 : next;
  const std::uint64_t first_word = load_8_bytes(digits);
  unsigned count = leading_digit_count(first_word);
  if (count == 0) {
    return FieldError::kFormat;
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
  // "0" is the only number that may start with a zero, and it has no sign.
  if (*digits == '0' && (negative || count > 1)) {
    return FieldError::kCanonical;
  }
  if (count > kMaxDigits || magnitude > magnitude_limit(negative)) {
    return FieldError::kRange;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
  next = digits + count;
  return FieldError::kNone;
}

// Where reading a line's five values stopped, and why.
struct FieldScan {
  FieldError error = FieldError::kNone;
  std::size_t field = 0;       // the field that broke the format, 0-based
  const char* stop = nullptr;  // the byte after the fifth value, when there was no error
};

// Reads the five blank-separated values at `line`. Needs SnapshotChecker::kScanRoom readable
// bytes from `line`, and the line to end in a byte that is no digit (its line ending).
FieldScan scan_fields(const char* line, LineValues& values) noexcept {
  const char* next = line;
  const char* previous_field = line;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (field > 0) {
      if (*next != ' ') {
        return {FieldError::kFormat, field, nullptr};
      }
      ++next;
      // Most fields repeat the one before them, even on torn lines. The same characters, ending
      // where a number ends, are the same canonical value: no need to read them again.
      const auto length = static_cast<std::size_t>(next - 1 - previous_field);
      if (same_bytes(next, previous_field, length) && !is_digit(next[length])) {
        values[field] = values[field - 1];
        previous_field = next;
        next += length;
        continue;
      }
    }
    previous_field = next;
    const FieldError error = read_canonical_int32(next, values[field]);
    if (error != FieldError::kNone) {
      return {error, field, nullptr};
    }
    if (field == 0 && *next == ' ') {
      // A consistent line is its first field and a blank, four times, then the field again.
      const auto period = static_cast<std::size_t>(next + 1 - line);
      const char* const stop = line + 5 * period - 1;
      if (same_bytes(line + period, line, period) && same_bytes(line + 2 * period, line, period) &&
          same_bytes(line + 3 * period, line, period) &&
          same_bytes(line + 4 * period, line, period - 1) && !is_digit(*stop)) {
        values[1] = values[2] = values[3] = values[4] = values[0];
        return {FieldError::kNone, kFieldCount, stop};
      }
    }
  }
  return {FieldError::kNone, kFieldCount, next};
}

}  // namespace

void SnapshotChecker::check_line(std::string_view line) {
  const LineEnding ending =
      !line.empty() && line.back() == '\r' ? LineEnding::kCrLf : LineEnding::kLf;
  if (ending == LineEnding::kCrLf) {
    line.remove_suffix(1);
  }
  if (report_.line_ending == LineEnding::kNone) {
    report_.line_ending = ending;
  } else if (ending != report_.line_ending) {
    fail("line-ending",
         std::string("line ends in ") + line_ending_name(ending) + ", the stream in " +
             line_ending_name(report_.line_ending),
         line);
    return;
  }
  // A line is judged as it is read, from the left: the first thing wrong with it is what the
  // report says, whether the line came whole or in pieces.
  LineValues values{};
  const FieldScan scan = scan_fields(line.data(), values);
  const std::string field = std::to_string(scan.field + 1);
  switch (scan.error) {
    case FieldError::kNone:
      if (scan.stop == line.data() + line.size()) {
        apply_rules(values, line);
        return;
      }
      if (line.size() > kMaxLineLength) {
        fail("length", kLengthMessage, line);
        return;
      }
      break;
    case FieldError::kCanonical:
      fail("canonical", "value " + field + " is not in canonical form", line);
      return;
    case FieldError::kRange:
      fail("range", "value " + field + " is outside the 32-bit signed range", line);
      return;
    case FieldError::kFormat:
      break;
  }
  fail("format", kFormatMessage, line);
}

const char* SnapshotChecker::check_line_in_place(const char* line) {
  LineValues values{};
  const FieldScan scan = scan_fields(line, values);
  if (scan.error == FieldError::kNone) {
    const char* const stop = scan.stop;
    LineEnding ending = LineEnding::kNone;
    const char* after = nullptr;
    if (stop[0] == '\n') {
      ending = LineEnding::kLf;
      after = stop + 1;
    } else if (stop[0] == '\r' && stop[1] == '\n') {
      ending = LineEnding::kCrLf;
      after = stop + 2;
    }
    if (after != nullptr &&
        (ending == report_.line_ending || report_.line_ending == LineEnding::kNone)) {
      report_.line_ending = ending;
      apply_rules(values, std::string_view(line, static_cast<std::size_t>(stop - line)));
      return after;
    }
  }
  // Something is wrong with this line: find where it ends and let the careful check say what.
  const auto* line_feed = static_cast<const char*>(std::memchr(line, '\n', kMaxRawLength + 1));
  if (line_feed == nullptr) {
    check_line(std::string_view(line, kMaxRawLength + 1));  // the bytes after it are here too
    return line + kMaxRawLength + 1;
  }
  check_line(std::string_view(line, static_cast<std::size_t>(line_feed - line)));
  return line_feed + 1;
}

void SnapshotChecker::fail_torn_rule(const LineValues& values, std::string_view line) {
  constexpr char kHalfRangeReason[] =
      ": exactly 2^31 apart, neither is ahead of the other in counter order";
  for (std::size_t slot = 1; slot < kFieldCount; ++slot) {
    if (is_ahead_or_unordered(values[slot], values[slot - 1])) {
      const std::string value = "value " + std::to_string(slot + 1);
      fail("order-within-line",
           wrapping_difference(values[slot], values[slot - 1]) == kHalfRange
               ? value + " and the one to its left cannot be ordered" + kHalfRangeReason
               : value + " is ahead of the one to its left",
           line);
      return;
    }
  }
  for (std::size_t slot = 0; slot < kFieldCount; ++slot) {
    if (is_ahead_or_unordered(previous_[slot], values[slot])) {
      std::string message = "slot " + std::to_string(slot);
      const bool unordered = wrapping_difference(previous_[slot], values[slot]) == kHalfRange;
      message += unordered ? " cannot have moved on from " : " went back from ";
      message += std::to_string(previous_[slot]);
      message += " on the line before";
      if (unordered) {
        message += kHalfRangeReason;
      }
      fail("slot-went-back", std::move(message), line);
      return;
    }
  }
}

void SnapshotChecker::apply_rules(const LineValues& values, std::string_view line) {
  const std::uint64_t number = report_.lines + 1;
  // Written out rather than with std::all_of: this runs for every line of the stream.
  const bool consistent = values[0] == values[1] && values[1] == values[2] &&
                          values[2] == values[3] && values[3] == values[4];
  if (report_.expectation == Expectation::kTorn) {
    // Every line is checked, so the rules are first tested without a branch per value; which
    // one broke is worked out only when one did.
    bool broken = false;
    for (std::size_t slot = 1; !consistent && slot < kFieldCount; ++slot) {
      broken |= is_ahead_or_unordered(values[slot], values[slot - 1]);
    }
    if (number > 1) {
      for (std::size_t slot = 0; slot < kFieldCount; ++slot) {
        broken |= is_ahead_or_unordered(previous_[slot], values[slot]);
      }
    }
    if (broken) {
      fail_torn_rule(values, line);
      return;
    }
  } else if (report_.expectation == Expectation::kSequence) {
    // Lines 1 and 2 show the zeros of the unfilled buffer; line k >= 2 shows k - 2.
    const auto expected =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(number >= 2 ? number - 2 : 0));
    if (!consistent || values[0] != expected) {
      fail("sequence", "expected " + std::to_string(expected) + " in every field", line);
      return;
    }
  }

  report_.lines = number;
  const std::uint32_t spread = wrapping_difference(values.front(), values.back());
  ++report_.spread[static_cast<std::size_t>(std::bit_width(spread))];
  report_.consistent += consistent ? 1 : 0;  // no branch: torn and consistent lines mix at random
  // Counted for every line, consistent ones adding nothing, so that no branch depends on
  // whether a line is torn.
  for (std::size_t slot = 0; slot + 1 < kFieldCount; ++slot) {
    report_.tears_at[slot] += values[slot] != values[slot + 1] ? 1 : 0;
  }
  if (!report_.first_torn_line && !consistent) {
    report_.first_torn_line = number;
    report_.first_torn_text = std::string(line);
  }
  if (number > 1) {
    const std::uint32_t step = wrapping_difference(values[0], previous_[0]);
    report_.steps.add(step);
    if (previous_[0] >= 0 && values[0] < 0 && step < kHalfRange) {
      ++report_.wraps;
    }
  }
  previous_ = values;
}

void SnapshotChecker::judge_cut_off_end() {
  if (pending_size_ == 0) {
    return;
  }
  if (starts_a_line({pending_.data(), pending_size_})) {
    report_.cut_off_bytes = pending_size_;
    return;
  }
  fail_partial_line();
}

void SnapshotChecker::fail_partial_line() {
  const std::string_view partial(pending_.data(), pending_size_);
  pending_[pending_size_] = '\n';  // the careful check reads up to a byte that is no digit
  check_line(partial);
  if (report_.ok()) {  // it may take a start of a line for a whole one
    fail("format", kFormatMessage, partial);
  }
}

}  // namespace snapshot_check
