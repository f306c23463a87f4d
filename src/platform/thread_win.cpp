// Win32 backend of the thread service: the C run-time's _beginthreadex with the default stack
// size. The returned handle is closed at once: the thread keeps running, the program keeps none.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

unsigned __stdcall run_routine(void* routine_address) {
  reinterpret_cast<ThreadRoutine>(routine_address)();
  return 0;
}

}  // namespace

int start_detached_thread(ThreadRoutine routine) {
  const std::uintptr_t handle =
      _beginthreadex(nullptr, 0, run_routine, reinterpret_cast<void*>(routine), 0, nullptr);
  if (handle == 0) {
    // _beginthreadex reports through errno; keep a meaningful value if it left none.
    return errno != 0 ? errno : EAGAIN;
  }
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return 0;
}

}  // namespace platform
