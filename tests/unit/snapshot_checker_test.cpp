// SPDX-License-Identifier: MIT
// snapshot_check's rules on small streams: each rule broken once, where it is reported, and the
// figures it gathers.
#include "snapshot_checker.h"
#include "common/counter.h"
#include "report_format.h"
#include "snapshot_grammar_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace snapshot_check {
namespace {

Report check(std::string_view stream, Expectation expectation, std::uint64_t line_limit = 0,
             std::size_t chunk_size = 4096) {
  SnapshotChecker checker(expectation, line_limit);
  for (std::size_t at = 0;
       at < stream.size() && (checker.wants_more() || checker.wants_rest_of_faulty_line());
       at += chunk_size) {
    checker.feed(stream.substr(at, chunk_size));
  }
  checker.finish();
  return checker.report();
}

struct RuleCase {
  const char* name;
  Expectation expectation;
  std::uint64_t line_limit;
  std::string stream;
  const char* broken_rule;  // nullptr: every rule holds
  std::uint64_t fault_line;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kFormat = Expectation::kFormatOnly;
constexpr auto kTorn = Expectation::kTorn;
constexpr auto kSequence = Expectation::kSequence;

class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, HoldOrAreReportedAtTheirLine) {
  const RuleCase& c = GetParam();
  // Lines close to the end of what has been read are checked on a slower path than lines well
  // inside it. Nothing after a fault is read, so text appended to a faulty stream moves its
  // lines onto the fast path without changing the verdict.
  const bool faulty_line = c.broken_rule != nullptr && c.fault_line != 0;
  const std::string stream = faulty_line ? c.stream + std::string(100, '#') + "\n" : c.stream;
  // Fed whole and byte by byte: where the chunks end must not matter.
  for (const std::size_t chunk_size : {std::size_t{4096}, std::size_t{1}}) {
    SCOPED_TRACE(chunk_size);
    const Report report = check(stream, c.expectation, c.line_limit, chunk_size);
    if (c.broken_rule == nullptr) {
      EXPECT_TRUE(report.ok()) << report.fault->rule << ": " << report.fault->message;
    } else {
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.fault->rule, c.broken_rule) << report.fault->message;
      EXPECT_EQ(report.fault->line_number, c.fault_line);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SnapshotChecker, Rules,
    testing::Values(
        RuleCase{"well_formed", kFormat, 0, "0 0 0 0 0\n-5 7 2147483647 -2147483648 10\n", nullptr,
                 0},
        // A field that starts as the one before it, or as the first field, and goes on.
        RuleCase{"fields_that_extend_the_one_before", kFormat, 0, "5 55 555 -5 -55\n1 1 1 1 12\n",
                 nullptr, 0},
        RuleCase{"empty_without_expectation", kFormat, 0, "", "empty", 0},
        RuleCase{"crlf", kFormat, 0, "1 1 1 1 1\r\n2 2 2 2 2\r\n", nullptr, 0},
        RuleCase{"cut_off_last_line", kTorn, 0, "3 3 3 3 3\n4 4 4", nullptr, 0},
        // A cut-off end that a well-formed line could start with is no fault.
        RuleCase{"cut_off_after_a_blank", kFormat, 0, "3 3 3 3 3\n4 4 ", nullptr, 0},
        RuleCase{"cut_off_after_a_minus", kFormat, 0, "3 3 3 3 3\n-", nullptr, 0},
        RuleCase{"cut_off_inside_crlf", kFormat, 0, "3 3 3 3 3\r\n4 4 4 4 4\r", nullptr, 0},
        RuleCase{"torn_falling_values", kTorn, 0, "5 5 4 4 4\n9 6 5 5 5\n", nullptr, 0},
        RuleCase{"torn_value_ahead_of_left", kTorn, 0, "5 5 5 5 5\n6 5 6 5 5\n",
                 "order-within-line", 2},
        RuleCase{"torn_slot_went_back", kTorn, 0, "9 9 9 9 9\n9 9 8 8 8\n", "slot-went-back", 2},
        RuleCase{"torn_across_wrap", kTorn, 0,
                 "2147483647 2147483647 2147483646 2147483646 2147483646\n"
                 "-2147483647 -2147483648 2147483647 2147483647 2147483647\n"
                 "-2147483640 -2147483640 -2147483640 -2147483641 -2147483647\n",
                 nullptr, 0},
        // Half the counter's range apart is neither ahead nor behind.
        RuleCase{"torn_half_range_within_a_line", kTorn, 0,
                 "0 -2147483648 -2147483648 -2147483648 -2147483648\n", "order-within-line", 1},
        RuleCase{"torn_half_range_between_lines", kTorn, 0,
                 "0 0 0 0 0\n-2147483648 -2147483648 -2147483648 -2147483648 -2147483648\n",
                 "slot-went-back", 2},
        RuleCase{"torn_just_under_half_range", kTorn, 0,
                 "0 0 0 0 0\n2147483647 2147483647 2147483647 2147483647 2147483647\n", nullptr, 0},
        RuleCase{"torn_empty", kTorn, 0, "", "empty", 0},
        RuleCase{"torn_only_a_partial_line", kTorn, 0, "1 1 1", "empty", 0},
        RuleCase{"sequence", kSequence, 0, "0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 1\n2 2 2 2 2\n", nullptr,
                 0},
        RuleCase{"sequence_first_line_not_zero", kSequence, 0, "1 1 1 1 1\n", "sequence", 1},
        RuleCase{"sequence_missing_second_zero", kSequence, 0, "0 0 0 0 0\n1 1 1 1 1\n", "sequence",
                 2},
        RuleCase{"sequence_skipped_value", kSequence, 0,
                 "0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 1\n3 3 3 3 3\n", "sequence", 4},
        RuleCase{"sequence_torn_line", kSequence, 0, "0 0 0 0 0\n0 0 0 0 0\n1 1 1 1 0\n",
                 "sequence", 3},
        RuleCase{"sequence_empty", kSequence, 0, "", "empty", 0},
        RuleCase{"limit_reached_ignores_the_rest", kFormat, 2, "1 1 1 1 1\n2 2 2 2 2\nnot read\n",
                 nullptr, 0},
        RuleCase{"limit_not_reached", kFormat, 3, "1 1 1 1 1\n2 2 2 2 2\n", "short-stream", 0},
        RuleCase{"limit_not_reached_by_a_partial_line", kFormat, 2, "1 1 1 1 1\n2 2 2 2 2",
                 "short-stream", 0},
        // A stream with no line is empty, however many lines were asked for.
        RuleCase{"limit_with_an_empty_stream", kFormat, 3, "", "empty", 0},
        RuleCase{"limit_with_only_a_partial_line", kSequence, 1, "0 0", "empty", 0}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// A fault of a line's grammar, or a rule of an expectation that a line breaks, as two parts: the
// stream up to the byte that decides the fault, and what may follow. Whatever follows, the same
// rule is named at the same line, and as soon as the deciding byte is there: a shorter stream
// passes as one with a cut-off end, a producer that stalls after the deciding byte still gets its
// verdict. Wherever reads split one stream, its report is the same, the faulty line as shown
// included. The cases are the rows of tests/data/snapshot_grammar.tsv, which the end-to-end test
// feeds from files and through pipes.
struct GrammarCase {
  std::string name;
  Expectation expectation = kFormat;
  std::string decided;  // ends with the byte that decides the fault
  std::string rest;
  std::string broken_rule;
  std::uint64_t fault_line = 0;
  // Named when the stream stops right after `decided`; set where the byte after the deciding one
  // decides (a stream that goes on waits for it), empty where the deciding byte decides alone.
  std::string rule_if_stopped;
  std::string message_part;  // empty: not checked
  [[nodiscard]] const std::string& rule_when_stopped() const {
    return rule_if_stopped.empty() ? broken_rule : rule_if_stopped;
  }
};

void PrintTo(const GrammarCase& c, std::ostream* out) { *out << c.name; }

// The table's escapes: \n, \r, \t, \\ and \xNN.
std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      bytes += text[at];
      continue;
    }
    const char code = text[++at];
    if (code == 'x' && at + 2 < text.size() + 1) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      bytes += code == 'n' ? '\n' : code == 'r' ? '\r' : code == 't' ? '\t' : code;
    }
  }
  return bytes;
}

std::vector<GrammarCase> grammar_cases() {
  std::vector<GrammarCase> cases;
  std::istringstream table{std::string(kGrammarCases)};
  for (std::string row; std::getline(table, row);) {
    if (row.empty() || row.front() == '#') {
      continue;
    }
    std::vector<std::string> columns;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, '\t');) {
      columns.push_back(cell);
    }
    if (columns.size() != 8) {
      throw std::runtime_error("snapshot_grammar.tsv: not 8 columns: " + row);
    }
    GrammarCase c;
    c.name = columns[0];
    c.expectation = columns[1] == "torn" ? kTorn : columns[1] == "sequence" ? kSequence : kFormat;
    c.decided = unescape(columns[2]);
    c.rest = unescape(columns[3]);
    c.broken_rule = columns[4];
    c.fault_line = std::stoull(columns[5]);
    c.rule_if_stopped = columns[6] == "-" ? "" : columns[6];
    c.message_part = columns[7] == "-" ? "" : columns[7];
    cases.push_back(std::move(c));
  }
  return cases;
}

// Good lines after a case's stream, so that its lines are also read well inside a chunk. They
// break no rule of their own before the case's fault is found, which stops the reading.
const std::string kGoodLines = [] {
  std::string lines;
  for (int i = 0; i < 30; ++i) {
    lines += "7 7 7 7 7\n";
  }
  return lines;
}();

// The case's stream with good lines after it, but for a stream whose end decides its fault.
std::string with_good_lines(const GrammarCase& c) {
  const bool its_end_decides = c.rest.empty() && !c.rule_if_stopped.empty();
  return c.decided + c.rest + (its_end_decides ? "" : kGoodLines);
}

// Feeds `stream` in the pieces that start at `cuts` (ascending, within the stream), then ends it.
Report check_in_pieces(std::string_view stream, Expectation expectation,
                       const std::vector<std::size_t>& cuts) {
  SnapshotChecker checker(expectation);
  std::size_t at = 0;
  for (std::size_t piece = 0;
       piece <= cuts.size() && (checker.wants_more() || checker.wants_rest_of_faulty_line());
       ++piece) {
    const std::size_t until = piece < cuts.size() ? cuts[piece] : stream.size();
    checker.feed(stream.substr(at, until - at));
    at = until;
  }
  checker.finish();
  return checker.report();
}

class Grammar : public testing::TestWithParam<GrammarCase> {
 protected:
  // `stopped`: the stream ends right after the deciding byte.
  void expect_the_fault(const Report& report, bool stopped = false) const {
    const GrammarCase& c = GetParam();
    ASSERT_FALSE(report.ok()) << "no fault";
    EXPECT_EQ(report.fault->rule, stopped ? c.rule_when_stopped() : c.broken_rule)
        << report.fault->message;
    EXPECT_EQ(report.fault->line_number, c.fault_line);
    // A stop names the rule for a stop, with its own message, where the byte after decides.
    const bool message_checked = !stopped || c.rule_if_stopped.empty() || c.rest.empty();
    if (!c.message_part.empty() && message_checked) {
      EXPECT_NE(report.fault->message.find(c.message_part), std::string::npos)
          << report.fault->message;
    }
  }
  // The fault of `report` is `whole`'s to the byte, the line as shown included.
  static void expect_the_same_fault(const Report& report, const Report& whole) {
    ASSERT_FALSE(report.ok()) << "no fault";
    EXPECT_EQ(report.fault->rule, whole.fault->rule);
    EXPECT_EQ(report.fault->message, whole.fault->message);
    EXPECT_EQ(report.fault->line_number, whole.fault->line_number);
    EXPECT_EQ(report.fault->text, whole.fault->text);
    EXPECT_EQ(report.fault->length, whole.fault->length);
    EXPECT_EQ(report.fault->ended, whole.fault->ended);
  }
};

TEST_P(Grammar, TheSameRuleWholeOrCutOff) {
  const GrammarCase& c = GetParam();
  const std::string stream = c.decided + c.rest;
  for (const std::string& whole : {stream, with_good_lines(c)}) {
    SCOPED_TRACE(whole.size());
    expect_the_fault(check_in_pieces(whole, c.expectation, {}), whole == c.decided);
  }
  // Cut off anywhere: before the deciding byte it is a start of a good stream (no more than
  // "empty" while it holds no whole line), from it on the fault.
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    SCOPED_TRACE("cut off after " + std::to_string(length) + " bytes");
    const Report report = check_in_pieces(stream.substr(0, length), c.expectation, {});
    if (length < c.decided.size()) {
      if (!report.ok()) {
        ASSERT_EQ(report.fault->rule, "empty") << report.fault->message;
        ASSERT_EQ(report.lines, 0U);
      }
    } else {
      expect_the_fault(report, length == c.decided.size());
      if (HasFailure()) {
        return;
      }
    }
  }
}

TEST_P(Grammar, TheSameRuleInPieces) {
  const GrammarCase& c = GetParam();
  const std::string stream = with_good_lines(c);
  const Report whole = check_in_pieces(stream, c.expectation, {});
  expect_the_fault(whole);
  if (HasFailure()) {
    return;
  }
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("split after " + std::to_string(cut) + " bytes");
    expect_the_same_fault(check_in_pieces(stream, c.expectation, {cut}), whole);
    if (HasFailure()) {
      return;
    }
  }
  // Byte by byte, and in random pieces: the piece that brings the deciding byte ends there.
  std::vector<std::size_t> every_byte(stream.size() - 1);
  std::iota(every_byte.begin(), every_byte.end(), std::size_t{1});
  {
    SCOPED_TRACE("byte by byte");
    expect_the_same_fault(check_in_pieces(stream, c.expectation, every_byte), whole);
  }
  std::mt19937 random(20261224);
  std::uniform_int_distribution<std::size_t> piece_size(1, 2 * line_reader::kReadAhead);
  for (int round = 0; round < 50 && !HasFailure(); ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t cut = piece_size(random); cut < stream.size(); cut += piece_size(random)) {
      cuts.push_back(cut);
    }
    SCOPED_TRACE("random pieces, round " + std::to_string(round));
    expect_the_same_fault(check_in_pieces(stream, c.expectation, cuts), whole);
  }
}

// The verdict comes with the deciding byte, before the stream ends, however the bytes up to it
// arrive; where the byte after it decides, the checker waits for that byte, whatever the reads
// returned, and a stream stopped or ended there names the rule for a stop.
TEST_P(Grammar, TheVerdictComesWithTheDecidingByteOrWaitsForTheNext) {
  const GrammarCase& c = GetParam();
  for (std::size_t cut = 0; cut < c.decided.size(); ++cut) {
    SCOPED_TRACE(cut == 0 ? std::string("in one read")
                          : "in two reads, split after " + std::to_string(cut) + " bytes");
    for (const bool interrupted : {false, true}) {
      SnapshotChecker checker(c.expectation);
      if (cut > 0) {
        checker.feed(std::string_view(c.decided).substr(0, cut));
      }
      checker.feed(std::string_view(c.decided).substr(cut));
      if (c.rule_if_stopped.empty()) {
        expect_the_fault(checker.report());
        ASSERT_FALSE(HasFailure());
        break;
      }
      ASSERT_TRUE(checker.report().ok())
          << "decided before the byte that decides: " << checker.report().fault->rule;
      ASSERT_TRUE(checker.wants_more());
      if (interrupted) {
        checker.stop_early();
      } else {
        checker.finish();
      }
      SCOPED_TRACE(interrupted ? "stopped" : "ended");
      expect_the_fault(checker.report(), true);
      EXPECT_FALSE(checker.report().interrupted);
      ASSERT_FALSE(HasFailure());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SnapshotChecker, Grammar, testing::ValuesIn(grammar_cases()),
                         [](const testing::TestParamInfo<GrammarCase>& info) {
                           return info.param.name;
                         });

TEST(SnapshotChecker, CountsTornLinesSpreadAndCounterSteps) {
  const Report report = check(
      "5 5 5 5 5\n"             // consistent, spread 0
      "9 8 8 8 8\n"             // torn, spread 1, step 4
      "12 12 11 9 9\n"          // torn, spread 3, step 3
      "112 112 112 112 112\n",  // consistent, step 100
      kTorn);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.lines, 4U);
  EXPECT_EQ(report.consistent, 2U);
  EXPECT_EQ(report.torn(), 2U);
  EXPECT_EQ(report.spread[0], 2U);
  EXPECT_EQ(report.spread[1], 1U);
  EXPECT_EQ(report.spread[2], 1U);  // 2-3
  EXPECT_EQ(report.steps.median(), 4U);
  EXPECT_EQ(report.steps.max(), 100U);
  ASSERT_TRUE(report.first_torn_line.has_value());
  EXPECT_EQ(*report.first_torn_line, 2U);
  EXPECT_EQ(report.first_torn_text, "9 8 8 8 8");
  EXPECT_EQ(report.line_ending, LineEnding::kLf);
  // 9|8 drops after slot 0; 12 12|11|9 9 after slots 1 and 2.
  EXPECT_EQ(report.tears_at, (std::array<std::uint64_t, 4>{1, 1, 1, 0}));
}

std::string line_of(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                    std::int32_t e) {
  return std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + ' ' +
         std::to_string(d) + ' ' + std::to_string(e) + '\n';
}

// The checker reads digits several at a time; every value must still come out exact, in every
// field and on both paths (lines well inside a chunk, and lines gathered across chunks).
TEST(SnapshotChecker, ReadsEveryValueExactly) {
  std::vector<std::int32_t> values = {
      0,           1,          -1,          9,         10,        -10,           99'999'999,
      100'000'000, 12'345'678, -87'654'321, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int32_t> any_value(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(any_value(random));
  }
  for (const std::int32_t value : values) {
    SCOPED_TRACE(value);
    const std::int32_t next = next_counter(value);
    std::string stream = "0 0 0 0 0\n" + line_of(next, value, value, value, value) +
                         line_of(next, next, next, next, value);
    for (int filler = 0; filler < 10; ++filler) {
      stream += line_of(next, next, next, next, next);
    }
    for (const std::size_t chunk_size : {std::size_t{4096}, std::size_t{7}}) {
      const Report report = check(stream, kFormat, 0, chunk_size);
      ASSERT_TRUE(report.ok()) << report.fault->message;
      EXPECT_EQ(report.steps.max(), static_cast<std::uint32_t>(next));
      EXPECT_EQ(report.spread[1], 2U) << "a value came out wrong by some amount";
    }
  }
}

TEST(SnapshotChecker, CountsWrapsOfTheCounter) {
  const Report report = check(
      "2147483647 2147483647 2147483647 2147483647 2147483647\n"
      "-2147483648 -2147483648 -2147483648 -2147483648 -2147483648\n"
      "-1 -1 -1 -1 -1\n"
      "0 0 0 0 0\n",
      kTorn);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.wraps, 1U) << "only the pass from 2147483647 to -2147483648 is a wrap";
  EXPECT_EQ(report.steps.max(), 2147483647U);
}

TEST(SnapshotChecker, ReportsCrLfAndACutOffEnd) {
  const Report report = check("0 0 0 0 0\r\n0 0 0 0 0\r\n1 1 1 1 1\r\n2 2", kSequence);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.lines, 3U);
  EXPECT_EQ(report.line_ending, LineEnding::kCrLf);
  EXPECT_EQ(report.cut_off_bytes, 3U);
}

TEST(SnapshotChecker, FaultKeepsTheOffendingLine) {
  const Report report = check("1 1 1 1 1\n2 2 x 2 2\n", kFormat);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.fault->text, "2 2 x 2 2");
  EXPECT_EQ(report.lines, 1U) << "lines counts the lines that passed";
}

TEST(SnapshotCheckerStepHistogram, MedianIsExactForSmallStepsAndCloseForLargeOnes) {
  StepHistogram small;
  for (const std::uint32_t step : {3U, 1U, 4U, 1U, 5U}) {
    small.add(step);
  }
  EXPECT_EQ(small.median(), 3U);

  StepHistogram large;
  for (const std::uint32_t step : {1'000'000U, 2'000'000U, 4'000'000'000U}) {
    large.add(step);
  }
  EXPECT_LE(large.median(), 2'000'000U);
  EXPECT_GE(large.median(), 2'000'000U - 2'000'000U / 4096);
  EXPECT_EQ(large.max(), 4'000'000'000U);
}

// The manual's promise to the bit: exact to 4095, above that rounded down to 13 leading binary
// digits.
TEST(SnapshotCheckerStepHistogram, MedianIsRoundedDownTo13BinaryDigitsAbove4095) {
  struct Case {
    std::uint32_t step;
    std::uint32_t median;
  };
  for (const Case c :
       {Case{0, 0}, Case{4095, 4095}, Case{4096, 4096}, Case{8191, 8191}, Case{8193, 8192},
        Case{16'383, 16'382}, Case{2'000'001, 1'999'872}, Case{4'294'967'295U, 4'294'443'008U}}) {
    SCOPED_TRACE(c.step);
    StepHistogram histogram;
    histogram.add(c.step);
    histogram.add(c.step);
    histogram.add(c.step);
    EXPECT_EQ(histogram.median(), c.median);
    EXPECT_EQ(histogram.max(), c.step);
  }
}

TEST(SnapshotCheckerReport, JsonCarriesTheFiguresAndEscapesTheFaultLine) {
  const Report report = check("1 1 1 1 1\n2 1 1 1 1\n\"\\\x01\n", kTorn);
  const std::string json = format_json_report(report, 1.0);
  EXPECT_NE(json.find("\"lines\":2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"torn\":1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"ok\":false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"text\":\"\\\"\\\\\\u0001\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"tears_at\":[1,0,0,0]"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
}

TEST(SnapshotCheckerReport, TextShowsTheHistogramsAndTheVerdict) {
  const std::string text =
      format_text_report(check("5 5 5 5 5\n9 8 8 8 8\n9 9 9 9 8\n", kTorn), 1.0);
  EXPECT_NE(text.find("0 |####"), std::string::npos) << text;
  EXPECT_NE(text.find("1 |####"), std::string::npos) << text;
  EXPECT_NE(text.find("  0|1 |####"), std::string::npos) << text;
  EXPECT_NE(text.find("  3|4 |####"), std::string::npos) << text;
  EXPECT_NE(text.find("  1|2 |  "), std::string::npos) << "no line drops there: " << text;
  EXPECT_NE(text.find("verdict          ok"), std::string::npos) << text;
}

// What a report shows of a faulty line, text and JSON alike, however the stream was read: its
// bytes before its ending (a CR LF's CR is the ending's), cut at 80 with a mark that says how
// long it is, or at least how long when no line feed came within the bytes measured.
TEST(SnapshotCheckerReport, ShowsAFaultyLineWithoutItsEndingAndCutWithItsLength) {
  const std::string ninety(90, '0');
  struct Case {
    const char* name;
    std::string stream;
    std::string text_line;  // the report's "at line" line
    std::string json_part;
  };
  const Case cases[] = {
      {"crlf", "1 1 1 1 1\r\n1 1 x 1 1\r\n", "at line          2: 1 1 x 1 1\n",
       R"("text":"1 1 x 1 1","length":9,"ended":true)"},
      {"crlf_then_more", "1 1 1 1 1\r\n1 1 x 1 1\r\n2 2 2 2 2\r\n",
       "at line          2: 1 1 x 1 1\n", R"("text":"1 1 x 1 1","length":9,"ended":true)"},
      {"long_and_ended", "1 1 1 1 1x" + ninety + "\n",
       "at line          1: 1 1 1 1 1x" + ninety.substr(0, 70) + " [cut at 80 of 100 bytes]\n",
       R"("length":100,"ended":true)"},
      {"long_and_cut_off", "1 1 1 1 1x" + ninety,
       "at line          1: 1 1 1 1 1x" + ninety.substr(0, 70) +
           " [cut at 80 of at least 100 bytes]\n",
       R"("length":100,"ended":false)"},
      {"longer_than_is_measured", "1 1 1 1 1x" + std::string(kMeasuredLength, '0') + "\n",
       "at line          1: 1 1 1 1 1x" + ninety.substr(0, 70) + " [cut at 80 of at least " +
           std::to_string(kMeasuredLength) + " bytes]\n",
       R"("length":)" + std::to_string(kMeasuredLength) + R"(,"ended":false)"},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk_size : {std::size_t{65'536}, std::size_t{7}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk_size));
      const Report report = check(c.stream, kFormat, 0, chunk_size);
      const std::string text = format_text_report(report, 1.0);
      EXPECT_NE(text.find(c.text_line), std::string::npos) << text;
      const std::string json = format_json_report(report, 1.0);
      EXPECT_NE(json.find(c.json_part), std::string::npos) << json;
    }
  }
}

// A faulty line is shown whole, with the bytes a terminal cannot show escaped.
TEST(SnapshotCheckerReport, TextEscapesTheFaultLine) {
  const Report report = check(std::string("1 1 1 1 1\n1 \0 \x1b[2J\xff\\\n", 21), kFormat);
  ASSERT_FALSE(report.ok());
  const std::string text = format_text_report(report, 1.0);
  EXPECT_NE(text.find("at line          2: 1 \\x00 \\x1b[2J\\xff\\\\\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace snapshot_check
