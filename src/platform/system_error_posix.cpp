// SPDX-License-Identifier: MIT
// POSIX backend of the system-error service: errno and strerror.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

int last_error() { return errno; }

// NOLINTNEXTLINE(concurrency-mt-unsafe): single caller by contract, see the header.
const char* describe_error(int error) { return std::strerror(error); }

const char* describe_errno(int error) { return describe_error(error); }

}  // namespace platform
