// SPDX-License-Identifier: MIT
// Round trips of a blocking handshake between two threads, as event_demo makes them, for our
// auto-reset event and for other ways to build the same handshake. The raw futex token is
// the floor: one word, one store and one wake per handoff.
#include "platform/auto_reset_event.h"
#include "platform/cache_line.h"
#include "platform/unique_event.h"

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Our event, through the platform layer as event_demo uses it.
class PlatformEvent {
 public:
  PlatformEvent() {
    if (!event_.valid()) {
      std::abort();
    }
  }
  void set() {
    if (!platform::set_event(event_.get())) {
      std::abort();
    }
  }
  void wait() {
    if (!platform::wait_event(event_.get())) {
      std::abort();
    }
  }

 private:
  platform::UniqueEvent event_{platform::InitialState::kNotSignalled};
};

class PosixSemaphore {
 public:
  PosixSemaphore() { sem_init(&semaphore_, 0, 0); }
  PosixSemaphore(const PosixSemaphore&) = delete;
  PosixSemaphore& operator=(const PosixSemaphore&) = delete;
  ~PosixSemaphore() { sem_destroy(&semaphore_); }
  void set() { sem_post(&semaphore_); }
  void wait() {
    while (sem_wait(&semaphore_) != 0) {
    }
  }

 private:
  sem_t semaphore_{};
};

class MutexConditionEvent {
 public:
  void set() {
    {
      const std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    condition_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

// A flag word: set stores 1 and wakes the waiter; wait sleeps while it reads 0, then clears it.
class FutexToken {
 public:
  void set() {
    word_.store(1, std::memory_order_release);
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void wait() {
    while (word_.exchange(0, std::memory_order_acquire) == 0) {
      syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
  }

 private:
  std::atomic<std::uint32_t> word_{0};
};

// The same token on a span of false sharing of its own, as each of our events is. The floor's two
// tokens are neighbours on the stack and share a cache line; side by side, the two show what that
// sharing is worth.
class alignas(platform::kDestructiveInterferenceSize) FutexTokenOwnLine : public FutexToken {};

// One iteration: the main thread sets `ping` and waits for `pong`; the partner thread waits for
// `ping` and sets `pong`: two handoffs.
template <typename Event>
void round_trip(benchmark::State& state) {
  Event ping;
  Event pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.wait();
      if (stop.load(std::memory_order_relaxed)) {
        return;
      }
      pong.set();
    }
  });
  for (auto _ : state) {
    ping.set();
    pong.wait();
  }
  stop.store(true, std::memory_order_relaxed);
  ping.set();
  partner.join();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(round_trip<FutexToken>)->Name("round_trip/futex_token_floor")->UseRealTime();
BENCHMARK(round_trip<FutexTokenOwnLine>)->Name("round_trip/futex_token_own_line")->UseRealTime();
BENCHMARK(round_trip<PlatformEvent>)->Name("round_trip/auto_reset_event")->UseRealTime();
BENCHMARK(round_trip<PosixSemaphore>)->Name("round_trip/posix_semaphores")->UseRealTime();
BENCHMARK(round_trip<MutexConditionEvent>)->Name("round_trip/mutex_condition")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
