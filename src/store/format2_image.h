// Format 2: a salted, slow verifier sealed with authenticated encryption.
// docs/format-2.md describes it byte by byte; in short, 224 bytes:
//
//   offset  size  content
//        0    16  "credstore fmt 2" and a 0 byte
//       16    16  SipHash-2-4-128 of 32-223: damage told without a key
//       32     1  format version, 2
//       33     1  key derivation, 1 = Argon2id version 1.3
//       34     1  key form: 0 = the key as given (a 32-byte key, or a text
//                 key as 1.2.0 made it), 1 = a text key stretched
//                 (store/key_source.h)
//       35     1  zero
//       36     4  passes (t), little-endian
//       40     4  memory in KiB (m), little-endian
//       44     4  lanes (p), little-endian: 1
//       48    16  salt
//       64    24  nonce
//       88     8  key identifier (store/key_source.h)
//       96   112  sealed body: user ID field (40), extra text field (40),
//                 verifier (32) = Argon2id(MD5(password), salt, t, m)
//      208    16  tag of XChaCha20-Poly1305 over the body, with bytes 0-15
//                 and 32-95 as associated data
//
// A field is a length byte (0-39) and the text's bytes, zeros after them.
#ifndef CREDSTORE_STORE_FORMAT2_IMAGE_H_
#define CREDSTORE_STORE_FORMAT2_IMAGE_H_

#include <cstdint>

#include "platform/platform.h"
#include "store/credential_image.h"
#include "store/key_source.h"

namespace credstore {

constexpr char kMagic2Text[] = "credstore fmt 2";
static_assert(sizeof kMagic2Text == kMagicFieldSize, "the magic field");
constexpr std::int32_t kFile2Size = 224;
constexpr std::int32_t kVerifierSize = 32;
constexpr std::int32_t kSaltSize = 16;

struct KdfParameters {
  std::uint32_t passes;
  std::uint32_t memoryKiB;
  std::uint32_t lanes;
};

// What saves write: the common published minimum for Argon2id, and a
// stronger profile to choose.
constexpr KdfParameters kDefaultKdf = {2, 19 * 1024, 1};
constexpr KdfParameters kStrongKdf = {3, 64 * 1024, 1};

// What reads accept, decided from the header before anything is
// allocated, so that a crafted file cannot make a host allocate or spin:
// never weaker than what a save writes by default (a file that asks for
// less would make a guess at its password cheaper), never more than four
// times the strong profile (what one verify may cost a host), one lane.
// All in one place, so that a host's policy can later hand a read another
// set.
struct KdfCaps {
  std::uint32_t minPasses;
  std::uint32_t minMemoryKiB;
  std::uint32_t maxMemoryKiB;
  // Passes times KiB: the work of one derivation, as time grows with it.
  std::uint64_t maxWork;
  std::uint32_t maxPasses = 0xffffffffu;
};

// A 32-bit process has 2 to 4 GiB of address space, and Argon2id's memory
// must be one span of it: half the 64-bit ceiling leaves room for several
// verifies at once there.
constexpr std::uint32_t kMaxMemoryKiBHere =
    sizeof(void*) >= 8 ? 4 * kStrongKdf.memoryKiB : 2 * kStrongKdf.memoryKiB;
constexpr KdfCaps kReadKdfCaps = {
    kDefaultKdf.passes, kDefaultKdf.memoryKiB, kMaxMemoryKiBHere,
    4 * static_cast<std::uint64_t>(kStrongKdf.passes) * kStrongKdf.memoryKiB};

// True when the parameters are ones a read accepts.
constexpr bool KdfAllowed(const KdfParameters& kdf, const KdfCaps& caps = kReadKdfCaps) {
  return kdf.lanes == 1 && kdf.passes >= caps.minPasses && kdf.memoryKiB >= caps.minMemoryKiB &&
         kdf.memoryKiB <= caps.maxMemoryKiB && kdf.passes <= caps.maxPasses &&
         static_cast<std::uint64_t>(kdf.passes) * kdf.memoryKiB <= caps.maxWork;
}
static_assert(KdfAllowed(kDefaultKdf) && KdfAllowed(kStrongKdf), "what a save writes is read");

// The Argon2id parameters an image's header names.
KdfParameters KdfOfImage(const std::uint8_t* image);

// True when the file starts with format 2's magic field.
bool IsFormat2(const std::uint8_t* file, std::int32_t size);

// The key-free check of a format-2 file: 224 bytes whose digest matches.
FileVerdict CheckFormat2Image(const std::uint8_t* file, std::int32_t size, FileReport* report);

// The verifier of a password's MD5 digest: false when Argon2id cannot run
// (no memory).
bool DeriveVerifier(const std::uint8_t* digest, const std::uint8_t* salt, const KdfParameters& kdf,
                    std::uint8_t* verifier);

// What a format-2 body holds, in the clear.
struct Format2Body {
  const char* userId;  // null is empty; at most 39 bytes
  const char* extra;
  const std::uint8_t* verifier;  // kVerifierSize bytes
  const std::uint8_t* salt;      // kSaltSize bytes
  KdfParameters kdf;
};

// Seals `body` under the newest of `keys` with a fresh nonce from the
// system's random source into the 224 bytes at `image`. False when the
// ring is empty, the system gives no random bytes or a text does not fit.
bool SealFormat2Image(Platform& platform, const KeyRing& keys, const Format2Body& body,
                      std::uint8_t* image);

// Format 2's image of a credential from its password's digest, as every
// save and migration makes it: the newest key's form for saves made (a
// text key stretched), a fresh salt from the system, the verifier derived
// under `kdf`, all sealed under that key into the 224 bytes at `image`.
// kOk; kNoKey for an empty ring; kKdfParametersRefused when the key's
// stretch or the verifier finds no memory; kWriteFailed when the system
// gives no random bytes or a text does not fit.
Status SealFormat2Credential(Platform& platform, const KeyRing& keys, const char* userId,
                             const std::uint8_t* passwordDigest, const char* extra,
                             const KdfParameters& kdf, std::uint8_t* image);

// The credential of the format-2 image `sealed` sealed again under the
// newest of `keys`
// into `image`, keeping its verifier (as opened: kVerifierSize bytes), its
// salt and its parameters: no password is needed. False as
// SealFormat2Image.
bool ResealFormat2Image(Platform& platform, const KeyRing& keys, const std::uint8_t* sealed,
                        const char* userId, const char* extra, const std::uint8_t* verifier,
                        std::uint8_t* image);

// Checks, opens and decodes a format-2 file, as ParseCredentialFile does
// a format-1 one. A file that passes the key-free check is accepted;
// `refused` then says why it is not read (an unknown version, parameters
// past the caps, another key, a body the tag does not prove).
ParsedCredential ParseFormat2File(const std::uint8_t* file, std::int32_t size,
                                  const ReadResult& out, const ReadRequest& request,
                                  FileReport* report);

}  // namespace credstore

#endif  // CREDSTORE_STORE_FORMAT2_IMAGE_H_
