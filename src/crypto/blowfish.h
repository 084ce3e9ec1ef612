// The Blowfish block cipher: 64-bit blocks, 16 rounds, keys of 1 to 72
// bytes, with ECB operations over buffers. The halves of a block are
// little-endian words (bytes 0-3 are L, 4-7 are R), which every credential
// file depends on; the published vectors are big-endian.
#ifndef CREDSTORE_CRYPTO_BLOWFISH_H_
#define CREDSTORE_CRYPTO_BLOWFISH_H_

#include <cstdint>

namespace credstore {

class BlowfishCipher {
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

  // Transform one block, given as its two halves, in place.
  void EncryptBlock(std::uint32_t& L, std::uint32_t& R) const;
  void DecryptBlock(std::uint32_t& L, std::uint32_t& R) const;

  // Encrypts `count` bytes of `in` into `out`, the last block completed with
  // zero bytes; writes and returns PaddedLength(count). `out` holds that many
  // bytes and does not overlap `in`. `count` is at most 0x7FFFFFF8.
  std::int32_t EncryptBuffer(const std::uint8_t* in, std::uint8_t* out,
                             std::uint32_t count) const;

  // Decrypts PaddedLength(count) bytes of `in` into `out`; both hold that
  // many bytes and do not overlap. Nothing is removed or checked.
  void DecryptBuffer(const std::uint8_t* in, std::uint8_t* out,
                     std::uint32_t count) const;

  // `count` rounded up to a multiple of the 8-byte block.
  static std::uint32_t PaddedLength(std::uint32_t count) {
    return (count + 7u) & ~7u;
  }

  // Sets P and S to zero, so no key schedule stays in memory.
  void Wipe();

  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_BLOWFISH_H_
