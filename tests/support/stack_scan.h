// Test helper: the dead stack below a test's frame, wiped before a call and
// copied after it, for the tests that a call leaves no secret there.
#ifndef CREDSTORE_TESTS_SUPPORT_STACK_SCAN_H_
#define CREDSTORE_TESTS_SUPPORT_STACK_SCAN_H_

#include <cstddef>
#include <cstring>

namespace credstore::test {

constexpr std::size_t kScanned = 64 * 1024;

// Copies the kScanned bytes below this function's frame, the stack the
// last call used, into `out` (allocated beforehand). It keeps nothing of
// its own down there.
__attribute__((noinline)) inline void StackBelow(unsigned char* out) {
  const auto* top = static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
  const auto size = static_cast<std::ptrdiff_t>(kScanned);
  for (std::ptrdiff_t i = 0; i < size; ++i) out[i] = top[i - size];
}

// Zeroes the stack below, so nothing the test itself left there counts.
__attribute__((noinline)) inline void WipeBelow() {
  static void* (*volatile wipe)(void*, int, std::size_t) = std::memset;
  unsigned char area[kScanned];
  wipe(area, 0, sizeof area);
}

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_STACK_SCAN_H_
