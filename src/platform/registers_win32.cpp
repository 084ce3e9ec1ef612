// ClearRegisters for the Windows conventions: x64 keeps xmm6-15 for the
// caller, 32-bit x86 keeps no vector register.
#include "platform/registers_x86.h"
#include "platform/scrub.h"

namespace credstore {

// The stores and compares of the calls put secret bytes in whatever vector
// and scratch registers the compiler or the C runtime chose; nothing the
// code says can clear them, so this does, as the last thing before a call
// returns.
__attribute__((noinline)) void ClearRegisters() {
  const unsigned units = vectorUnits;
#if defined(__x86_64__)
  // A callee that uses xmm6-15 saves and restores them, so they hold none
  // of ours: only xmm0-5, the upper halves of the ymm registers and
  // zmm16-31 are ours to clear.
  if ((units & kAvx) != 0) __asm__ volatile("vzeroupper" ::: "memory");
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory");
  registers::ClearUpperZmm(units);
  // The general registers a callee may clobber, but the one that carries
  // the result (set after this returns).
  __asm__ volatile(
      "xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\t"
      "xorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t" ::
          : "rcx", "rdx", "r8", "r9", "r10", "r11", "memory");
#else
  registers::ClearAllVectors(units);
  registers::ClearScratch();
#endif
}

}  // namespace credstore
