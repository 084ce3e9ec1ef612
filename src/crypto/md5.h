// The MD5 message digest (RFC 1321) of whole messages in memory, the only
// kind the library digests.
#ifndef CREDSTORE_CRYPTO_MD5_H_
#define CREDSTORE_CRYPTO_MD5_H_

#include <cstdint>

namespace credstore {

constexpr int kMd5DigestSize = 16;

// The digest of the `length` bytes at `data`; wipes its own state.
void Md5Digest(const void* data, std::uint32_t length, std::uint8_t digest[kMd5DigestSize]);

// The digest of the bytes of a zero-terminated text, without its
// terminator; a null text is the empty text.
void Md5DigestOfText(const char* text, std::uint8_t digest[kMd5DigestSize]);

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_MD5_H_
