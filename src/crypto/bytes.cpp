#include "crypto/bytes.h"

#include <cstring>

namespace credstore {

namespace {
// Called through a volatile pointer, the store cannot be proven dead.
void* (*volatile wipeMemset)(void*, int, std::size_t) = std::memset;
}  // namespace

void SecureWipe(void* p, std::size_t size) {
  if (size != 0) wipeMemset(p, 0, size);
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const volatile std::uint8_t*>(a);
  const auto* y = static_cast<const volatile std::uint8_t*>(b);
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < size; ++i) diff |= static_cast<std::uint8_t>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace credstore
