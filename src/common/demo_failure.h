// SPDX-License-Identifier: MIT
// How a demo ends when it cannot go on: one line on standard error and status 1.
#pragma once

// Writes "<program>: <what>[: <reason>]" to standard error and ends the process with status 1,
// without flushing standard output (which may be what failed). `reason` may be null.
[[noreturn]] void exit_with_failure(const char* program, const char* what,
                                    const char* reason) noexcept;

// exit_with_failure() for a platform call that failed just now: the reason is the platform's
// (platform::last_error()), described only once this thread is the one ending the process.
[[noreturn]] void exit_with_platform_failure(const char* program, const char* what) noexcept;

// exit_with_failure() for standard output, which stopped taking lines: the reason is errno's,
// described by the thread that ends the process.
[[noreturn]] void exit_with_output_failure(const char* program) noexcept;
