// SPDX-License-Identifier: MIT
// Why a platform call failed: the calling thread's last error in the platform's own terms
// (errno on POSIX, GetLastError() on Windows), and a text for it that a person can read.
#pragma once

namespace platform {

// The reason the calling thread's most recent failed platform call gave. Read it at once:
// any later call, of ours or of the run-time, may replace it.
[[nodiscard]] int last_error();

// A description of `error` as last_error() gives it, such as "Invalid argument". The text lives
// in static storage, valid until the next call; only one thread may call at a time, which the
// programs meet by calling it only on their way out.
[[nodiscard]] const char* describe_error(int error);

// A description of `error`, a value of errno as the C run-time leaves it (a stream that failed),
// such as "Broken pipe". On POSIX errno is the platform's error and this is describe_error();
// on Windows the two number different things. The same storage and one caller at a time.
[[nodiscard]] const char* describe_errno(int error);

}  // namespace platform
