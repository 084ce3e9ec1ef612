#include "crypto/bytes.h"

#include <cstring>

namespace credstore {

namespace {
// Called through a pointer read with a volatile load, the store cannot be
// proven dead. The pointer itself is const, not volatile (a volatile object
// would be placed in writable data), so once the library is loaded it sits
// in read-only memory and cannot be turned to another function.
using Memset = void* (*)(void*, int, std::size_t);
const Memset wipeMemset = std::memset;
}  // namespace

void SecureWipe(void* p, std::size_t size) {
  if (size != 0) (*static_cast<const volatile Memset*>(&wipeMemset))(p, 0, size);
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) {
  // One OR over every difference and one test at the end: a loop without a
  // branch, which the compiler keeps branch-free (it vectorises it) and
  // which no compiler turns into an early exit.
  const auto* x = static_cast<const std::uint8_t*>(a);
  const auto* y = static_cast<const std::uint8_t*>(b);
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < size; ++i) diff |= static_cast<std::uint8_t>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace credstore
