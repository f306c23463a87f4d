// SPDX-License-Identifier: MIT
// Where the demos' lines go, and in what pieces. On a terminal each line is written the moment
// it is made, so that it shows at once. Into a pipe or a file, lines are gathered here into
// 64 KiB blocks and each block is handed to standard output whole, which writes it through
// unchanged: one system call per block, and no copy of the lines but the one into the block,
// save one: the part of the line that crosses a block's end moves to the start of the next.
// Only the main thread may call these.
#pragma once

#include <cstddef>

inline constexpr std::size_t kOutputBlockSize = std::size_t{64} * 1024;

// Chooses the policy for standard output. Call once, before the first line.
void prepare_output() noexcept;

// Where the next line is to be written: at least kSnapshotLineCapacity writable bytes. Calling it
// again before commit_output_line() returns the same place.
[[nodiscard]] char* reserve_output_line() noexcept;

// The next line, written at reserve_output_line(), ends just before `end`: hands it to standard
// output, or keeps it for the block it belongs to. Returns false once standard output has
// failed (errno tells why); the line is then lost.
[[nodiscard]] bool commit_output_line(const char* end) noexcept;
