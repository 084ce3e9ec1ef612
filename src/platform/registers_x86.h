// The pieces of ClearRegisters that the calling conventions share, on x86
// and x86-64 (chosen by the CPU the compiler targets). Always inlined:
// ClearRegisters stays one leaf function.
#ifndef CREDSTORE_PLATFORM_REGISTERS_X86_H_
#define CREDSTORE_PLATFORM_REGISTERS_X86_H_

#include "platform/vector_units.h"

namespace credstore::registers {

// Every xmm register, and the upper halves of the ymm ones where there are
// any: for a convention that keeps none of them for the caller.
__attribute__((always_inline)) inline void ClearAllVectors(unsigned units) {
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
}

#if defined(__x86_64__)
// zmm16-31: glibc's AVX-512 string functions work in them, vzeroall
// leaves them alone, and no convention keeps them for the caller.
__attribute__((always_inline)) inline void ClearUpperZmm(unsigned units) {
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
}
#else
// x86's one scratch register besides the result's: both conventions let a
// callee clobber ecx and edx.
__attribute__((always_inline)) inline void ClearScratch() {
  __asm__ volatile("xorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\t" ::: "ecx", "edx", "memory");
}
#endif

}  // namespace credstore::registers

#endif  // CREDSTORE_PLATFORM_REGISTERS_X86_H_
