// SPDX-License-Identifier: MIT
// Win32 backend of the thread service: the C run-time's _beginthreadex with the default stack
// size, and a handshake that returns only once the new thread runs. The thread's handle is
// closed then: the thread keeps running, the program keeps none.
//
// Why the handshake: a process may end (platform::end_process) right after it started a thread,
// as a demo does whose first write fails. TerminateProcess then stops every other thread, and a
// thread that Wine is still setting up (its first request to the Wine server in flight, its
// signal state not yet saved) takes that stop in 32-bit Wine with the segment register of its
// C library's thread data still zero: the handler faults, and the process ends by SIGSEGV
// (status 139) instead of with the status it was given. Once the thread runs our code, it has
// been set up, and the stop is clean.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>
#include <cstdint>

namespace platform {
namespace {

// On the starting thread's stack, which the new thread leaves alone once it has set `started`.
struct StartRequest {
  ThreadRoutine routine;
  HANDLE started;  // a manual-reset event: the new thread runs
  DWORD error;     // why the new thread could not set `started`
};

unsigned __stdcall run_routine(void* request_address) {
  auto* request = static_cast<StartRequest*>(request_address);
  const ThreadRoutine routine = request->routine;
  if (SetEvent(request->started) == 0) {
    // The starting thread sees this thread end instead, and says why.
    request->error = GetLastError();
    return 1;
  }
  routine();
  return 0;
}

}  // namespace

bool start_detached_thread(ThreadRoutine routine) {
  StartRequest request{routine, CreateEventW(nullptr, TRUE, FALSE, nullptr), ERROR_SUCCESS};
  if (request.started == nullptr) {
    return false;  // CreateEventW's reason is in the last error
  }
  SetLastError(ERROR_SUCCESS);
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, run_routine, &request, 0, nullptr);
  if (handle == 0) {
    // CreateThread's reason is kept in the last error. A failure inside the run-time before it
    // (its own allocation) leaves none; out of memory is what that is.
    const DWORD error = GetLastError() == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    CloseHandle(request.started);
    SetLastError(error);
    return false;
  }
  // _beginthreadex hands the thread's HANDLE back as an integer; this is its way back.
  const auto thread = reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
  // The new thread either runs (`started` set) or has ended without setting it; waiting on its
  // handle as well means that a refused SetEvent cannot leave this thread waiting for ever.
  const HANDLE objects[] = {request.started, thread};
  const DWORD waited = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
  DWORD error = ERROR_SUCCESS;
  if (waited == WAIT_OBJECT_0 + 1) {
    error = request.error;
  } else if (waited != WAIT_OBJECT_0) {
    error = GetLastError();
  }
  CloseHandle(thread);
  CloseHandle(request.started);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace platform
