// SPDX-License-Identifier: MIT
// Win32 backend of the process service. The run-time's _Exit goes through ExitProcess, which
// stops the other threads and then tells every DLL that the process is detaching; with a worker
// that was busy a moment before, that second half crashed now and then under Wine (status 139
// in a few of thirty runs). TerminateProcess ends everything in one step, as _Exit does on
// POSIX.
#include "platform/process.h"

#include <windows.h>

namespace platform {

void end_process(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess does not return for the calling process; should it, end the ordinary way.
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
