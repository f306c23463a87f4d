// SPDX-License-Identifier: MIT
// The one line that the bench's references write in place of the demo's formatted ones.
#pragma once

#include <cstddef>
#include <string_view>

// 48 bytes: as long as the demo's lines are on average over a run of 20 million (its counter then
// has eight or nine digits). run_pipes.sh reads the length from block_writer's output.
inline constexpr std::string_view kReferenceLine =
    "12345678 12345678 123456789 123456789 123456789\n";
