// SPDX-License-Identifier: MIT
// The worker's counter: a signed 32-bit value that goes up by one and wraps.
#pragma once

#include <cstdint>

// The counter after `counter`. It wraps modulo 2^32: after 2147483647 comes -2147483648. The
// increment is done in unsigned arithmetic, where wrapping is defined.
[[nodiscard]] constexpr std::int32_t next_counter(std::int32_t counter) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1U);
}
