// SPDX-License-Identifier: MIT
// Win32 backend of the auto-reset event: the kernel's own event objects.
// The handle the kernel returns is carried, unchanged, in our opaque EventHandle; a failed call
// leaves its reason for GetLastError(), which is what platform::last_error() reads.
#include "platform/auto_reset_event.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE to_kernel_handle(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

// The kernel's own "for ever" is the value the header promises, so the timeout passes unchanged.
static_assert(kWaitForever == INFINITE);

}  // namespace

EventHandle create_auto_reset_event(InitialState initial_state) {
  // No security attributes, auto-reset, the given initial state, no name: a private object.
  const BOOL signalled = initial_state == InitialState::kSignalled ? TRUE : FALSE;
  HANDLE event = CreateEventA(nullptr, FALSE, signalled, nullptr);
  return reinterpret_cast<EventHandle>(event);  // CreateEventA returns NULL on failure.
}

bool set_event(EventHandle event) { return SetEvent(to_kernel_handle(event)) != FALSE; }

bool wait_event(EventHandle event) {
  // WAIT_FAILED sets the last error. Nothing else can come back from an infinite wait on an
  // event, but should it, it is a failure with a reason of its own.
  switch (WaitForSingleObject(to_kernel_handle(event), INFINITE)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_FAILED:
      return false;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
  }
}

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  switch (WaitForSingleObject(to_kernel_handle(event), timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    case WAIT_FAILED:
      return WaitResult::kFailed;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WaitResult::kFailed;
  }
}

void close_event(EventHandle event) {
  if (event != nullptr) {
    CloseHandle(to_kernel_handle(event));
  }
}

}  // namespace platform
