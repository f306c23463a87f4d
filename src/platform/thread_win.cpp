// SPDX-License-Identifier: MIT
// Win32 backend of the thread service: the C run-time's _beginthreadex with the default stack
// size. The returned handle is closed at once: the thread keeps running, the program keeps none.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>
#include <cstdint>

namespace platform {
namespace {

unsigned __stdcall run_routine(void* routine_address) {
  reinterpret_cast<ThreadRoutine>(routine_address)();
  return 0;
}

}  // namespace

bool start_detached_thread(ThreadRoutine routine) {
  SetLastError(ERROR_SUCCESS);
  const std::uintptr_t handle =
      _beginthreadex(nullptr, 0, run_routine, reinterpret_cast<void*>(routine), 0, nullptr);
  if (handle == 0) {
    // CreateThread's reason is kept in the last error. A failure inside the run-time before it
    // (its own allocation) leaves none; out of memory is what that is.
    if (GetLastError() == ERROR_SUCCESS) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return false;
  }
  // _beginthreadex hands the thread's HANDLE back as an integer; this is its way back.
  CloseHandle(reinterpret_cast<HANDLE>(handle));  // NOLINT(performance-no-int-to-ptr)
  return true;
}

}  // namespace platform
