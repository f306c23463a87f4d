// SPDX-License-Identifier: MIT
// unsync_demo's worker, on its own so that the benchmarks' reference programs race the very
// loop the demo runs.
#pragma once

// Fills the sample buffer with 0, 1, 2, ... at full speed, never pausing, for ever.
[[noreturn]] void fill_worker();
