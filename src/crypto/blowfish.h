// The Blowfish block cipher: 64-bit blocks, 16 rounds, keys of 1 to 72
// bytes, with ECB operations over buffers. The halves of a block are
// little-endian words (bytes 0-3 are L, 4-7 are R), which every credential
// file depends on; the published vectors are big-endian.
#ifndef CREDSTORE_CRYPTO_BLOWFISH_H_
#define CREDSTORE_CRYPTO_BLOWFISH_H_

#include <cstdint>

#include "crypto/bytes.h"

namespace credstore {

namespace blowfish_tables {
#include "crypto/blowfish_tables.inc"
}  // namespace blowfish_tables

#if defined(__GNUC__)
#define CREDSTORE_BF_ALWAYS_INLINE __attribute__((always_inline))
#define CREDSTORE_BF_NOINLINE __attribute__((noinline))
#else
#define CREDSTORE_BF_ALWAYS_INLINE
#define CREDSTORE_BF_NOINLINE
#endif

// A key schedule: the P-array and S-boxes that a key makes of the initial
// tables. A literal type, so a schedule can be a constant of the build.
struct BlowfishKeySchedule {
  // Encrypts `count` bytes of `in` into `out`, the last block completed with
  // zero bytes; writes and returns `count` rounded up to a multiple of the
  // 8-byte block. `out` holds that many bytes and does not overlap `in`.
  // `count` is at most 0x7FFFFFF8.
  std::int32_t EncryptBuffer(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const;

  // Decrypts `count` bytes of `in`, rounded up to whole blocks, into `out`;
  // both hold that many bytes and do not overlap. Nothing is removed or
  // checked.
  void DecryptBuffer(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const;

  // Decrypts the blocks of `in` whose numbers are set in `blocks` (bit i:
  // the 8 bytes at 8 * i) into the same places in `out`; the other bytes of
  // `out` are left alone. Several blocks go through the rounds together:
  // ECB blocks stand alone, and interleaving them hides the latency of the
  // S-box loads that a single block waits on.
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks) const;

  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

// The cipher's one implementation, for the compiler's schedules and the
// run time's alike.
namespace blowfish_detail {

using Boxes = std::uint32_t[4][256];

// The round function. `x` holds a 32-bit value in a word of type W: with
// a 64-bit W, indices taken from it need no zero-extension, which saves
// GCC one move a round.
template <typename W>
constexpr std::uint32_t F(const Boxes& S, W x) {
  return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
}

// Sixteen rounds on N blocks at once, given as their halves L and R and
// returned the same way; each round of one block sits between the others'
// (ECB blocks stand alone, and the S-box loads of one wait for those of
// none). The halves are held in words of type W, and the swaps are folded
// away, so they stay in registers and a round is one F and two XORs.
// `order` is +1 for encryption, -1 for decryption; `P` points at the first
// P entry to use.
template <int order, typename W, int N>
CREDSTORE_BF_ALWAYS_INLINE constexpr void Rounds(const std::uint32_t* P, const Boxes& S,
                                                 std::uint32_t (&L)[N], std::uint32_t (&R)[N]) {
  W l[N] = {}, r[N] = {};
  for (int j = 0; j < N; ++j) {
    l[j] = L[j] ^ P[0];
    r[j] = R[j];
  }
#pragma GCC unroll 8
  for (int i = 1; i < 16; i += 2) {
    for (int j = 0; j < N; ++j) r[j] ^= F(S, l[j]) ^ P[i * order];
    for (int j = 0; j < N; ++j) l[j] ^= F(S, r[j]) ^ P[(i + 1) * order];
  }
  for (int j = 0; j < N; ++j) {
    L[j] = static_cast<std::uint32_t>(r[j] ^ P[17 * order]);
    R[j] = static_cast<std::uint32_t>(l[j]);
  }
}

// The key schedule's chain: encrypts the block again and again, storing
// each result over the next two words of the `count` rows at `rows`, and
// returns the last. A leaf function of its own at run time: inlined into
// its caller, whose other work keeps a pointer in a callee-saved register,
// it costs GCC an extra move on every round.
template <int width>
CREDSTORE_BF_NOINLINE constexpr std::uint64_t Chain(const std::uint32_t* P, const Boxes& S,
                                                    std::uint32_t (*rows)[width], int count,
                                                    std::uint64_t block) {
  std::uint32_t L[1] = {static_cast<std::uint32_t>(block)},
                R[1] = {static_cast<std::uint32_t>(block >> 32)};
  for (int row = 0; row < count; ++row) {
    for (int i = 0; i < width; i += 2) {
      Rounds<1, std::uint64_t>(P, S, L, R);
      rows[row][i] = L[0];
      rows[row][i + 1] = R[0];
    }
  }
  return L[0] | static_cast<std::uint64_t>(R[0]) << 32;
}

// The key schedule of the `length` bytes at `key` (no terminator; `length`
// at least 1) into `k`: the key repeated over the P-array's 72 bytes, read
// as big-endian words, then the chain over P and each S-box.
constexpr void Schedule(BlowfishKeySchedule& k, const std::uint8_t* key, std::int32_t length) {
  std::int32_t j = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t word = 0;
    if (length - j >= 4) {
      // Four bytes of the key in a row: one load at run time.
      word = load32_be(key + j);
      j = j + 4 == length ? 0 : j + 4;
    } else {
      for (int b = 0; b < 4; ++b) {
        word = (word << 8) | key[j];
        j = j + 1 == length ? 0 : j + 1;
      }
    }
    k.P[i] = blowfish_tables::kInitialP[i] ^ word;
  }
  for (int box = 0; box < 4; ++box) {
    for (int i = 0; i < 256; ++i) k.S[box][i] = blowfish_tables::kInitialS[box][i];
  }
  const std::uint64_t last = Chain(k.P, k.S, &k.P, 1, 0);
  Chain(k.P, k.S, k.S, 4, last);
}

}  // namespace blowfish_detail

// The key schedule of the `length` bytes at `key` (no terminator), made
// when the compiler can (a constexpr key gives a schedule in read-only data,
// and the key's bytes need not be in the binary at all). `key` is never
// null; a length below 1 gives an all-zero schedule. (No null test: GCC's
// UBSan makes comparing a constant's address with null non-constant.)
constexpr BlowfishKeySchedule ScheduleBlowfishKey(const std::uint8_t* key, std::int32_t length) {
  BlowfishKeySchedule k{};
  if (length >= 1) blowfish_detail::Schedule(k, key, length);
  return k;
}

// A schedule made at run time, in the caller's storage, and wiped when the
// object goes.
class BlowfishCipher : public BlowfishKeySchedule {
 public:
  // Does nothing: the object is usable only after SetKey.
  BlowfishCipher() = default;
  // Wipes the key schedule.
  ~BlowfishCipher() { Wipe(); }
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  // Runs the key schedule for the `length` bytes at `key` (no terminator).
  // Bytes after the 72nd have no effect. A length below 1 is refused: the
  // state is wiped to zero and false is returned.
  bool SetKey(const std::uint8_t* key, std::int32_t length);

  // Sets P and S to zero, so no key schedule stays in memory.
  void Wipe();
};

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_BLOWFISH_H_
