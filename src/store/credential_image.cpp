#include "store/credential_image.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "store/format2_image.h"

namespace credstore {

namespace {

constexpr std::int32_t kBlockSize = 8;
constexpr auto kDigestAt = static_cast<std::int32_t>(offsetof(CredentialRecord, passwordDigest));
constexpr auto kExtraAt = static_cast<std::int32_t>(offsetof(CredentialRecord, extraField));

// The header's text, up to its first 0 byte, must be the magic text. A
// header with no 0 byte is no text at all.
bool MagicMatches(Platform& platform, const std::uint8_t* header) {
  if (std::memchr(header, 0, kHeaderSize) == nullptr) return false;
  return platform.TextEquals(reinterpret_cast<const char*>(header), kMagicText);
}

}  // namespace

namespace {

// True when the bytes are the magic field as far as both go, or the magic
// field up to some byte and zeros from there to the end: what a power cut
// leaves of a journal whose size reached the disk before its bytes.
bool StartsAsAnImage(const std::uint8_t* file, std::int32_t size, const char* magic) {
  const std::int32_t n = size < kMagicFieldSize ? size : kMagicFieldSize;
  std::int32_t same = 0;
  while (same < n && file[same] == static_cast<std::uint8_t>(magic[same])) ++same;
  if (same == n) return true;
  for (std::int32_t i = same; i < size; ++i) {
    if (file[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool Replaceable(const std::uint8_t* file, std::int32_t size) {
  return size < kMagicFieldSize || std::memcmp(file, kMagicText, kMagicFieldSize) == 0 ||
         IsFormat2(file, size);
}

// Either format's magic up to the larger image's size: where a file system
// can show a new file's blocks before their bytes (ext4's data=writeback),
// a format-2 journal cut by a power cut can read as a removed format-1
// image's bytes. Only our writer puts our magic there, so it is ours, cut
// short, and no save stops at it.
bool PrefixOfImage(const std::uint8_t* file, std::int32_t size) {
  return size >= 0 && size <= kFile2Size &&
         (StartsAsAnImage(file, size, kMagicText) || StartsAsAnImage(file, size, kMagic2Text));
}

std::int32_t ImageSizeOf(const std::uint8_t* file, std::int32_t size) {
  return IsFormat2(file, size) ? kFile2Size : kFileSize;
}

namespace {

// How many bytes from its start DecodeField reads of a field whose first
// byte is `length`: the length byte and the text at the odd positions.
std::int32_t FieldBytesRead(std::uint8_t length) {
  const int n = static_cast<std::int8_t>(length);
  return n > 0 && n <= kMaxDecodableLength ? 2 * n : 1;
}

// The record, decrypted a block at a time as bytes of it are asked for, or
// several blocks together (Want, then Flush), which is much faster.
class RecordBlocks {
 public:
  RecordBlocks(const BodyKey& key, const std::uint8_t* body, std::int32_t bodyLength,
               std::uint8_t* record)
      : key_(key), body_(body), bodyLength_(bodyLength), record_(record) {
    // The body's whole blocks of the record's 22, and its last part of one.
    const std::int32_t length = bodyLength < 0 ? 0 : bodyLength;
    const std::int32_t whole = (length < kRecordSize ? length : kRecordSize) / kBlockSize;
    static_assert(kRecordSize / kBlockSize < 32, "a bit past the last block");
    whole_ = (1u << whole) - 1;
    if (whole < kRecordSize / kBlockSize && length % kBlockSize != 0) partial_ = 1u << whole;
  }

  // Marks every block that holds a byte of [from, to) for the next Flush.
  void Want(std::int32_t from, std::int32_t to) {
    for (std::int32_t block = from / kBlockSize; block * kBlockSize < to; ++block) {
      pending_ |= 1u << block;
    }
  }

  // Decrypts the blocks wanted that are not yet, once. Blocks past the body
  // stay zero; a last partial block is completed with 0.
  void Flush() {
    const std::uint32_t todo = pending_ & ~done_;
    pending_ = 0;
    done_ |= todo;
    if ((todo & whole_) != 0) key_.DecryptBlocks(body_, record_, todo & whole_);
    if ((todo & partial_) != 0) {
      const std::int32_t at = bodyLength_ / kBlockSize * kBlockSize;
      std::uint8_t last[kBlockSize] = {};
      std::memcpy(last, body_ + at, static_cast<std::size_t>(bodyLength_ - at));
      key_.DecryptBuffer(last, record_ + at, kBlockSize);
    }
  }

  // The byte at `at`, decrypting its block first.
  std::uint8_t Decrypted(std::int32_t at) {
    Want(at, at + 1);
    Flush();
    return record_[at];
  }

 private:
  static_assert(kRecordSize / kBlockSize <= 32, "one bit a block");
  const BodyKey& key_;
  const std::uint8_t* body_;
  std::int32_t bodyLength_;
  std::uint8_t* record_;
  std::uint32_t whole_ = 0;
  std::uint32_t partial_ = 0;
  std::uint32_t pending_ = 0;
  std::uint32_t done_ = 0;
};

std::uint8_t* Bytes(CredentialRecord* record) { return reinterpret_cast<std::uint8_t*>(record); }

}  // namespace

void BuildCredentialRecordWithDigest(const char* userId, const std::uint8_t* passwordDigest,
                                     const char* extra, CredentialRecord* record) {
  std::memset(record, 0, sizeof *record);
  EncodeField(userId, record->userIdField, kFieldSize);
  EncodeField(extra, record->extraField, kFieldSize);
  std::memcpy(record->passwordDigest, passwordDigest, kMd5DigestSize);
}

void BuildCredentialRecord(const char* userId, const char* password, const char* extra,
                           CredentialRecord* record) {
  std::uint8_t digest[kMd5DigestSize];
  Md5DigestOfText(password, digest);
  BuildCredentialRecordWithDigest(userId, digest, extra, record);
  SecureWipe(digest, sizeof digest);
}

void BodyKeyFingerprint(const BodyKey& key, char (&hex)[9]) {
  static const char kLabel[] = "credstore body key fingerprint";
  std::uint8_t material[sizeof kLabel + sizeof key.P];
  std::memcpy(material, kLabel, sizeof kLabel);
  for (std::size_t i = 0; i < 18; ++i) store32_le(material + sizeof kLabel + 4 * i, key.P[i]);
  std::uint8_t digest[kMd5DigestSize];
  Md5Digest(material, sizeof material, digest);
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  hex[8] = 0;
  SecureWipe(material, sizeof material);
  SecureWipe(digest, sizeof digest);
}

namespace {

// The key-free checks, filling in `report` (when given) as far as they get.
// The last image whose digest checked, as its bytes stood on the disk
// (encrypted: nothing a read decrypts is kept). A read that finds the same
// bytes again, as a host verifying logins against one file does, needs no
// MD5 of the body to know the digest matches. A sequence lock over 32-bit
// atomics: readers never wait, and a writer that meets another skips.
class AcceptedImage {
 public:
  bool Holds(const std::uint8_t* file) const {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    // Acquire loads: a word a writer stored makes its sequence's odd
    // step visible to the check after them.
    std::uint32_t differs = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
      differs |= words_[i].load(std::memory_order_acquire) ^ load32_le(file + 4 * i);
    }
    return differs == 0 && sequence_.load(std::memory_order_relaxed) == before;
  }

  // Keeps `file`, or with null forgets what was kept.
  void Keep(const std::uint8_t* file) {
    std::uint32_t now = sequence_.load(std::memory_order_relaxed);
    if ((now & 1) != 0 ||
        !sequence_.compare_exchange_strong(now, now + 1, std::memory_order_acq_rel)) {
      return;
    }
    // Release stores: none is seen before the odd step that precedes it.
    for (std::size_t i = 0; i < kWords; ++i) {
      words_[i].store(file != nullptr ? load32_le(file + 4 * i) : 0, std::memory_order_release);
    }
    // Forgotten, the words are zeros, which no file with the magic field
    // equals; the sequence only grows, so a slow reader cannot mistake a
    // later image for the one it began with.
    sequence_.store(now + 2, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kWords = kFileSize / 4;
  static_assert(kFileSize % 4 == 0, "whole words");
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint32_t> words_[kWords] = {};
};

AcceptedImage acceptedImage;

FileVerdict CheckHeaderAndBody(Platform& platform, const std::uint8_t* file, std::int32_t size,
                               FileReport* report) {
  FileReport unused;
  FileReport& r = report != nullptr ? *report : unused;
  r = FileReport();
  r.format = 1;
  r.bytesParsed = size < 0 ? 0 : (size < kMaxFileRead ? size : kMaxFileRead);
  if (r.bytesParsed < kHeaderSize) return FileVerdict::kShortHeader;
  r.bodyLength = r.bytesParsed - kHeaderSize;
  r.headerHasTerminator = true;
  if (!MagicMatches(platform, file)) {
    // Diagnostics for a refused header only; an accepted one needs none.
    r.format = 0;
    r.headerHasTerminator = std::memchr(file, 0, kHeaderSize) != nullptr;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(sizeof kMagicText); ++i) {
      if (file[i] != static_cast<std::uint8_t>(kMagicText[i])) {
        r.magicDiffersAt = i;
        break;
      }
    }
    return FileVerdict::kBadMagic;
  }
  if (r.bodyLength == 0) return FileVerdict::kNoBody;
  if (size == kFileSize && acceptedImage.Holds(file)) {
    r.digestMatches = true;
    return FileVerdict::kAccepted;
  }
  std::uint8_t digest[kMd5DigestSize];
  Md5Digest(file + kHeaderSize, static_cast<std::uint32_t>(r.bodyLength), digest);
  r.digestMatches = ConstantTimeEqual(digest, file + 16, kMd5DigestSize);
  if (r.digestMatches && size == kFileSize) acceptedImage.Keep(file);
  return r.digestMatches ? FileVerdict::kAccepted : FileVerdict::kDigestMismatch;
}

}  // namespace

void ForgetAcceptedImage() { acceptedImage.Keep(nullptr); }

void SealCredentialImage(const BodyKey& key, const CredentialRecord& record, std::uint8_t* image) {
  key.EncryptBuffer(reinterpret_cast<const std::uint8_t*>(&record), image + kHeaderSize,
                    kRecordSize);
  std::memcpy(image, kMagicText, sizeof kMagicText);
  Md5Digest(image + kHeaderSize, kRecordSize, image + sizeof kMagicText);
}

void SealFormat1Credential(const BodyKey& key, std::uint32_t seed, const char* userId,
                           const std::uint8_t* passwordDigest, const char* extra,
                           std::uint8_t* image) {
  FillerRandom::Seed(seed);
  CredentialRecord record;
  BuildCredentialRecordWithDigest(userId, passwordDigest, extra, &record);
  SealCredentialImage(key, record, image);
  SecureWipe(&record, sizeof record);
}

FileVerdict CheckCredentialImage(Platform& platform, const std::uint8_t* file, std::int32_t size) {
  if (IsFormat2(file, size)) return CheckFormat2Image(file, size, nullptr);
  return CheckHeaderAndBody(platform, file, size, nullptr);
}

ParsedCredential ParseCredentialFile(Platform& platform, const BodyKey& key,
                                     const std::uint8_t* file, std::int32_t size,
                                     const ReadResult& out, const ReadRequest& request,
                                     FileReport* report) {
  if (IsFormat2(file, size)) return ParseFormat2File(file, size, out, request, report);
  ParsedCredential parsed;
  parsed.format = 1;
  parsed.verdict = CheckHeaderAndBody(platform, file, size, report);
  if (parsed.verdict != FileVerdict::kAccepted) return parsed;
  if (request.minimumFormat > 1) {
    // A format-1 file where a deployment has moved on: planted or restored,
    // it must not bring the weaker verifier back.
    parsed.refused = Status::kFormatRefused;
    return parsed;
  }
  // A build without a key whose installation gave no 12-letter key.
  if (IsNoBodyKey(key)) {
    parsed.refused = Status::kNoKey;
    return parsed;
  }
  const std::int32_t bodyLength = (size < kMaxFileRead ? size : kMaxFileRead) - kHeaderSize;
  const std::uint8_t* body = file + kHeaderSize;

  // ECB blocks stand alone, so only the blocks that hold bytes the caller
  // will look at are decrypted: each field's length byte, the text it
  // announces (the decoder reads nothing else), its last byte when the
  // field is checked, and the digest when it is wanted. A short body leaves the rest of the record
  // zero; a last partial block is completed with 0.
  CredentialRecord record;
  std::memset(&record, 0, sizeof record);
  RecordBlocks blocks(key, body, bodyLength, Bytes(&record));
  // A field decodes when its length byte and last byte are ones a stored
  // field can have: a length of 0 to 39 (what encoders write) or 128 to 255
  // (read as the empty text) with a last byte of 0, which every encoder
  // writes; or 40, whose text runs to the last byte and is read as it
  // stands. 41 to 127 would run past the field. Under another key the two
  // bytes are noise, which this refuses 99.3% of the time a field.
  const auto decodes = [&](std::int32_t fieldAt) {
    const std::uint8_t length = blocks.Decrypted(fieldAt);
    if (length == kMaxDecodableLength) return true;
    if (length > kMaxDecodableLength && length < 128) return false;
    return blocks.Decrypted(fieldAt + kFieldSize - 1) == 0;
  };
  // A load judges both fields whatever buffers it was given: a file is
  // another key's or not, whichever texts the caller asked for.
  const bool judgeExtra = out.extra != nullptr || request.checkFields;
  bool checked = false, decode = true;
  const auto check = [&] {
    if (!checked) decode = decodes(0) && (!judgeExtra || decodes(kExtraAt));
    checked = true;
    return decode;
  };
  // Two passes, each decrypting its blocks together: first those needed
  // whatever the length bytes say, with the texts the caller expects (a
  // guess: a wrong one costs a block more, never another result); then the
  // rest of the texts the length bytes announce.
  blocks.Want(0, FieldBytesRead(static_cast<std::uint8_t>(request.expectedUserIdLength)));
  if (out.digest != nullptr || request.passwordDigest != nullptr) {
    blocks.Want(kDigestAt, kDigestAt + kMd5DigestSize);
  }
  if (out.extra != nullptr) {
    blocks.Want(kExtraAt,
                kExtraAt + FieldBytesRead(static_cast<std::uint8_t>(request.expectedExtraLength)));
  }
  if (request.checkFields) {
    blocks.Want(kFieldSize - 1, kFieldSize);
    blocks.Want(kExtraAt, kExtraAt + 1);
    blocks.Want(kExtraAt + kFieldSize - 1, kExtraAt + kFieldSize);
  }
  blocks.Flush();
  blocks.Want(0, FieldBytesRead(record.userIdField[0]));
  if (out.extra != nullptr) blocks.Want(kExtraAt, kExtraAt + FieldBytesRead(record.extraField[0]));
  blocks.Flush();
  if (report != nullptr) {
    // Only for diagnostics: the extra text's length byte and last byte,
    // when it was not wanted, cost up to two more blocks.
    report->userIdLength = static_cast<std::int8_t>(record.userIdField[0]);
    report->extraLength = static_cast<std::int8_t>(blocks.Decrypted(kExtraAt));
    report->fieldsDecode = check() && decodes(kExtraAt);
  }
  if (request.checkFields && !check()) {
    // Noise is handed to nobody: the buffers stay as on any failure.
    parsed.fieldsDecode = false;
    SecureWipe(&record, sizeof record);
    return parsed;
  }
  if (out.digest != nullptr) std::memcpy(out.digest, record.passwordDigest, kMd5DigestSize);
  parsed.userIdFits = DecodeField(record.userIdField, out.userId, out.userIdCapacity) >= 0;
  parsed.extraFits =
      out.extra == nullptr || DecodeField(record.extraField, out.extra, out.extraCapacity) >= 0;
  // Format 1's verify: the user ID (the matcher's), then the stored digest
  // without an early exit.
  if (request.matcher != nullptr) parsed.matched = request.matcher->Matches(out);
  if (request.passwordDigest != nullptr) {
    parsed.matched = parsed.matched && ConstantTimeEqual(record.passwordDigest,
                                                         request.passwordDigest, kMd5DigestSize);
  }
  // Only a mismatch pays for the look at the fields.
  if (!parsed.matched) check();
  parsed.fieldsDecode = checked ? decode : true;
  SecureWipe(&record, sizeof record);
  return parsed;
}

}  // namespace credstore
