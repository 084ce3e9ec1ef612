#include "crypto/sodium.h"

#include <sodium.h>

namespace credstore {

namespace {

// Readies libsodium (its CPU checks); cheap after the first call. False
// when it cannot run here. sodium_init is safe to call from several threads
// and more than once; 1 means an earlier call did the work.
bool SodiumReady() { return sodium_init() >= 0; }

}  // namespace

bool Argon2id(std::uint8_t* out, std::size_t outSize, const std::uint8_t* secret,
              std::size_t secretSize, const std::uint8_t* salt, std::uint32_t passes,
              std::uint32_t memoryKiB) {
  static_assert(crypto_pwhash_argon2id_SALTBYTES == 16, "a 16-byte salt");
  // The fastest implementation for this CPU, picked once.
  SodiumReady();
  return crypto_pwhash_argon2id(out, outSize, reinterpret_cast<const char*>(secret), secretSize,
                                salt, passes, static_cast<std::size_t>(memoryKiB) * 1024,
                                crypto_pwhash_argon2id_ALG_ARGON2ID13) == 0;
}

void Seal(std::uint8_t* sealed, std::uint8_t* tag, const std::uint8_t* plain, std::size_t size,
          const std::uint8_t* ad, std::size_t adSize, const std::uint8_t* nonce,
          const std::uint8_t* key) {
  static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSealNonceSize, "nonce");
  static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kSealTagSize, "tag");
  static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kSealingKeySize, "key");
  SodiumReady();
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(sealed, tag, nullptr, plain, size, ad, adSize,
                                                      nullptr, nonce, key);
}

namespace {

// Poly1305's input as the IETF construction lays it out: the data, then
// zeros to a multiple of 16.
void AuthPadded(crypto_onetimeauth_poly1305_state* state, const std::uint8_t* data,
                std::size_t size) {
  static const std::uint8_t kZeros[16] = {0};
  crypto_onetimeauth_poly1305_update(state, data, size);
  crypto_onetimeauth_poly1305_update(state, kZeros, (16 - size % 16) % 16);
}

}  // namespace

bool Open(std::uint8_t* plain, const std::uint8_t* sealed, std::size_t size,
          const std::uint8_t* tag, const std::uint8_t* ad, std::size_t adSize,
          const std::uint8_t* nonce, const std::uint8_t* key) {
  SodiumReady();
  // The same as crypto_aead_xchacha20poly1305_ietf_decrypt_detached, from
  // one keystream call: block 0's first 32 bytes are Poly1305's key, the
  // blocks after it the body's. libsodium's ChaCha20 takes its four-block
  // path from 256 bytes, a third of the time of the block-at-a-time calls
  // a short body gets. (XChaCha20 with its 64-bit counter and the nonce's
  // last 8 bytes is the IETF stream the construction uses, the counter's
  // high word being the IETF nonce's zero prefix.)
  constexpr std::size_t kStream = 256, kBlock = 64;
  static_assert(crypto_stream_xchacha20_NONCEBYTES == kSealNonceSize, "nonce");
  if (size > kStream - kBlock) {
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(plain, nullptr, sealed, size, tag, ad,
                                                            adSize, nonce, key) == 0) {
      return true;
    }
    sodium_memzero(plain, size);
    return false;
  }
  std::uint8_t stream[kStream];
  crypto_stream_xchacha20(stream, sizeof stream, nonce, key);
  crypto_onetimeauth_poly1305_state state;
  crypto_onetimeauth_poly1305_init(&state, stream);
  AuthPadded(&state, ad, adSize);
  AuthPadded(&state, sealed, size);
  std::uint8_t lengths[16];
  for (int i = 0; i < 8; ++i) {
    lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(adSize) >> (8 * i));
    lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
  }
  crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
  std::uint8_t computed[kSealTagSize];
  crypto_onetimeauth_poly1305_final(&state, computed);
  // Nothing of the body before the tag is proven, compared in constant time.
  const bool proven = crypto_verify_16(computed, tag) == 0;
  const std::uint8_t keep = proven ? 0xFF : 0;
  for (std::size_t i = 0; i < size; ++i) {
    plain[i] = static_cast<std::uint8_t>((sealed[i] ^ stream[kBlock + i]) & keep);
  }
  sodium_memzero(stream, sizeof stream);
  sodium_memzero(&state, sizeof state);
  sodium_memzero(computed, sizeof computed);
  return proven;
}

void Blake2b(std::uint8_t* out, std::size_t outSize, const void* data, std::size_t size,
             const std::uint8_t* key, std::size_t keySize) {
  crypto_generichash_blake2b(out, outSize, static_cast<const unsigned char*>(data), size, key,
                             keySize);
}

void SipHash128(std::uint8_t out[16], const void* data, std::size_t size,
                const std::uint8_t key[16]) {
  static_assert(crypto_shorthash_siphashx24_BYTES == 16, "128 bits");
  static_assert(crypto_shorthash_siphashx24_KEYBYTES == 16, "a 16-byte key");
  crypto_shorthash_siphashx24(out, static_cast<const unsigned char*>(data), size, key);
}

void Sha256(std::uint8_t out[32], const void* a, std::size_t aSize, const void* b,
            std::size_t bSize) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(a), aSize);
  crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(b), bSize);
  crypto_hash_sha256_final(&state, out);
  sodium_memzero(&state, sizeof state);
}

}  // namespace credstore
