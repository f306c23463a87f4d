// SPDX-License-Identifier: MIT
// Process service: ending the process at once, from any thread, while other threads run.
#pragma once

namespace platform {

// Ends the process now with exit status `status`: no exit handlers, no flushing of streams,
// every other thread stopped wherever it is.
[[noreturn]] void end_process(int status);

}  // namespace platform
