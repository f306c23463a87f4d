// SPDX-License-Identifier: MIT
// POSIX backend of the thread service: pthread_create with default attributes, then detach.
#include "platform/thread.h"

#include <pthread.h>

#include <cerrno>

namespace platform {
namespace {

// The routine travels through the thread argument; POSIX guarantees that a function pointer
// survives the round trip through void*.
void* run_routine(void* routine_address) {
  reinterpret_cast<ThreadRoutine>(routine_address)();
  return nullptr;
}

}  // namespace

bool start_detached_thread(ThreadRoutine routine) {
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, run_routine, reinterpret_cast<void*>(routine));
  if (error != 0) {
    errno = error;  // pthreads return their error; our callers find it where last_error() looks
    return false;
  }
  // Detaching a thread we just created cannot fail: the identifier is valid and joinable.
  pthread_detach(thread);
  return true;
}

}  // namespace platform
