// The rules a snapshot stream must follow, checked line by line, and the figures gathered on
// the way.
#include "snapshot_stream.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

namespace snapshot_check {
namespace {

constexpr std::size_t kFieldCount = 5;
constexpr std::size_t kShownTextLength = 80;  // enough for any good line, bounded for bad ones

// a is ahead of b in wrapping counter order: (a - b) mod 2^32 is in 1 .. 2^31 - 1.
constexpr bool is_ahead(std::int32_t a, std::int32_t b) noexcept {
  const std::uint32_t distance = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
  return distance != 0 && distance < 0x8000'0000U;
}

constexpr std::uint32_t wrapping_difference(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
}

std::string ending_name(LineEnding ending) { return ending == LineEnding::kCrLf ? "CR LF" : "LF"; }

}  // namespace

std::size_t StepHistogram::index_of(std::uint32_t step) noexcept {
  if (step < kSubBuckets) {
    return step;
  }
  // Keep the top kExactBits + 1 bits: the leading one picks the octave, the rest the sub-bucket.
  const auto shift = static_cast<unsigned>(std::bit_width(step)) - (kExactBits + 1);
  const std::uint32_t top_bits = step >> shift;  // in kSubBuckets .. 2 * kSubBuckets - 1
  return kSubBuckets * (shift + 1) + (top_bits - kSubBuckets);
}

std::uint32_t StepHistogram::lower_bound_of(std::size_t index) noexcept {
  if (index < kSubBuckets) {
    return static_cast<std::uint32_t>(index);
  }
  const auto shift = static_cast<unsigned>(index / kSubBuckets - 1);
  const auto top_bits = static_cast<std::uint32_t>(kSubBuckets + index % kSubBuckets);
  return top_bits << shift;
}

void StepHistogram::add(std::uint32_t step) noexcept {
  ++counts_[index_of(step)];
  ++count_;
  max_ = std::max(max_, step);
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

SnapshotChecker::SnapshotChecker(Expectation expectation, std::uint64_t line_limit) {
  report_.expectation = expectation;
  report_.line_limit = line_limit;
  pending_.reserve(kMaxLineLength + 2);
}

bool SnapshotChecker::wants_more() const noexcept {
  return !report_.fault && (report_.line_limit == 0 || report_.lines < report_.line_limit);
}

bool SnapshotChecker::feed(std::string_view chunk) {
  // A line may hold a carriage return before its line feed.
  constexpr std::size_t kMaxRawLength = kMaxLineLength + 1;
  const char* next = chunk.data();
  const char* const end = chunk.data() + chunk.size();
  while (next < end && wants_more()) {
    const auto* line_feed =
        static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
    const char* const line_end = line_feed != nullptr ? line_feed : end;
    const std::string_view piece(next, static_cast<std::size_t>(line_end - next));
    next = line_feed != nullptr ? line_feed + 1 : end;

    if (pending_.empty() && line_feed != nullptr) {
      check_line(piece);  // the common case: a whole line inside the chunk
      continue;
    }
    if (pending_.size() + piece.size() > kMaxRawLength) {
      pending_.append(piece.substr(0, kShownTextLength));
      fail("length", "line longer than 59 characters", pending_);
      break;
    }
    pending_.append(piece);
    if (line_feed != nullptr) {
      check_line(pending_);
      pending_.clear();
    }
  }
  return wants_more();
}

void SnapshotChecker::finish() {
  if (!wants_more()) {
    return;  // a fault was found, or the lines asked for were all read
  }
  report_.cut_off_bytes = pending_.size();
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

bool SnapshotChecker::parse_values(std::string_view line,
                                   std::array<std::int32_t, kFieldCount>& values) {
  const char* next = line.data();
  const char* const end = line.data() + line.size();
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (field > 0) {
      if (next == end || *next != ' ') {
        break;
      }
      ++next;
    }
    const char* const digits = next != end && *next == '-' ? next + 1 : next;
    const auto [after, error] = std::from_chars(next, end, values[field]);
    if (error == std::errc::result_out_of_range) {
      fail("range", "value " + std::to_string(field + 1) + " is outside the 32-bit signed range",
           line);
      return false;
    }
    if (error != std::errc{}) {
      break;
    }
    // "0" is the only number that may start with a zero, and it has no sign.
    if (*digits == '0' && (digits != next || after - digits > 1)) {
      fail("canonical", "value " + std::to_string(field + 1) + " is not in canonical form", line);
      return false;
    }
    next = after;
    if (field + 1 == kFieldCount && next == end) {
      return true;
    }
  }
  fail("format", "expected five decimal values separated by single blanks", line);
  return false;
}

void SnapshotChecker::check_line(std::string_view line) {
  const std::uint64_t number = report_.lines + 1;
  const LineEnding ending =
      !line.empty() && line.back() == '\r' ? LineEnding::kCrLf : LineEnding::kLf;
  if (ending == LineEnding::kCrLf) {
    line.remove_suffix(1);
  }
  if (report_.line_ending == LineEnding::kNone) {
    report_.line_ending = ending;
  } else if (ending != report_.line_ending) {
    fail("line-ending",
         "line ends in " + ending_name(ending) + ", the stream in " +
             ending_name(report_.line_ending),
         line);
    return;
  }
  if (line.size() > kMaxLineLength) {
    fail("length", "line longer than 59 characters", line);
    return;
  }
  std::array<std::int32_t, kFieldCount> values{};
  if (!parse_values(line, values)) {
    return;
  }

  if (report_.expectation == Expectation::kTorn) {
    for (std::size_t slot = 1; slot < kFieldCount; ++slot) {
      if (is_ahead(values[slot], values[slot - 1])) {
        fail("order-within-line",
             "value " + std::to_string(slot + 1) + " is ahead of the one to its left", line);
        return;
      }
    }
    for (std::size_t slot = 0; number > 1 && slot < kFieldCount; ++slot) {
      if (is_ahead(previous_[slot], values[slot])) {
        fail("slot-went-back",
             "slot " + std::to_string(slot) + " went back from " + std::to_string(previous_[slot]) +
                 " on the line before",
             line);
        return;
      }
    }
  } else if (report_.expectation == Expectation::kSequence) {
    // Lines 1 and 2 show the zeros of the unfilled buffer; line k >= 2 shows k - 2.
    const auto expected =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(number >= 2 ? number - 2 : 0));
    if (std::any_of(values.begin(), values.end(),
                    [expected](std::int32_t value) { return value != expected; })) {
      fail("sequence", "expected " + std::to_string(expected) + " in every field", line);
      return;
    }
  }

  report_.lines = number;
  const std::uint32_t spread = wrapping_difference(values.front(), values.back());
  ++report_.spread[static_cast<std::size_t>(std::bit_width(spread))];
  const bool consistent = std::all_of(values.begin(), values.end(),
                                      [&values](std::int32_t value) { return value == values[0]; });
  if (consistent) {
    ++report_.consistent;
  } else {
    ++report_.torn;
    if (!report_.first_torn_line) {
      report_.first_torn_line = number;
      report_.first_torn_text = std::string(line);
    }
  }
  if (number > 1) {
    const std::uint32_t step = wrapping_difference(values[0], previous_[0]);
    report_.steps.add(step);
    if (previous_[0] >= 0 && values[0] < 0 && step < 0x8000'0000U) {
      ++report_.wraps;
    }
  }
  previous_ = values;
}

}  // namespace snapshot_check
