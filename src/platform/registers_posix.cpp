// ClearRegisters for the System V convention, where a callee may clobber
// every vector register.
#include "platform/scrub.h"

#if defined(__x86_64__) || defined(__i386__)
#include "platform/registers_x86.h"
#endif

namespace credstore {

// The stores and compares of the calls put secret bytes in whatever vector
// and scratch registers the compiler or the C library chose; nothing the
// code says can clear them, so this does, as the last thing before a call
// returns.
__attribute__((noinline)) void ClearRegisters() {
#if defined(__x86_64__) || defined(__i386__)
  const unsigned units = vectorUnits;
  registers::ClearAllVectors(units);
#if defined(__x86_64__)
  registers::ClearUpperZmm(units);
  // The general registers a callee may clobber, but the one that carries
  // the result (set after this returns): the last byte compares and table
  // lookups leave secret bytes there.
  __asm__ volatile(
      "xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\txorl %%edi, %%edi\n\t"
      "xorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t" ::
          : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory");
#else
  registers::ClearScratch();
#endif
#endif
}

}  // namespace credstore
