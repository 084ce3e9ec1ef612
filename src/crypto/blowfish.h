// The Blowfish block cipher: 64-bit blocks, 16 rounds, keys of 1 to 72
// bytes, with ECB operations over buffers. The halves of a block are
// little-endian words (bytes 0-3 are L, 4-7 are R), which every credential
// file depends on; the published vectors are big-endian.
#ifndef CREDSTORE_CRYPTO_BLOWFISH_H_
#define CREDSTORE_CRYPTO_BLOWFISH_H_

#include <cstdint>

namespace credstore {

namespace blowfish_tables {
#include "crypto/blowfish_tables.inc"
}  // namespace blowfish_tables

// A key schedule: the P-array and S-boxes that a key makes of the initial
// tables. A literal type, so a schedule can be a constant of the build.
struct BlowfishKeySchedule {
  // Transform one block, given as its two halves, in place.
  void EncryptBlock(std::uint32_t& L, std::uint32_t& R) const;
  void DecryptBlock(std::uint32_t& L, std::uint32_t& R) const;

  // Encrypts `count` bytes of `in` into `out`, the last block completed with
  // zero bytes; writes and returns PaddedLength(count). `out` holds that many
  // bytes and does not overlap `in`. `count` is at most 0x7FFFFFF8.
  std::int32_t EncryptBuffer(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const;

  // Decrypts PaddedLength(count) bytes of `in` into `out`; both hold that
  // many bytes and do not overlap. Nothing is removed or checked.
  void DecryptBuffer(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const;

  // Decrypts the blocks of `in` whose numbers are set in `blocks` (bit i:
  // the 8 bytes at 8 * i) into the same places in `out`; the other bytes of
  // `out` are left alone. Several blocks go through the rounds together:
  // ECB blocks stand alone, and interleaving them hides the latency of the
  // S-box loads that a single block waits on.
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks) const;

  // `count` rounded up to a multiple of the 8-byte block.
  static std::uint32_t PaddedLength(std::uint32_t count) { return (count + 7u) & ~7u; }

  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

namespace blowfish_detail {

constexpr std::uint32_t F(const BlowfishKeySchedule& k, std::uint32_t x) {
  return ((k.S[0][x >> 24] + k.S[1][(x >> 16) & 0xFF]) ^ k.S[2][(x >> 8) & 0xFF]) +
         k.S[3][x & 0xFF];
}

// The plain form of the rounds, for schedules made by the compiler; the
// run-time SetKey has a faster one of its own.
constexpr void Encrypt(const BlowfishKeySchedule& k, std::uint32_t& L, std::uint32_t& R) {
  for (int i = 0; i < 16; ++i) {
    L ^= k.P[i];
    R ^= F(k, L);
    const std::uint32_t t = L;
    L = R;
    R = t;
  }
  const std::uint32_t t = L;
  L = R ^ k.P[17];
  R = t ^ k.P[16];
}

}  // namespace blowfish_detail

// The key schedule of the `length` bytes at `key` (no terminator), made
// when the compiler can (a constexpr key gives a schedule in read-only data,
// and the key's bytes need not be in the binary at all). `key` is never
// null; a length below 1 gives an all-zero schedule. (No null test: GCC's
// UBSan makes comparing a constant's address with null non-constant.)
constexpr BlowfishKeySchedule ScheduleBlowfishKey(const std::uint8_t* key, std::int32_t length) {
  BlowfishKeySchedule k{};
  if (length < 1) return k;
  std::int32_t j = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | key[j];
      j = (j + 1) % length;
    }
    k.P[i] = blowfish_tables::kInitialP[i] ^ word;
  }
  for (int box = 0; box < 4; ++box) {
    for (int i = 0; i < 256; ++i) k.S[box][i] = blowfish_tables::kInitialS[box][i];
  }
  std::uint32_t L = 0, R = 0;
  for (int i = 0; i < 18; i += 2) {
    blowfish_detail::Encrypt(k, L, R);
    k.P[i] = L;
    k.P[i + 1] = R;
  }
  for (int box = 0; box < 4; ++box) {
    for (int i = 0; i < 256; i += 2) {
      blowfish_detail::Encrypt(k, L, R);
      k.S[box][i] = L;
      k.S[box][i + 1] = R;
    }
  }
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
