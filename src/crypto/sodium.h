// Format 2's primitives, from libsodium: Argon2id for the verifier,
// XChaCha20-Poly1305 to seal the body, SipHash-2-4 for the header's digest, BLAKE2b for the key
// identifier, SHA-256 to make a sealing key of a text key. Thin calls, so
// the store never includes sodium.h. Blowfish and MD5 stay our own (crypto/blowfish.h,
// crypto/md5.h).
#ifndef CREDSTORE_CRYPTO_SODIUM_H_
#define CREDSTORE_CRYPTO_SODIUM_H_

#include <cstddef>
#include <cstdint>

namespace credstore {

constexpr std::size_t kSealingKeySize = 32;
constexpr std::size_t kSealNonceSize = 24;
constexpr std::size_t kSealTagSize = 16;

// Argon2id, version 1.3, one lane: `outSize` bytes of `secret` and the
// 16-byte `salt` at `passes` passes over `memoryKiB` KiB. The memory is
// given back to the system before the call returns (munmap on Linux; on
// Windows a block this large is a mapping of its own that the heap
// releases), so no page of it stays in the process; beside it libsodium
// takes three small heap blocks (the output, zeroed before it is freed, the
// memory's descriptor, one segment's indexes), freed too.
// False when it cannot be had (out of memory) or libsodium refuses the
// parameters.
bool Argon2id(std::uint8_t* out, std::size_t outSize, const std::uint8_t* secret,
              std::size_t secretSize, const std::uint8_t* salt, std::uint32_t passes,
              std::uint32_t memoryKiB);

// XChaCha20-Poly1305 (IETF), detached: `size` bytes of `plain` encrypted
// to `sealed` (may be the same buffer), the 16-byte tag to `tag`, `ad`
// authenticated too.
void Seal(std::uint8_t* sealed, std::uint8_t* tag, const std::uint8_t* plain, std::size_t size,
          const std::uint8_t* ad, std::size_t adSize, const std::uint8_t* nonce,
          const std::uint8_t* key);

// The reverse: true, with the plaintext in `plain`, only when the tag
// proves `sealed` and `ad` unchanged under `key`; else `plain` is zeroed.
bool Open(std::uint8_t* plain, const std::uint8_t* sealed, std::size_t size,
          const std::uint8_t* tag, const std::uint8_t* ad, std::size_t adSize,
          const std::uint8_t* nonce, const std::uint8_t* key);

// BLAKE2b of `size` bytes, `outSize` (16-64) bytes long, keyed when `key`
// is not null (16-64 bytes).
void Blake2b(std::uint8_t* out, std::size_t outSize, const void* data, std::size_t size,
             const std::uint8_t* key = nullptr, std::size_t keySize = 0);

// SipHash-2-4 with a 128-bit output of `size` bytes under a 16-byte key:
// a fast checksum when the key is public.
void SipHash128(std::uint8_t out[16], const void* data, std::size_t size,
                const std::uint8_t key[16]);

// SHA-256 of `a` followed by `b`.
void Sha256(std::uint8_t out[32], const void* a, std::size_t aSize, const void* b,
            std::size_t bSize);

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_SODIUM_H_
