// SPDX-License-Identifier: MIT
// Thread service: starts a detached thread with the platform's default stack size.
// The caller keeps no handle; the thread runs until the process ends.
#pragma once

namespace platform {

// A thread body. It takes no argument and, in the demos, never returns.
using ThreadRoutine = void (*)();

// Starts one detached thread that runs `routine`. Returns false when the thread could not be
// started; platform::last_error() then says why. Returns true once the platform has set the new
// thread up: platform::end_process() called at once after, from any thread, ends the process
// with the status it was given, however far the new thread has got.
[[nodiscard]] bool start_detached_thread(ThreadRoutine routine);

}  // namespace platform
