// snapshot_check: reads a stream of snapshot lines (standard input or a file) and says what it
// shows. Exit status: 0 when the rules hold, 1 when one is broken, 2 for a usage or read error.
#include "platform/stdio_mode.h"
#include "report_format.h"
#include "snapshot_stream.h"

#include <cerrno>
#include <charconv>
#include <chrono>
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
// Small enough to stay in the processor's cache between the read and the checking.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

constexpr char kUsage[] =
    "Usage: snapshot_check [--expect torn|sequence] [--lines N] [--json] [FILE]\n"
    "Reads snapshot lines (five 32-bit decimals each, as the demos print them) from FILE or\n"
    "standard input and reports what they show.\n"
    "\n"
    "  --expect torn      each line reads an upward fill downward: no value is ahead of the\n"
    "                     one to its left, and no slot goes back from line to line\n"
    "  --expect sequence  lines 1 and 2 are zeros, line k shows k - 2 in every field\n"
    "  --lines N          stop after N complete lines; fewer is a fault\n"
    "  --json             print the report as one JSON object\n"
    "  --help             print this help\n"
    "\n"
    "Exit status: 0 when every rule holds, 1 when one is broken, 2 for a usage or read error.\n";

struct Options {
  snapshot_check::Expectation expectation = snapshot_check::Expectation::kFormatOnly;
  std::uint64_t line_limit = 0;
  bool json = false;
  std::optional<std::string> path;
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
      std::fputs(kUsage, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : kExitTrouble);
    } else if (argument == "--json") {
      options.json = true;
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
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, kReadSize, input);
    if (got > 0 && !checker.feed({buffer.get(), got})) {
      break;
    }
    if (got < kReadSize) {
      if (std::ferror(input) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgramName, input_name.c_str(),
                     std::strerror(errno));
        return kExitTrouble;
      }
      if (std::feof(input) != 0) {
        checker.finish();
        break;
      }
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (input != stdin) {
    std::fclose(input);
  }

  const snapshot_check::Report& report = checker.report();
  const std::string text = options.json
                               ? snapshot_check::format_json_report(report, elapsed.count())
                               : snapshot_check::format_text_report(report, elapsed.count());
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: standard output: %s\n", kProgramName, std::strerror(errno));
    return kExitTrouble;
  }
  return report.ok() ? 0 : kExitRuleBroken;
}
