#include "crypto/bytes.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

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

// Never inlined, so the array sits right below the caller's frame, over the
// frames of the calls the caller made before.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ScrubStack() {
  unsigned char area[kStackScrubSize];
  // In pieces below glibc's rep-stosb threshold (2 KiB): its vector loop is
  // as fast there and takes a twentieth of the instructions.
  constexpr std::size_t kPiece = 2048;
  static_assert(kStackScrubSize % kPiece == 0, "whole pieces");
  for (std::size_t at = 0; at < sizeof area; at += kPiece) SecureWipe(area + at, kPiece);
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ScrubDeepStack() {
  unsigned char area[kDeepStackScrubSize];
  SecureWipe(area, sizeof area);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Which vector registers this CPU and its system have, asked once.
constexpr unsigned kSse2 = 1, kAvx = 2, kAvx512 = 4;

unsigned AskVectorUnits() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  unsigned units = (d & bit_SSE2) != 0 ? kSse2 : 0;
  // AVX needs the system to save the registers too (OSXSAVE, then XCR0).
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return units;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return units;
  units |= kAvx;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX512F) != 0 &&
      (lo & 0xE6u) == 0xE6u) {
    units |= kAvx512;
  }
  return units;
}

const unsigned vectorUnits = AskVectorUnits();

}  // namespace

// The stores and compares of the calls put secret bytes in whatever vector
// and scratch registers the compiler or the C library chose; nothing the
// code says can clear them, so this does, as the last thing before a call
// returns.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ClearRegisters() {
  const unsigned units = vectorUnits;
#if defined(_WIN64)
  // The Windows x64 convention keeps xmm6-15 for the caller (a callee that
  // uses them saves and restores them, so they hold none of ours): only
  // xmm0-5, the upper halves of the ymm registers and zmm16-31 are ours to
  // clear.
  if ((units & kAvx) != 0) __asm__ volatile("vzeroupper" ::: "memory");
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory");
#else
  if ((units & kAvx) != 0) {
    __asm__ volatile("vzeroall" ::: "memory");
  } else if ((units & kSse2) != 0) {
    __asm__ volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
#if defined(__x86_64__)
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
        "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
        "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15\n\t"
#endif
        ::
            : "memory");
  }
#endif  // _WIN64
#if defined(__x86_64__)
  // glibc's AVX-512 string functions work in zmm16-31, which vzeroall
  // leaves alone; no convention keeps them for the caller.
  if ((units & kAvx512) != 0) {
    __asm__ volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t" ::
            : "memory");
  }
#endif
  // The general registers the convention lets a callee clobber, but the
  // one that carries the result (set after this returns): the last byte
  // compares and table lookups leave secret bytes there.
#if defined(_WIN64)
  __asm__ volatile(
      "xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\t"
      "xorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t" ::
          : "rcx", "rdx", "r8", "r9", "r10", "r11", "memory");
#elif defined(__x86_64__)
  __asm__ volatile(
      "xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\txorl %%edi, %%edi\n\t"
      "xorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t" ::
          : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory");
#else
  __asm__ volatile("xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\t" ::: "ecx", "edx", "memory");
#endif
}
#else
void ClearRegisters() {}
#endif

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
