// SPDX-License-Identifier: MIT
// snapshot_check: reads a stream of snapshot lines (standard input or a file) and says what it
// shows, at the end of the stream or when interrupted. The exit statuses are in kUsage.
#include "platform/interrupt.h"
#include "platform/stdio_mode.h"
#include "platform/stdio_read.h"
#include "platform/stdio_write.h"
#include "platform/system_error.h"
#include "platform/terminal.h"
#include "report_format.h"
#include "snapshot_checker.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr char kProgramName[] = "snapshot_check";
constexpr int kExitRuleBroken = 1;
constexpr int kExitTrouble = 2;
// The shell's convention for a process that a signal ended: 128 + the signal's number.
constexpr int kExitSignalBase = 128;
// Small enough to stay in the processor's cache between the read and the checking.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

constexpr char kVersion[] = "snapshot_check (shared_buffer_demos) " DEMOS_VERSION "\n";
constexpr char kUsage[] =
    "Usage: snapshot_check [--expect torn|sequence] [--lines N] [--json] [--quiet] [FILE]\n"
    "Reads snapshot lines (five 32-bit decimals each, as the demos print them) from FILE or\n"
    "standard input and reports what they show.\n"
    "\n"
    "  --expect torn      each line reads an upward fill downward: no value is ahead of the\n"
    "                     one to its left, and no slot goes back from line to line\n"
    "  --expect sequence  lines 1 and 2 are zeros, line k shows k - 2 in every field\n"
    "  --lines N          stop after N complete lines; fewer is a fault\n"
    "  --json             print the report as one JSON object\n"
    "  --quiet            no progress line on standard error (shown only on a terminal,\n"
    "                     once a run has lasted a second)\n"
    "  --help             print this help\n"
    "  --version          print the version\n"
    "\n"
    "The report comes at the end of the stream, after N lines with --lines, at the first broken\n"
    "rule, or on Ctrl-C (SIGINT, SIGTERM, SIGHUP), with the lines read until then; a second\n"
    "Ctrl-C ends it at once.\n"
    "\n"
    "Exit status:\n"
    "  0      Every rule holds.\n"
    "  1      A rule is broken; the report names it.\n"
    "  2      A usage error, an input that cannot be read, or a standard output that cannot be\n"
    "         written (\"standard output: Broken pipe\" when its reader went away), even after a\n"
    "         broken rule.\n"
    "  128+N  Signal N ended the run before a rule was broken: 130 for Ctrl-C (SIGINT), 143 for\n"
    "         SIGTERM, 129 for SIGHUP.\n";

struct Options {
  snapshot_check::Expectation expectation = snapshot_check::Expectation::kFormatOnly;
  std::uint64_t line_limit = 0;
  bool json = false;
  bool quiet = false;
  std::optional<std::string> path;
};

// Every write to standard output goes through here: a report, the help or the version that
// cannot be written is a failure the caller hears of, with the reason, and status 2.
void write_stdout(std::string_view text) {
  if (!platform::write_unlocked(stdout, text.data(), text.size()) || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: standard output: %s\n", kProgramName,
                 platform::describe_errno(errno));
    std::exit(kExitTrouble);
  }
}

// One status line on standard error, rewritten a few times a second once a run has lasted a
// second, and only when standard error is a terminal: pipelines and logs never see it.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(bool wanted, Clock::time_point started)
      : enabled_(wanted && platform::is_terminal(stderr)), started_(started) {}

  void update(const snapshot_check::Report& report) {
    if (!enabled_) {
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now - started_ < std::chrono::seconds(1) || now - drawn_ < std::chrono::milliseconds(250)) {
      return;
    }
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double torn = report.lines == 0 ? 0.0
                                          : 100.0 * static_cast<double>(report.torn()) /
                                                static_cast<double>(report.lines);
    char fields[4][64];
    int field_count = 3;
    std::snprintf(fields[0], sizeof fields[0], "%" PRIu64 " lines", report.lines);
    std::snprintf(fields[1], sizeof fields[1], "%.0f lines per second",
                  static_cast<double>(report.lines) / seconds);
    std::snprintf(fields[2], sizeof fields[2], "%.2f%% torn", torn);
    if (report.line_limit != 0) {
      std::snprintf(
          fields[field_count++], sizeof fields[0], "%.0f%% of %" PRIu64 " lines",
          100.0 * static_cast<double>(report.lines) / static_cast<double>(report.line_limit),
          report.line_limit);
    }
    // A line as wide as the terminal, or wider, would wrap, and the next "\r" would go back to
    // the start of its last row only, leaving a row behind at every redraw: it takes the fields
    // that fit whole, none when not even the count of lines does.
    const int columns = columns_free();
    std::string text;
    for (int field = 0; field < field_count; ++field) {
      const std::size_t wider = text.size() + (field > 0 ? 2 : 0) + std::strlen(fields[field]);
      if (wider > static_cast<std::size_t>(std::max(columns, 0))) {
        break;
      }
      text += field > 0 ? ", " : "";
      text += fields[field];
    }
    if (text.empty()) {
      clear();
      return;
    }
    const auto length = static_cast<int>(text.size());
    // Blanks over what a longer line before left behind; no terminal escapes needed.
    const int blanks = std::max(std::min(width_, columns) - length, 0);
    std::fprintf(stderr, "\r%s%*s", text.c_str(), blanks, "");
    width_ = std::max(width_, length);
  }

  // Before the report: the status line goes, the cursor is back at its start.
  void clear() {
    if (width_ > 0) {
      std::fprintf(stderr, "\r%*s\r", std::min(width_, columns_free()), "");
      width_ = 0;
    }
  }

 private:
  // Columns a status line may fill without wrapping: all but the last, where some terminals
  // wrap as soon as it is written. A terminal that does not say is taken to be 80 wide.
  static int columns_free() {
    constexpr int kAssumedColumns = 80;
    const int columns = platform::terminal_columns(stderr);
    return (columns > 0 ? columns : kAssumedColumns) - 1;
  }
  bool enabled_;
  Clock::time_point started_;
  Clock::time_point drawn_{};
  int width_ = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName,
               message.c_str(), kProgramName);
  std::exit(kExitTrouble);
}

// Takes "--name VALUE" or "--name=VALUE"; moves `index` past what it used.
std::string_view option_value(int argc, char** argv, int& index, std::string_view name) {
  const std::string_view argument = argv[index];
  if (argument.size() > name.size()) {
    return argument.substr(name.size() + 1);
  }
  if (index + 1 >= argc) {
    usage_error("option '" + std::string(name) + "' needs a value");
  }
  return argv[++index];
}

Options parse_options(int argc, char** argv) {
  Options options;
  bool operands_only = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    const auto is_option = [&argument](std::string_view name) {
      return argument == name || (argument.starts_with(name) && argument.size() > name.size() &&
                                  argument[name.size()] == '=');
    };
    if (operands_only || argument == "-" || !argument.starts_with("-")) {
      if (options.path) {
        usage_error("only one FILE may be given");
      }
      options.path = std::string(argument);
    } else if (argument == "--") {
      operands_only = true;
    } else if (argument == "--help") {
      write_stdout(kUsage);
      std::exit(0);
    } else if (argument == "--version") {
      write_stdout(kVersion);
      std::exit(0);
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (is_option("--expect")) {
      const std::string_view value = option_value(argc, argv, index, "--expect");
      if (value == "torn") {
        options.expectation = snapshot_check::Expectation::kTorn;
      } else if (value == "sequence") {
        options.expectation = snapshot_check::Expectation::kSequence;
      } else {
        usage_error("--expect takes 'torn' or 'sequence', not '" + std::string(value) + "'");
      }
    } else if (is_option("--lines")) {
      const std::string_view value = option_value(argc, argv, index, "--lines");
      std::uint64_t lines = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), lines);
      if (error != std::errc{} || end != value.data() + value.size() || lines == 0) {
        usage_error("--lines takes a whole number of at least 1, not '" + std::string(value) + "'");
      }
      options.line_limit = lines;
    } else {
      usage_error("unknown option '" + std::string(argument) + "'");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Each text goes out in one write, so that a failure is the write's, which the platform layer
  // explains, and not a later flush's, which on Windows says only "Invalid argument". Should
  // this fail, the flush still reports the failure, less clearly.
  [[maybe_unused]] const int unbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Before anything is written: a reader that went away makes a write fail, not the process end.
  if (!platform::catch_interrupts()) {
    std::fprintf(stderr, "%s: cannot catch interrupts: %s\n", kProgramName,
                 platform::describe_error(platform::last_error()));
    return kExitTrouble;
  }
  const Options options = parse_options(argc, argv);
  const bool from_stdin = !options.path || *options.path == "-";
  const std::string input_name = from_stdin ? "standard input" : *options.path;

  std::FILE* input = stdin;
  if (from_stdin) {
    platform::use_binary_mode(stdin);  // so that CR LF endings reach us as they were written
  } else {
    input = std::fopen(options.path->c_str(), "rb");
    if (input == nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgramName, input_name.c_str(), std::strerror(errno));
      return kExitTrouble;
    }
  }

  snapshot_check::SnapshotChecker checker(options.expectation, options.line_limit);
  const auto buffer = std::make_unique<char[]>(kReadSize);
  const auto started = std::chrono::steady_clock::now();
  ProgressLine progress(!options.quiet, started);
  // Whatever has arrived is checked at once: a slow or stalled producer still gets its verdict
  // as soon as the line that decides it is here. A full pipe or a file gives whole buffers. An
  // interrupt ends the wait; an end of input or a failed read that it brought about (Ctrl-C
  // ends the producer too; on Windows it cancels the read) is the interrupt's. After a broken
  // rule, a file is read on to the faulty line's end, so that the report shows it as the file
  // holds it; a pipe's producer may have stalled, and is not waited for.
  const bool reads_never_wait = platform::reads_never_wait(input);
  for (;;) {
    const platform::InputWait wait = platform::wait_for_input(input);
    if (wait == platform::InputWait::kInterrupted) {
      break;
    }
    const long got = wait == platform::InputWait::kReady
                         ? platform::read_available(input, buffer.get(), kReadSize)
                         : -1;
    if (got > 0) {
      // What was read is checked, interrupt or not: the report counts every line it took.
      if (!checker.feed({buffer.get(), static_cast<std::size_t>(got)}) &&
          !(reads_never_wait && checker.wants_rest_of_faulty_line())) {
        break;
      }
      progress.update(checker.report());
      continue;
    }
    if (platform::interrupt_signal() != 0) {
      break;
    }
    if (got < 0) {
      progress.clear();
      std::fprintf(stderr, "%s: %s: %s\n", kProgramName, input_name.c_str(), std::strerror(errno));
      return kExitTrouble;
    }
    checker.finish();
    break;
  }
  const int interrupted_by = platform::interrupt_signal();
  if (interrupted_by != 0) {
    checker.stop_early();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  progress.clear();
  if (input != stdin) {
    std::fclose(input);
  }

  const snapshot_check::Report& report = checker.report();
  write_stdout(options.json ? snapshot_check::format_json_report(report, elapsed.count())
                            : snapshot_check::format_text_report(report, elapsed.count()));
  if (!report.ok()) {
    return kExitRuleBroken;
  }
  return report.interrupted ? kExitSignalBase + interrupted_by : 0;
}
