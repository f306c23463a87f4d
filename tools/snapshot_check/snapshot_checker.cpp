// SPDX-License-Identifier: MIT
// Reads a snapshot stream in chunks as they arrive: frames its lines (bytes in, lines out, a
// partial line carried to the next chunk), applies the rules of the expectation to each line,
// and gathers the figures on the way. The grammar of a line is line_reader.h's.
#include "snapshot_checker.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace snapshot_check {
namespace {

constexpr char kFormatMessage[] = "expected five decimal values separated by single blanks";

using line_reader::LineFault;
using line_reader::LineRead;

constexpr std::uint32_t wrapping_difference(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
}

// Half the counter's range: two values this far apart are neither ahead of each other nor
// behind, for the counter passes from one to the other in 2^31 steps either way.
constexpr std::uint32_t kHalfRange = 0x8000'0000U;

// a cannot stand where the rules want it no later than b: it is ahead of b in wrapping counter
// order ((a - b) mod 2^32 in 1 .. 2^31 - 1), or half the range away, in no order at all.
constexpr bool is_ahead_or_unordered(std::int32_t a, std::int32_t b) noexcept {
  const std::uint32_t distance = wrapping_difference(a, b);
  return distance != 0 && distance <= kHalfRange;
}

// The bytes of a well-formed line before its ending.
std::string_view line_text(const char* line, const LineRead& read) noexcept {
  const std::size_t ending = read.ending == LineEnding::kCrLf ? 2 : 1;
  return {line, static_cast<std::size_t>(read.stop - line) - ending};
}

// What a report shows of a faulty line: the first bytes of what has arrived of it, up to its
// ending; and how long it is, as far as that shows. A CR last may be its CR LF ending's.
Fault shown_line(std::string_view arrived) {
  Fault shown;
  const std::size_t line_feed = arrived.find('\n');
  shown.ended = line_feed != std::string_view::npos;
  shown.length = shown.ended ? line_feed : arrived.size();
  if (shown.length > 0 && arrived[shown.length - 1] == '\r') {
    --shown.length;
  }
  shown.text = std::string(arrived.substr(0, std::min(shown.length, kShownTextLength)));
  return shown;
}

std::string field_name(std::size_t field, std::int32_t value) {
  return "field " + std::to_string(field + 1) + " (" + std::to_string(value) + ")";
}

constexpr char kHalfRangeReason[] =
    ": exactly 2^31 apart, neither is ahead of the other in counter order";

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

// --- Framing: bytes in, lines out, the pending tail ---

SnapshotChecker::SnapshotChecker(Expectation expectation, std::uint64_t line_limit) {
  report_.expectation = expectation;
  report_.line_limit = line_limit;
}

bool SnapshotChecker::wants_more() const noexcept {
  return !report_.fault && (report_.line_limit == 0 || report_.lines < report_.line_limit);
}

bool SnapshotChecker::wants_rest_of_faulty_line() const noexcept { return faulty_line_open_; }

bool SnapshotChecker::feed(std::string_view chunk) {
  if (faulty_line_open_) {
    measure_faulty_line(chunk);
    return false;
  }
  const char* next = chunk.data();
  const char* const end = chunk.data() + chunk.size();
  while (next < end && wants_more()) {
    if (pending_size_ == 0 && static_cast<std::size_t>(end - next) >= line_reader::kReadAhead) {
      // The common case: a line well inside the chunk, which the reader always decides.
      next += check_line(next, static_cast<std::size_t>(end - next));
    } else {
      next = continue_pending_line(next, end);
    }
  }
  return wants_more();
}

std::size_t SnapshotChecker::check_line(const char* line, std::size_t arrived,
                                        std::string_view beyond) {
  LineValues values{};
  const LineRead read = line_reader::read_line(line, report_.line_ending, values);
  const auto decided_by = static_cast<std::size_t>(read.stop - line);
  if (read.fault == LineFault::kNone) [[likely]] {
    if (rules_hold(values)) [[likely]] {
      report_.line_ending = read.ending;
      count_line(values, line_text(line, read));
    } else {
      fail_first_broken_rule(values, kFieldCount, {line, decided_by});
    }
    return decided_by;
  }
  // The line is judged from the left: the rules of each whole value come before anything further
  // right, the bytes that are no snapshot line included. A value whose digits run to the end of
  // what has arrived may go on.
  std::string joined;  // only a line gathered across chunks has its bytes in two places
  std::string_view arrived_text(line, arrived);
  if (!beyond.empty()) {
    joined.assign(arrived_text).append(beyond.substr(0, kMeasuredLength));
    arrived_text = joined;
  }
  std::size_t whole_values = read.values_read;
  if (whole_values > 0 && read.values_end == line + arrived) {
    --whole_values;
  }
  if (fail_first_broken_rule(values, whole_values, arrived_text)) {
    return arrived;
  }
  if (decided_by >= arrived) {
    return 0;  // stopped on the kNotArrived mark: a start of a well-formed line so far
  }
  fail_line(read, arrived_text);
  return arrived;
}

const char* SnapshotChecker::continue_pending_line(const char* next, const char* end) {
  // No line needs more than kDecidedWithin bytes for its verdict: take at most those.
  const std::size_t taken_before = pending_size_;
  const std::size_t taken =
      std::min(static_cast<std::size_t>(end - next), line_reader::kDecidedWithin - taken_before);
  std::memcpy(pending_.data() + taken_before, next, taken);
  pending_size_ += taken;
  pending_[pending_size_] = line_reader::kNotArrived;

  const std::size_t line_length =
      check_line(pending_.data(), pending_size_,
                 {next + taken, static_cast<std::size_t>(end - (next + taken))});
  if (line_length == 0) {
    return next + taken;  // the next chunk goes on with this line
  }
  pending_size_ = 0;
  return next + (line_length - taken_before);
}

bool SnapshotChecker::fail_if_stopped_after_a_cr() {
  // In an LF stream every byte after a CR after the fifth value breaks a rule, which one that
  // byte decides; with no byte to come, the CR has broken the line-ending rule.
  if (pending_size_ == 0 || report_.line_ending != LineEnding::kLf ||
      pending_[pending_size_ - 1] != '\r') {
    return false;
  }
  LineValues values{};
  const LineRead read = line_reader::read_line(pending_.data(), report_.line_ending, values);
  if (read.fault != LineFault::kFormat || read.values_read != kFieldCount ||
      read.stop != pending_.data() + pending_size_) {
    return false;
  }
  fail("line-ending", "a CR after the fifth value, where the stream's lines end in LF",
       {pending_.data(), pending_size_});
  faulty_line_open_ = false;  // no more of it comes
  return true;
}

void SnapshotChecker::stop_early() {
  if (!wants_more()) {
    return;  // the verdict was in before the interrupt
  }
  if (fail_if_stopped_after_a_cr()) {
    return;
  }
  report_.interrupted = true;
  report_.cut_off_bytes = pending_size_;
}

void SnapshotChecker::finish() {
  faulty_line_open_ = false;  // what has arrived of it is all there is
  if (!wants_more() || fail_if_stopped_after_a_cr()) {
    return;  // a fault was found, or the lines asked for were all read
  }
  // What is pending was read each time more of it arrived, and starts a well-formed line.
  report_.cut_off_bytes = pending_size_;
  if (report_.lines == 0) {
    // Nothing to judge is no pass: a producer that died at once looks like this.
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
  faulty_line_open_ = false;  // a fault of the stream as a whole, on no line
}

// --- Faults, as the report gives them ---

void SnapshotChecker::fail_line(const LineRead& read, std::string_view text) {
  const std::string field = "field " + std::to_string(read.field + 1);
  switch (read.fault) {
    case LineFault::kCanonical:
      fail("canonical", field + " is not in canonical form", text);
      return;
    case LineFault::kRange:
      fail("range", field + " is outside the 32-bit signed range", text);
      return;
    case LineFault::kLineEnding:
      fail("line-ending",
           read.ending == LineEnding::kCrLf ? std::string("line ends in CRLF, the stream in LF")
                                            : std::string("line ends in LF, the stream in CRLF"),
           text);
      return;
    case LineFault::kFormat:
    case LineFault::kNone:
      break;
  }
  fail("format", kFormatMessage, text);
}

void SnapshotChecker::fail(std::string_view rule, std::string message, std::string_view text) {
  Fault fault;
  fault.rule = rule;
  fault.message = std::move(message);
  fault.line_number = report_.lines + 1;
  report_.fault = std::move(fault);
  faulty_line_.clear();
  measure_faulty_line(text);
}

void SnapshotChecker::measure_faulty_line(std::string_view more) {
  const std::string_view taken = more.substr(0, kMeasuredLength - faulty_line_.size());
  const std::size_t line_feed = taken.find('\n');
  faulty_line_.append(
      taken.substr(0, line_feed == std::string_view::npos ? taken.size() : line_feed + 1));
  faulty_line_open_ = line_feed == std::string_view::npos && faulty_line_.size() < kMeasuredLength;
  const Fault shown = shown_line(faulty_line_);
  report_.fault->text = shown.text;
  report_.fault->length = shown.length;
  report_.fault->ended = shown.ended;
}

// --- The rules of the expectation, and the figures of each line ---

namespace {

// Lines 1 and 2 show the zeros of the unfilled buffer; line k >= 2 shows k - 2.
std::int32_t sequence_value(std::uint64_t line_number) noexcept {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(line_number >= 2 ? line_number - 2 : 0));
}

bool is_consistent(const LineValues& values) noexcept {
  // Written out rather than with std::all_of: this runs for every line of the stream.
  return values[0] == values[1] && values[1] == values[2] && values[2] == values[3] &&
         values[3] == values[4];
}

}  // namespace

bool SnapshotChecker::rules_hold(const LineValues& values) const noexcept {
  const std::uint64_t number = report_.lines + 1;
  if (report_.expectation == Expectation::kTorn) {
    // Every line is checked, so the rules are first tested without a branch per value; which
    // one broke is worked out only when one did.
    bool broken = false;
    for (std::size_t slot = 1; slot < kFieldCount; ++slot) {
      broken |= is_ahead_or_unordered(values[slot], values[slot - 1]);
    }
    if (number > 1) {
      for (std::size_t slot = 0; slot < kFieldCount; ++slot) {
        broken |= is_ahead_or_unordered(previous_[slot], values[slot]);
      }
    }
    return !broken;
  }
  if (report_.expectation == Expectation::kSequence) {
    return is_consistent(values) && values[0] == sequence_value(number);
  }
  return true;
}

void SnapshotChecker::count_line(const LineValues& values, std::string_view line) {
  const std::uint64_t number = report_.lines + 1;
  const bool consistent = is_consistent(values);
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

bool SnapshotChecker::fail_first_broken_rule(const LineValues& values, std::size_t fields,
                                             std::string_view text) {
  const std::uint64_t number = report_.lines + 1;
  for (std::size_t field = 0; field < fields; ++field) {
    const std::int32_t value = values[field];
    if (report_.expectation == Expectation::kTorn) {
      if (field > 0 && is_ahead_or_unordered(value, values[field - 1])) {
        const std::string both =
            field_name(field, value) + " and " + field_name(field - 1, values[field - 1]);
        fail("order-within-line",
             wrapping_difference(value, values[field - 1]) == kHalfRange
                 ? both + " cannot be ordered" + kHalfRangeReason
                 : field_name(field, value) + " is ahead of " +
                       field_name(field - 1, values[field - 1]),
             text);
        return true;
      }
      if (number > 1 && is_ahead_or_unordered(previous_[field], value)) {
        const bool unordered = wrapping_difference(previous_[field], value) == kHalfRange;
        std::string message = field_name(field, value) + ", slot " + std::to_string(field);
        message += unordered ? ", cannot have moved on from " : ", went back from ";
        message += std::to_string(previous_[field]) + " on the line before";
        if (unordered) {
          message += kHalfRangeReason;
        }
        fail("slot-went-back", std::move(message), text);
        return true;
      }
    } else if (report_.expectation == Expectation::kSequence && value != sequence_value(number)) {
      fail("sequence",
           "expected " + std::to_string(sequence_value(number)) + " in every field, " +
               field_name(field, value) + " is not",
           text);
      return true;
    }
  }
  return false;
}

// --- The figures: the counter steps' histogram ---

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

}  // namespace snapshot_check
