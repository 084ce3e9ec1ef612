// What a call leaves of its secrets in the stack below it and in the
// registers, cleared before the call returns: how deep the system's own
// calls go, and which registers its calling convention leaves to a callee.
#ifndef CREDSTORE_PLATFORM_SCRUB_H_
#define CREDSTORE_PLATFORM_SCRUB_H_

#include <cstddef>

namespace credstore {

// Zeroes the kStackScrubSize bytes of stack below the caller's frame, where
// the calls it just returned from kept their locals: the temporaries that
// an optimising compiler makes of a digest or a decrypted block are beyond
// the reach of any wipe in the code that made them. Twice the deepest
// operation (stack_scrub_test measures it; docs/security.md gives the
// depths), so a signal frame pushed at its deepest point still lands
// inside. Windows's own file calls go deeper.
#ifdef _WIN32
constexpr std::size_t kStackScrubSize = 16 * 1024;
#else
constexpr std::size_t kStackScrubSize = 8 * 1024;
#endif
void ScrubStack();

// The same after a format-2 verify or save, whose Argon2id (libsodium's)
// reaches more than twice as deep: those calls scrub four times as much.
constexpr std::size_t kDeepStackScrubSize = 32 * 1024;
void ScrubDeepStack();

// Zeroes the vector registers (xmm, ymm, and zmm16-31 where there are
// any; on Windows x64 those its convention leaves to the callee) and the
// general registers a callee may clobber but for the result's, on x86 and
// x86-64; nothing elsewhere. The last step of every call. The build picks
// the calling convention's file: registers_posix.cpp or
// registers_win32.cpp.
void ClearRegisters();

}  // namespace credstore

#endif  // CREDSTORE_PLATFORM_SCRUB_H_
