#include "crypto/sodium.h"

#include <sodium.h>

namespace credstore {

bool SodiumReady() {
  // sodium_init is safe to call from several threads and more than once;
  // 1 means an earlier call did the work.
  return sodium_init() >= 0;
}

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

bool Open(std::uint8_t* plain, const std::uint8_t* sealed, std::size_t size,
          const std::uint8_t* tag, const std::uint8_t* ad, std::size_t adSize,
          const std::uint8_t* nonce, const std::uint8_t* key) {
  SodiumReady();
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(plain, nullptr, sealed, size, tag, ad,
                                                          adSize, nonce, key) == 0) {
    return true;
  }
  sodium_memzero(plain, size);
  return false;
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
