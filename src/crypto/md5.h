// The MD5 message digest (RFC 1321), streaming, with its state by value.
#ifndef CREDSTORE_CRYPTO_MD5_H_
#define CREDSTORE_CRYPTO_MD5_H_

#include <cstdint>

namespace credstore {

constexpr int kMd5DigestSize = 16;

struct Md5Context {
  std::uint32_t state[4];   // chaining values A, B, C, D
  std::uint32_t count[2];   // message length in bits, low word first
  std::uint8_t buffer[64];  // bytes not yet compressed
};

// Starts a new message.
void Md5Init(Md5Context* context);

// Adds `length` bytes at `data`. With length 0 nothing is read and `data`
// may be null.
void Md5Update(Md5Context* context, const void* data, std::uint32_t length);

// Pads, writes the 16-byte digest to `digest`, then zeroes the whole context.
// The context must be initialised again before it is reused.
void Md5Final(Md5Context* context, std::uint8_t digest[kMd5DigestSize]);

// Compresses one 64-byte block into the four chaining values.
void Md5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

// Compresses a block of each of two messages, the steps of one between
// the other's: MD5's steps wait on each other, and two chains keep the CPU
// busy in the time of little more than one.
void Md5TransformPair(std::uint32_t state0[4], const std::uint8_t block0[64],
                      std::uint32_t state1[4], const std::uint8_t block1[64]);

// One-shot digest of `length` bytes; wipes its own context.
void Md5Digest(const void* data, std::uint32_t length, std::uint8_t digest[kMd5DigestSize]);

// The digests of two messages at once, as two calls of Md5Digest give them.
void Md5DigestPair(const void* data0, std::uint32_t length0, std::uint8_t digest0[kMd5DigestSize],
                   const void* data1, std::uint32_t length1, std::uint8_t digest1[kMd5DigestSize]);

// One-shot digest of the bytes of a zero-terminated text, without its
// terminator; a null text is the empty text.
void Md5DigestOfText(const char* text, std::uint8_t digest[kMd5DigestSize]);

}  // namespace credstore

#endif  // CREDSTORE_CRYPTO_MD5_H_
