// SPDX-License-Identifier: MIT
// Checks a stream of snapshot lines, as the demos print them, and gathers the figures that say
// what it shows: how many lines were torn, how far their values spread, how fast the counter ran.
#pragma once

#include "line_reader.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace snapshot_check {

enum class Expectation : std::uint8_t {
  kFormatOnly,  // every line is five canonical 32-bit decimals
  kTorn,        // ... and follows the rules of an upward fill read downward
  kSequence,    // ... and is line k of the handshake: zeros twice, then 1, 2, 3, ...
};

// "LF", "CRLF", or "none" before the first line.
[[nodiscard]] const char* line_ending_name(LineEnding ending) noexcept;

// At most this many bytes of a faulty line are shown: any good line, and a bounded part of a
// bad one.
inline constexpr std::size_t kShownTextLength = 80;
// A faulty line is measured to its line feed, but no further than this from its start: a line
// with no line feed within these bytes is reported as at least this long.
inline constexpr std::size_t kMeasuredLength = 4096;

// A broken rule: which one, where, and the line that broke it.
struct Fault {
  std::string rule;               // a short stable name, e.g. "order-within-line"
  std::string message;            // what a person reads
  std::uint64_t line_number = 0;  // 1-based; 0 when the fault belongs to the stream as a whole
  std::string text;  // the line's first bytes, without its ending, at most kShownTextLength
  // The line's bytes before its ending, counted to its line feed, to kMeasuredLength, or to the
  // end of what had arrived when more could not be had without waiting (a pipe's producer may
  // stall); when its line feed was not among them (`ended` false), the line is at least this
  // long.
  std::size_t length = 0;
  bool ended = false;
};

// Counts of counter steps between lines, exact below 4096 and to one part in 4096 above, so
// that a median needs fixed memory however long the stream runs.
class StepHistogram {
 public:
  void add(std::uint32_t step) noexcept {  // inline: it runs for every line
    ++counts_[index_of(step)];
    ++count_;
    max_ = step > max_ ? step : max_;
  }
  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
  // The lower median (0 when empty), to the precision above.
  [[nodiscard]] std::uint32_t median() const noexcept;
  [[nodiscard]] std::uint32_t max() const noexcept { return max_; }

 private:
  static constexpr unsigned kExactBits = 12;
  static constexpr std::size_t kSubBuckets = std::size_t{1} << kExactBits;
  static constexpr std::size_t kBucketCount = kSubBuckets * (32 - kExactBits + 1);
  static std::size_t index_of(std::uint32_t step) noexcept {
    if (step < kSubBuckets) {
      return step;
    }
    // Keep the top kExactBits + 1 bits: the leading one picks the octave, the rest the
    // sub-bucket.
    const auto shift = static_cast<unsigned>(std::bit_width(step)) - (kExactBits + 1);
    const std::uint32_t top_bits = step >> shift;  // kSubBuckets .. 2 * kSubBuckets - 1
    return kSubBuckets * (shift + 1) + (top_bits - kSubBuckets);
  }
  static std::uint32_t lower_bound_of(std::size_t index) noexcept;

  std::array<std::uint64_t, kBucketCount> counts_{};
  std::uint64_t count_ = 0;
  std::uint32_t max_ = 0;
};

// Spread within a line (first value minus last, wrapping) in power-of-two buckets:
// bucket 0 holds 0, bucket 1 holds 1, bucket b holds 2^(b-1) .. 2^b - 1, up to bucket 32.
inline constexpr std::size_t kSpreadBucketCount = 33;

struct Report {
  Expectation expectation = Expectation::kFormatOnly;
  std::uint64_t line_limit = 0;  // 0: read to the end
  std::uint64_t lines = 0;       // complete lines read and checked
  LineEnding line_ending = LineEnding::kNone;
  std::uint64_t consistent = 0;  // lines with five equal values; the others are torn
  std::array<std::uint64_t, kSpreadBucketCount> spread{};
  StepHistogram steps;      // slot 0's step from each line to the next
  std::uint64_t wraps = 0;  // times slot 0 passed from 2147483647 to -2147483648
  // Per boundary between neighbouring slots (0|1, 1|2, 2|3, 3|4): lines whose values differ
  // there, which is where the worker was when the snapshot caught it. A torn line differs at
  // one boundary or more.
  std::array<std::uint64_t, kFieldCount - 1> tears_at{};
  std::optional<std::uint64_t> first_torn_line;
  std::string first_torn_text;
  std::size_t cut_off_bytes = 0;  // a last line without its ending, not counted
  bool interrupted = false;       // stopped from outside before the stream ended
  std::optional<Fault> fault;

  [[nodiscard]] bool ok() const noexcept { return !fault.has_value(); }
  [[nodiscard]] std::uint64_t torn() const noexcept { return lines - consistent; }
};

// Feed it the stream in chunks of any size, then call finish(). It stops taking input at the
// first fault or once it has the lines it was asked for.
class SnapshotChecker {
 public:
  explicit SnapshotChecker(Expectation expectation, std::uint64_t line_limit = 0);

  // Checks the lines in `chunk`, keeping a trailing partial line for the next call; a line is
  // judged as soon as the bytes that decide it have arrived. Returns false when no more input is
  // wanted. After a fault, a chunk only completes what the report shows of the faulty line.
  bool feed(std::string_view chunk);

  // A line broke a rule, and the bytes that measure it (to its line feed or kMeasuredLength)
  // are not all in: feeding more completes the report's view of it and changes nothing else.
  // Worth it where more bytes come without waiting (a file), so that the report shows the line
  // as the file holds it however its reads fell.
  [[nodiscard]] bool wants_rest_of_faulty_line() const noexcept;

  // The stream has ended: a trailing partial line is a cut-off end (any byte of it that no good
  // line could hold has been reported already), but for a CR after the fifth value in an LF
  // stream, which breaks the line-ending rule; an empty or a short stream is a fault.
  void finish();

  // The stream was cut short from outside (an interrupt): no more is read, and what is pending
  // is a cut-off end; the rules that held until then still hold, and no fault is added, but for
  // a CR after the fifth value in an LF stream, as at the stream's end.
  void stop_early();

  [[nodiscard]] bool wants_more() const noexcept;
  [[nodiscard]] const Report& report() const noexcept { return report_; }

 private:
  // The one way a line is checked, in the chunk or gathered in pending_: `arrived` bytes of it
  // are at `line`, and it has kReadAhead readable bytes there, the byte after those that arrived
  // being the kNotArrived mark when they are fewer. Returns the bytes it took: the line's when it
  // passes, all that arrived when it fails, 0 when the line needs more bytes to be decided.
  // `beyond` is what has arrived after those bytes, which only the report shows.
  std::size_t check_line(const char* line, std::size_t arrived, std::string_view beyond = {});
  // No byte follows what is pending: a CR after the fifth value in an LF stream has broken the
  // line-ending rule, which it reports. True when it did.
  bool fail_if_stopped_after_a_cr();
  // Adds the bytes from `next` to the partial line in pending_, and checks that line once they
  // decide it. Returns the first byte it did not take.
  const char* continue_pending_line(const char* next, const char* end);
  // The rules of the expectation for a line of five good values; true when they hold.
  [[nodiscard]] bool rules_hold(const LineValues& values) const noexcept;
  // The figures of a line that passed.
  void count_line(const LineValues& values, std::string_view line);
  // Reports the first rule of the expectation that the leftmost `fields` values break, field by
  // field from the left; returns false when they break none.
  [[gnu::cold]] bool fail_first_broken_rule(const LineValues& values, std::size_t fields,
                                            std::string_view text);
  // Reports what the reader found wrong with a line; `text` is what has arrived of it.
  [[gnu::cold]] void fail_line(const line_reader::LineRead& read, std::string_view text);
  [[gnu::cold]] void fail(std::string_view rule, std::string message, std::string_view text);
  // Adds the bytes from the start of `more` to the faulty line, to its line feed or
  // kMeasuredLength, and shows it in the report's fault.
  void measure_faulty_line(std::string_view more);

  Report report_;
  LineValues previous_{};
  // The start of a line that the next chunk continues, with the reader's read-ahead after it.
  // A line that starts closer than kReadAhead to the end of a chunk is gathered here.
  std::array<char, line_reader::kReadAhead> pending_{};
  std::size_t pending_size_ = 0;
  // The faulty line's bytes from its start, to its line feed or kMeasuredLength at most; open
  // while neither is among them and the stream has not ended.
  std::string faulty_line_;
  bool faulty_line_open_ = false;
};

}  // namespace snapshot_check
