// SPDX-License-Identifier: MIT
// Preloaded into a program by the tests (LD_PRELOAD): reports every heap allocation the program
// makes as one line "allocation" on standard error, so that a test can tell whether a program
// still allocates once it is running. glibc only: each request is passed on to glibc's allocator.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// glibc's own entry points, which malloc and friends reach by default. Their names are
// reserved for the implementation, which is who they belong to.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

void report_allocation() noexcept {
  constexpr char kLine[] = "allocation\n";
  const int saved_errno = errno;
  // write() allocates nothing, so reporting cannot call back into the allocator.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  errno = saved_errno;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  report_allocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  report_allocation();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  report_allocation();
  return __libc_realloc(block, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  report_allocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  report_allocation();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* const aligned = __libc_memalign(alignment, size);
  if (aligned == nullptr) {
    return ENOMEM;
  }
  *block = aligned;
  return 0;
}

}  // extern "C"
