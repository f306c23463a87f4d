// How a demo ends when it cannot go on: one line on standard error and status 1.
#pragma once

// Writes "<program>: <what>[: <reason>]" to standard error and ends the process with status 1,
// without flushing standard output (which may be what failed). `reason` may be null.
[[noreturn]] void exit_with_failure(const char* program, const char* what,
                                    const char* reason) noexcept;
