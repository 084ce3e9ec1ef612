// Byte helpers shared by the cipher, the digest and the store.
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

// Zeroes the kStackScrubSize bytes of stack below the caller's frame, where
// the calls it just returned from kept their locals: the temporaries that
// an optimising compiler makes of a digest or a decrypted block are beyond
// the reach of any wipe in the code that made them. Twice the deepest
// operation (stack_scrub_test measures it), so a signal frame pushed at
// its deepest point still lands inside: on Linux x86-64 at most 3.7 KiB (a
// path's first walk), on Windows 5.9 KiB, most of it the system's own
// file calls.
#ifdef _WIN32
constexpr std::size_t kStackScrubSize = 16 * 1024;
#else
constexpr std::size_t kStackScrubSize = 8 * 1024;
#endif
void ScrubStack();

// The same after a format-2 verify or save: libsodium's Argon2id takes
// 8.6 KiB of stack below the caller on Linux x86-64 (9.6 KiB on Windows
// x64), so those calls scrub four times as much.
constexpr std::size_t kDeepStackScrubSize = 32 * 1024;
void ScrubDeepStack();

// Zeroes the vector registers (xmm, ymm, and zmm16-31 where there are
// any; on Windows x64 those its convention leaves to the callee) and the
// general registers a callee may clobber but for the result's, on x86 and
// x86-64; nothing elsewhere. The last step of every call.
void ClearRegisters();

// True when the `size` bytes at `a` and `b` are equal. Looks at every byte
// whatever it finds, so the time taken does not tell where they differ.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t size);

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_BYTES_H_
