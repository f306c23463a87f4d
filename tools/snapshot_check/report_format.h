// SPDX-License-Identifier: MIT
// Renders a stream report for people (a text table with a histogram) or for programs (JSON).
#pragma once

#include "snapshot_checker.h"

#include <string>

namespace snapshot_check {

// `seconds` is how long the stream took to read; it gives the line rate.
[[nodiscard]] std::string format_text_report(const Report& report, double seconds);
[[nodiscard]] std::string format_json_report(const Report& report, double seconds);

}  // namespace snapshot_check
