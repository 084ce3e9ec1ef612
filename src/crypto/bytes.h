// Byte helpers shared by the cipher, the digest and the store. (The
// scrubbing of the stack and the registers after a call is the platform's:
// platform/scrub.h.)
#ifndef CREDSTORE_CRYPTO_BYTES_H_
#define CREDSTORE_CRYPTO_BYTES_H_

#include <cstddef>
#include <cstdint>

namespace credstore {

// Builds a word from four bytes, least significant first; no alignment needed.
inline std::uint32_t load32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Builds a word from four bytes, most significant first.
constexpr std::uint32_t load32_be(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Stores a word as four bytes, least significant first.
inline void store32_le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Sets `size` bytes at `p` to zero in a way the compiler cannot drop as a
// dead store. Runs at memset speed.
void SecureWipe(void* p, std::size_t size);

// True when the `size` bytes at `a` and `b` are equal. Looks at every byte
// whatever it finds, so the time taken does not tell where they differ.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t size);

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_BYTES_H_
