// SPDX-License-Identifier: MIT
// UniqueEvent: owns one auto-reset event and closes it when it goes, for code that is not bound
// to the programs' file-scope handles (the tests, the benchmarks).
#pragma once

#include "platform/auto_reset_event.h"

#include <utility>

namespace platform {

class UniqueEvent {
 public:
  // Creates the event; valid() says whether one could be had.
  explicit UniqueEvent(InitialState initial_state)
      : handle_(create_auto_reset_event(initial_state)) {}
  UniqueEvent(UniqueEvent&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueEvent& operator=(UniqueEvent&& other) noexcept {
    if (this != &other) {
      close_event(std::exchange(handle_, std::exchange(other.handle_, nullptr)));
    }
    return *this;
  }
  UniqueEvent(const UniqueEvent&) = delete;
  UniqueEvent& operator=(const UniqueEvent&) = delete;
  ~UniqueEvent() { close_event(handle_); }

  [[nodiscard]] bool valid() const { return handle_ != nullptr; }
  [[nodiscard]] EventHandle get() const { return handle_; }

 private:
  EventHandle handle_;
};

}  // namespace platform
