#include "platform/scrub.h"

#include "crypto/bytes.h"
#include "platform/vector_units.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace credstore {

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

}  // namespace

const unsigned vectorUnits = AskVectorUnits();
#else
const unsigned vectorUnits = 0;
#endif

}  // namespace credstore
