// Win32 backend of the auto-reset event: the kernel's own event objects.
// The handle the kernel returns is carried, unchanged, in our opaque EventHandle.
#include "platform/auto_reset_event.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE to_kernel_handle(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

}  // namespace

EventHandle create_auto_reset_event(bool initially_signalled) {
  // No security attributes, auto-reset, the given initial state, no name: a private object.
  HANDLE event = CreateEventA(nullptr, FALSE, initially_signalled ? TRUE : FALSE, nullptr);
  return reinterpret_cast<EventHandle>(event);  // CreateEventA returns NULL on failure.
}

bool set_event(EventHandle event) { return SetEvent(to_kernel_handle(event)) != FALSE; }

bool wait_event(EventHandle event) {
  return WaitForSingleObject(to_kernel_handle(event), INFINITE) == WAIT_OBJECT_0;
}

WaitResult wait_event_for(EventHandle event, std::uint32_t timeout_ms) {
  switch (WaitForSingleObject(to_kernel_handle(event), timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

void close_event(EventHandle event) {
  if (event != nullptr) {
    CloseHandle(to_kernel_handle(event));
  }
}

}  // namespace platform
