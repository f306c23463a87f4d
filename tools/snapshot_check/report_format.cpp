// SPDX-License-Identifier: MIT
// Text and JSON renderings of a stream report.
#include "report_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace snapshot_check {
namespace {

// Full width of a histogram bar, reached by the largest count of its table; the other bars are
// scaled to that count.
constexpr int kBarWidth = 40;

// The buffer holds 159 characters and a terminating zero, and snprintf cuts whatever is longer
// without a sign. Text of open length, such as a shown line or a fault message, is therefore
// appended to the output by the callers and not passed through here.
std::string printf_string(const char* format, auto... arguments) {
  char text[160];
  std::snprintf(text, sizeof text, format, arguments...);
  return text;
}

// An empty whole gives 0 and not NaN, which JSON has no way to write. The part becomes a double
// before it is multiplied, so a large count cannot overflow.
double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// A run too short for the clock to measure gives 0, since a division by zero would print as "inf",
// which is no JSON number.
double rate(std::uint64_t lines, double seconds) {
  return seconds > 0 ? static_cast<double>(lines) / seconds : 0.0;
}

// Both reports print these names. "torn" and "sequence" are also the values --expect takes;
// "format" stands for a run without that option.
const char* expectation_name(Expectation expectation) {
  switch (expectation) {
    case Expectation::kTorn:
      return "torn";
    case Expectation::kSequence:
      return "sequence";
    case Expectation::kFormatOnly:
      break;
  }
  return "format";
}

// Bucket b of the spread holds 0 (b = 0) or 2^(b-1) .. 2^b - 1.
std::uint64_t bucket_low(std::size_t bucket) {
  // Bucket 0 is set apart because its shift count, bucket - 1, would wrap round to a huge number.
  // Bucket 3 gives 1 << 2 = 4 here and (1 << 3) - 1 = 7 in bucket_high.
  return bucket == 0 ? 0 : std::uint64_t{1} << (bucket - 1);
}
std::uint64_t bucket_high(std::size_t bucket) {
  // The shifted one has 64 bits because a 32-bit spread can have a bit width of 32, and shifting a
  // 32-bit one that far is undefined.
  return bucket == 0 ? 0 : (std::uint64_t{1} << bucket) - 1;
}

// Buckets 0 and 1 hold a single value and read "0" and "1"; bucket 2 reads "2-3", bucket 3 "4-7".
std::string bucket_label(std::size_t bucket) {
  const std::uint64_t low = bucket_low(bucket);
  const std::uint64_t high = bucket_high(bucket);
  return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Bytes outside printable ASCII are shown by their value, which keeps the JSON valid.
      out += printf_string("\\u%04x", static_cast<unsigned>(byte));
    } else {
      out += c;
    }
  }
  out += '"';
}

// The bytes of a line as a terminal can show them whole: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubling keeps the output unambiguous: a tab prints as \x09, while those four characters in
    // the input print as \\x09.
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += printf_string("\\x%02x", static_cast<unsigned>(byte));
    } else {
      out += c;
    }
  }
  return out;
}

// "0|1", "1|2", ...: the boundary after slot `slot`.
std::string boundary_label(std::size_t slot) {
  return std::to_string(slot) + "|" + std::to_string(slot + 1);
}

// What every line read shows, by the rules of the expectation.
const char* rules_text(Expectation expectation) {
  switch (expectation) {
    case Expectation::kTorn:
      return "every line follows the rules of an upward fill read downward";
    case Expectation::kSequence:
      return "zeros twice, then one line per counter value, in order";
    case Expectation::kFormatOnly:
      break;
  }
  return "every line is five 32-bit decimals";
}

// A fault outranks the rest, and its rule and message get rows of their own. After an interrupt
// the rules are claimed only for the lines counted so far.
std::string verdict_text(const Report& report) {
  if (report.fault) {
    return "FAULT";
  }
  if (report.interrupted) {
    return "interrupted after " + std::to_string(report.lines) + " lines; until then " +
           rules_text(report.expectation);
  }
  return std::string("ok: ") + rules_text(report.expectation);
}

// The mark after a faulty line that is shown cut.
std::string cut_mark(const Fault& fault) {
  // The length covers the line as far as it had arrived, so it is a lower bound until an ending is
  // seen. With 40 bytes kept of 100 and no ending, the mark reads " [cut at 40 of at least 100
  // bytes]".
  if (fault.text.size() >= fault.length) {
    return "";
  }
  return printf_string(" [cut at %zu of %s%zu bytes]", fault.text.size(),
                       fault.ended ? "" : "at least ", fault.length);
}

}  // namespace

std::string format_text_report(const Report& report, double seconds) {
  std::string out;
  out += printf_string("lines            %" PRIu64 " (%.0f lines per second)\n", report.lines,
                       rate(report.lines, seconds));
  out += printf_string("line ending      %s\n", line_ending_name(report.line_ending));
  out += printf_string("consistent       %" PRIu64 " (%.2f%%)\n", report.consistent,
                       percent(report.consistent, report.lines));
  out += printf_string("torn             %" PRIu64 " (%.2f%%)\n", report.torn(),
                       percent(report.torn(), report.lines));

  const auto& spread = report.spread;
  const auto first = std::find_if(spread.begin(), spread.end(), [](auto n) { return n != 0; });
  // With no line counted every bucket is zero and the table is left out; otherwise tallest is at
  // least 1 and can be divided by.
  if (first != spread.end()) {
    const auto last = std::find_if(spread.rbegin(), spread.rend(), [](auto n) { return n != 0; });
    const std::uint64_t tallest = *std::max_element(spread.begin(), spread.end());
    const auto first_bucket = static_cast<std::size_t>(first - spread.begin());
    // The reverse distance is the number of empty buckets at the top, so end_bucket is one past
    // the last bucket in use.
    const std::size_t end_bucket = spread.size() - static_cast<std::size_t>(last - spread.rbegin());
    // Labels never get shorter as the buckets rise, so the last one shown sets the column width.
    const auto label_width = static_cast<int>(bucket_label(end_bucket - 1).size());
    out += "spread within a line (first value minus last):\n";
    // Empty buckets between the first and the last in use keep their rows, so the scale has no
    // gaps.
    for (std::size_t bucket = first_bucket; bucket < end_bucket; ++bucket) {
      const std::uint64_t count = spread[bucket];
      // A bucket that holds anything gets at least one mark.
      const auto marks = static_cast<int>(
          count == 0 ? 0 : std::max<std::uint64_t>(1, count * kBarWidth / tallest));
      // With a tallest count of 1000, a count of 250 gets 250 * 40 / 1000 = 10 marks, and a count
      // of 3 gets 0, raised to 1. Padding the bar to its full width lines up the counts.
      out += printf_string("  %*s |%-*s %" PRIu64 "\n", label_width, bucket_label(bucket).c_str(),
                           kBarWidth, std::string(static_cast<std::size_t>(marks), '#').c_str(),
                           count);
    }
  }
  if (report.torn() > 0) {
    const std::uint64_t most = *std::max_element(report.tears_at.begin(), report.tears_at.end());
    out += "where torn lines drop (between slots; a line may drop at several):\n";
    for (std::size_t slot = 0; slot < report.tears_at.size(); ++slot) {
      const std::uint64_t count = report.tears_at[slot];
      const auto marks =
          static_cast<int>(count == 0 ? 0 : std::max<std::uint64_t>(1, count * kBarWidth / most));
      out += printf_string("  %s |%-*s %" PRIu64 " (%.2f%% of torn lines)\n",
                           boundary_label(slot).c_str(), kBarWidth,
                           std::string(static_cast<std::size_t>(marks), '#').c_str(), count,
                           percent(count, report.torn()));
    }
  }
  // Steps are taken from the second line on, so a single line gives no row. The median is the
  // lower bound of its histogram bucket and can lie below the exact one.
  if (report.steps.count() > 0) {
    out += printf_string("counter step     median %" PRIu32 ", max %" PRIu32
                         " (slot 0, from one line to the next)\n",
                         report.steps.median(), report.steps.max());
  }
  out += printf_string("wraps seen       %" PRIu64 "\n", report.wraps);
  if (report.first_torn_line) {
    out += printf_string("first torn line  %" PRIu64 ": ", *report.first_torn_line);
    out += printable(report.first_torn_text) + "\n";
  }
  if (report.cut_off_bytes > 0) {
    out += printf_string("cut-off end      %zu bytes without a line ending (not counted)\n",
                         report.cut_off_bytes);
  }
  if (report.line_limit != 0) {
    out += printf_string("asked for        %" PRIu64 " lines\n", report.line_limit);
  }
  out += printf_string("expected         %s\n", expectation_name(report.expectation));
  out += "verdict          " + verdict_text(report) + "\n";
  if (report.fault) {
    const Fault& fault = *report.fault;
    out += "rule broken      " + fault.rule + ": " + fault.message + "\n";
    // finish() sets the number to 0 for faults of the whole stream, "empty" and "short-stream",
    // which have no line to show.
    if (fault.line_number != 0) {
      out += printf_string("at line          %" PRIu64 ": ", fault.line_number);
      out += printable(fault.text) + cut_mark(fault) + "\n";
    }
  }
  return out;
}

// Unlike the text report, this one has the same top-level keys for every stream: a figure that
// does not apply is null, so a program need not test whether a key exists.
std::string format_json_report(const Report& report, double seconds) {
  std::string out = "{";
  out += printf_string("\"expect\":\"%s\",\"ok\":%s,\"lines\":%" PRIu64
                       ",\"lines_per_second\":%.0f,\"line_ending\":\"%s\"",
                       expectation_name(report.expectation),
                       report.ok() && !report.interrupted ? "true" : "false", report.lines,
                       rate(report.lines, seconds), line_ending_name(report.line_ending));
  out += printf_string(",\"consistent\":%" PRIu64 ",\"torn\":%" PRIu64
                       ",\"torn_percent\":%.4f,\"wraps\":%" PRIu64 ",\"cut_off_bytes\":%zu",
                       report.consistent, report.torn(), percent(report.torn(), report.lines),
                       report.wraps, report.cut_off_bytes);
  out += printf_string(",\"interrupted\":%s", report.interrupted ? "true" : "false");
  out += ",\"spread\":[";
  bool first_bucket = true;
  for (std::size_t bucket = 0; bucket < report.spread.size(); ++bucket) {
    // Empty buckets are left out, so an entry's position says nothing about its range; "from" and
    // "to" carry it. The comma hangs on a flag because bucket 0 may itself be skipped.
    if (report.spread[bucket] == 0) {
      continue;
    }
    out += first_bucket ? "" : ",";
    first_bucket = false;
    out += printf_string("{\"from\":%" PRIu64 ",\"to\":%" PRIu64 ",\"lines\":%" PRIu64 "}",
                         bucket_low(bucket), bucket_high(bucket), report.spread[bucket]);
  }
  out += "],\"tears_at\":[";
  for (std::size_t slot = 0; slot < report.tears_at.size(); ++slot) {
    // Zeros stay in this array, since the position is the meaning: entry 0 is the boundary between
    // slots 0 and 1.
    out += printf_string("%s%" PRIu64, slot == 0 ? "" : ",", report.tears_at[slot]);
  }
  out += "]";
  if (report.steps.count() > 0) {
    out += printf_string(",\"counter_step\":{\"median\":%" PRIu32 ",\"max\":%" PRIu32 "}",
                         report.steps.median(), report.steps.max());
  } else {
    out += ",\"counter_step\":null";
  }
  if (report.first_torn_line) {
    out +=
        printf_string(",\"first_torn\":{\"line\":%" PRIu64 ",\"text\":", *report.first_torn_line);
    append_json_string(out, report.first_torn_text);
    out += "}";
  } else {
    out += ",\"first_torn\":null";
  }
  if (report.fault) {
    out += R"(,"fault":{"rule":)";
    append_json_string(out, report.fault->rule);
    out += ",\"message\":";
    append_json_string(out, report.fault->message);
    // The line is 0 for a fault of the whole stream, where the text report leaves the row out.
    out += printf_string(",\"line\":%" PRIu64 ",\"text\":", report.fault->line_number);
    append_json_string(out, report.fault->text);
    // A text with fewer bytes than "length" was cut, and "ended" false makes that length a lower
    // bound.
    out += printf_string(R"(,"length":%zu,"ended":%s})", report.fault->length,
                         report.fault->ended ? "true" : "false");
  } else {
    out += ",\"fault\":null";
  }
  out += "}\n";
  return out;
}

}  // namespace snapshot_check
