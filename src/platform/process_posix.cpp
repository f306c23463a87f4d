// SPDX-License-Identifier: MIT
// POSIX backend of the process service: _Exit, which ends every thread with the process.
#include "platform/process.h"

#include <cstdlib>

namespace platform {

void end_process(int status) { std::_Exit(status); }

}  // namespace platform
