#include "store/format2_image.h"

#include <algorithm>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/sodium.h"

namespace credstore {

namespace {

constexpr std::int32_t kDigestAt = 16;
constexpr std::int32_t kVersionAt = 32;
constexpr std::int32_t kKdfIdAt = 33;
constexpr std::int32_t kKeyFormAt = 34;
constexpr std::int32_t kReservedAt = 35;
constexpr std::int32_t kPassesAt = 36;
constexpr std::int32_t kMemoryAt = 40;
constexpr std::int32_t kLanesAt = 44;
constexpr std::int32_t kSaltAt = 48;
constexpr std::int32_t kNonceAt = 64;
constexpr std::int32_t kKeyIdAt = 88;
constexpr std::int32_t kBodyAt = 96;
constexpr std::int32_t kTagAt = 208;
constexpr std::int32_t kField2Size = 40;
constexpr std::int32_t kBodySize = 2 * kField2Size + kVerifierSize;
static_assert(kBodyAt + kBodySize == kTagAt, "layout");
static_assert(kTagAt + static_cast<std::int32_t>(kSealTagSize) == kFile2Size, "layout");
static_assert(kNonceAt + static_cast<std::int32_t>(kSealNonceSize) == kKeyIdAt, "layout");
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kKdfArgon2id13 = 1;

// The associated data: the magic field and the header after the digest.
constexpr std::int32_t kAdSize = kMagicFieldSize + (kBodyAt - kVersionAt);

void MakeAd(const std::uint8_t* image, std::uint8_t* ad) {
  std::memcpy(ad, image, kMagicFieldSize);
  std::memcpy(ad + kMagicFieldSize, image + kVersionAt, kBodyAt - kVersionAt);
}

// The digest: SipHash-2-4-128 keyed with the magic field, of bytes 32-223.
// A checksum that tells a torn or damaged file without any key (the
// journal's recovery needs that); the tag is what protects the file.
void DigestOf(const std::uint8_t* image, std::uint8_t* digest) {
  SipHash128(digest, image + kHeaderSize, kFile2Size - kHeaderSize,
             reinterpret_cast<const std::uint8_t*>(kMagic2Text));
}

KdfParameters KdfOf(const std::uint8_t* image) {
  return {load32_le(image + kPassesAt), load32_le(image + kMemoryAt), load32_le(image + kLanesAt)};
}

// A field: a length of at most 39, the text with no 0 in it, zeros after.
bool PutField(const char* text, std::uint8_t* field) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > static_cast<std::size_t>(kMaxFieldText)) return false;
  std::memset(field, 0, kField2Size);
  field[0] = static_cast<std::uint8_t>(n);
  std::copy(text, text + n, field + 1);
  return true;
}

bool FieldWellFormed(const std::uint8_t* field) {
  const std::int32_t n = field[0];
  if (n > kMaxFieldText) return false;
  std::uint8_t bad = 0;
  for (std::int32_t i = 1; i <= n; ++i) bad |= static_cast<std::uint8_t>(field[i] == 0);
  for (std::int32_t i = n + 1; i < kField2Size; ++i) bad |= field[i];
  return bad == 0;
}

// Copies the field's text into `out` when it fits; false when not.
bool GetField(const std::uint8_t* field, char* out, std::int32_t capacity) {
  const std::int32_t n = field[0];
  if (capacity < n + 1) return false;
  std::memcpy(out, field + 1, static_cast<std::size_t>(n));
  out[n] = 0;
  return true;
}

}  // namespace

bool IsFormat2(const std::uint8_t* file, std::int32_t size) {
  return size >= kMagicFieldSize && std::memcmp(file, kMagic2Text, kMagicFieldSize) == 0;
}

FileVerdict CheckFormat2Image(const std::uint8_t* file, std::int32_t size, FileReport* report) {
  FileReport unused;
  FileReport& r = report != nullptr ? *report : unused;
  r = FileReport();
  r.format = 2;
  r.bytesParsed = size < 0 ? 0 : (size < kMaxFileRead ? size : kMaxFileRead);
  r.headerHasTerminator = true;
  if (r.bytesParsed < kHeaderSize) return FileVerdict::kShortHeader;
  r.bodyLength = r.bytesParsed - kHeaderSize;
  if (r.bodyLength == 0) return FileVerdict::kNoBody;
  // A file cut short or grown is damaged: its digest covers exactly 192
  // bytes, and no save writes another size.
  if (size != kFile2Size) return FileVerdict::kDigestMismatch;
  std::uint8_t digest[16];
  DigestOf(file, digest);
  r.digestMatches = ConstantTimeEqual(digest, file + kDigestAt, sizeof digest);
  if (!r.digestMatches) return FileVerdict::kDigestMismatch;
  r.version = file[kVersionAt];
  r.kdfId = file[kKdfIdAt];
  const KdfParameters kdf = KdfOf(file);
  r.passes = kdf.passes;
  r.memoryKiB = kdf.memoryKiB;
  r.lanes = kdf.lanes;
  std::memcpy(r.keyId, file + kKeyIdAt, kKeyIdSize);
  r.keyForm = file[kKeyFormAt];
  return FileVerdict::kAccepted;
}

KdfParameters KdfOfImage(const std::uint8_t* image) { return KdfOf(image); }

bool DeriveVerifier(const std::uint8_t* digest, const std::uint8_t* salt, const KdfParameters& kdf,
                    std::uint8_t* verifier) {
  if (!KdfAllowed(kdf)) return false;
  // As a text key's stretch: the export that ran it scrubs deep.
  StoreThreadRanArgon2id(true);
  return Argon2id(verifier, kVerifierSize, digest, kMd5DigestSize, salt, kdf.passes, kdf.memoryKiB);
}

bool SealFormat2Image(Platform& platform, const KeyRing& keys, const Format2Body& body,
                      std::uint8_t* image) {
  if (keys.count() == 0) return false;
  std::uint8_t plain[kBodySize];
  if (!PutField(body.userId, plain) || !PutField(body.extra, plain + kField2Size)) return false;
  std::memcpy(plain + 2 * kField2Size, body.verifier, kVerifierSize);
  std::memset(image, 0, kFile2Size);
  std::memcpy(image, kMagic2Text, kMagicFieldSize);
  image[kVersionAt] = kVersion;
  image[kKdfIdAt] = kKdfArgon2id13;
  store32_le(image + kPassesAt, body.kdf.passes);
  store32_le(image + kMemoryAt, body.kdf.memoryKiB);
  store32_le(image + kLanesAt, body.kdf.lanes);
  std::memcpy(image + kSaltAt, body.salt, kSaltSize);
  const std::uint8_t form = SaveFormOf(keys.key(0));
  const KeyBytes* sealing = nullptr;
  bool sealed = keys.KeyOfForm(0, form, &sealing) == Status::kOk;
  image[kKeyFormAt] = form;
  if (sealed) std::memcpy(image + kKeyIdAt, sealing->id, kKeyIdSize);
  // A random nonce a save: 192 bits, so two saves never share one.
  sealed = sealed && platform.Random(image + kNonceAt, kSealNonceSize);
  if (sealed) {
    std::uint8_t ad[kAdSize];
    MakeAd(image, ad);
    Seal(image + kBodyAt, image + kTagAt, plain, kBodySize, ad, kAdSize, image + kNonceAt,
         sealing->bytes);
    DigestOf(image, image + kDigestAt);
  }
  SecureWipe(plain, sizeof plain);
  return sealed;
}

Status SealFormat2Credential(Platform& platform, const KeyRing& keys, const char* userId,
                             const std::uint8_t* passwordDigest, const char* extra,
                             const KdfParameters& kdf, std::uint8_t* image) {
  // The key saves seal with: a text key's stretched form, made the first
  // time (no memory for it refuses the save as no memory for the verifier
  // would).
  if (keys.count() == 0) return Status::kNoKey;
  const KeyBytes* sealing = nullptr;
  if (keys.KeyOfForm(0, SaveFormOf(keys.key(0)), &sealing) != Status::kOk) {
    return Status::kKdfParametersRefused;
  }
  // No random bytes from the system fail the save before anything is
  // written, as a failed write would.
  std::uint8_t salt[kSaltSize];
  if (!platform.Random(salt, sizeof salt)) return Status::kWriteFailed;
  std::uint8_t verifier[kVerifierSize];
  Status status = Status::kKdfParametersRefused;
  if (DeriveVerifier(passwordDigest, salt, kdf, verifier)) {
    status = SealFormat2Image(platform, keys, {userId, extra, verifier, salt, kdf}, image)
                 ? Status::kOk
                 : Status::kWriteFailed;
  }
  SecureWipe(verifier, sizeof verifier);
  return status;
}

bool ResealFormat2Image(Platform& platform, const KeyRing& keys, const std::uint8_t* sealed,
                        const char* userId, const char* extra, const std::uint8_t* verifier,
                        std::uint8_t* image) {
  return SealFormat2Image(platform, keys,
                          {userId, extra, verifier, sealed + kSaltAt, KdfOf(sealed)}, image);
}

namespace {

// The body of an accepted image, opened with the key of `keys` it names
// into `plain` (that key's index in *index): kOk, or why it is not read.
Status OpenBody(const std::uint8_t* file, const KeyRing* keys, const KdfCaps& caps,
                std::uint8_t* plain, std::int32_t* index) {
  if (file[kVersionAt] != kVersion || file[kKdfIdAt] != kKdfArgon2id13 ||
      file[kKeyFormAt] > kKeyStretched || file[kReservedAt] != 0) {
    return Status::kUnsupportedFormat;
  }
  if (!KdfAllowed(KdfOf(file), caps)) return Status::kKdfParametersRefused;
  if (keys == nullptr) return Status::kNoKey;
  const KeyBytes* sealing = nullptr;
  const Status found = keys->Find(file[kKeyFormAt], file + kKeyIdAt, &sealing, index);
  if (found != Status::kOk) return found;
  std::uint8_t ad[kAdSize];
  MakeAd(file, ad);
  if (!Open(plain, file + kBodyAt, kBodySize, file + kTagAt, ad, kAdSize, file + kNonceAt,
            sealing->bytes)) {
    return Status::kDamaged;
  }
  // Proven, and so written by a holder of the key; but what a host is
  // handed must still be a text it could have saved.
  if (!FieldWellFormed(plain) || !FieldWellFormed(plain + kField2Size)) return Status::kDamaged;
  return Status::kOk;
}

}  // namespace

ParsedCredential ParseFormat2File(const std::uint8_t* file, std::int32_t size,
                                  const ReadResult& out, const ReadRequest& request,
                                  FileReport* report) {
  ParsedCredential parsed;
  parsed.format = 2;
  parsed.verdict = CheckFormat2Image(file, size, report);
  if (parsed.verdict != FileVerdict::kAccepted) return parsed;
  std::uint8_t plain[kBodySize];
  std::int32_t keyIndex = -1;
  parsed.refused =
      OpenBody(file, request.sealing, request.kdfCaps != nullptr ? *request.kdfCaps : kReadKdfCaps,
               plain, &keyIndex);
  if (report != nullptr) {
    report->keyIdMatches = keyIndex >= 0;
    report->keyIndex = keyIndex;
  }
  parsed.fieldsDecode = parsed.refused == Status::kOk;
  if (report != nullptr) {
    report->fieldsDecode = parsed.fieldsDecode;
    if (parsed.fieldsDecode) {
      report->userIdLength = plain[0];
      report->extraLength = plain[kField2Size];
    }
  }
  // Format 2's verify: the password's digest through the file's Argon2id,
  // compared with the stored verifier without an early exit.
  bool passwordMatches = true;
  if (parsed.refused == Status::kOk && request.passwordDigest != nullptr) {
    std::uint8_t candidate[kVerifierSize];
    if (DeriveVerifier(request.passwordDigest, file + kSaltAt, KdfOf(file), candidate)) {
      passwordMatches = ConstantTimeEqual(candidate, plain + 2 * kField2Size, kVerifierSize);
    } else {
      parsed.refused = Status::kKdfParametersRefused;
    }
    SecureWipe(candidate, sizeof candidate);
  }
  if (parsed.refused != Status::kOk) {
    SecureWipe(plain, sizeof plain);
    return parsed;
  }
  // Format 2 keeps no digest.
  if (out.digest != nullptr) std::memset(out.digest, 0, kMd5DigestSize);
  if (out.verifier != nullptr) std::memcpy(out.verifier, plain + 2 * kField2Size, kVerifierSize);
  parsed.userIdFits = GetField(plain, out.userId, out.userIdCapacity);
  parsed.extraFits =
      out.extra == nullptr || GetField(plain + kField2Size, out.extra, out.extraCapacity);
  if (request.matcher != nullptr) parsed.matched = request.matcher->Matches(out);
  parsed.matched = parsed.matched && passwordMatches;
  SecureWipe(plain, sizeof plain);
  return parsed;
}

}  // namespace credstore
