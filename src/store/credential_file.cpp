#include "store/credential_file.h"

#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/bytes.h"

namespace credstore {

namespace {

constexpr std::int32_t kBlockSize = 8;

// The header's text, up to its first 0 byte, must be the magic text. A
// header with no 0 byte is no text at all.
bool MagicMatches(Platform& platform, const std::uint8_t* header) {
  if (std::memchr(header, 0, kHeaderSize) == nullptr) return false;
  return platform.TextEquals(reinterpret_cast<const char*>(header), kMagicText);
}

std::uint8_t* Bytes(CredentialRecord* record) { return reinterpret_cast<std::uint8_t*>(record); }

}  // namespace

void BuildCredentialRecord(const char* userId, const char* password, const char* extra,
                           CredentialRecord* record) {
  std::memset(record, 0, sizeof *record);
  EncodeField(userId, record->userIdField, kFieldSize);
  EncodeField(extra, record->extraField, kFieldSize);
  const std::size_t length = password != nullptr ? std::strlen(password) : 0;
  Md5Digest(password, static_cast<std::uint32_t>(length), record->passwordDigest);
}

int WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                        const CredentialRecord& record) {
  BlowfishCipher cipher;
  if (!cipher.SetKey(key.bytes, key.length)) return 0;
  std::uint8_t file[kFileSize];
  cipher.EncryptBuffer(reinterpret_cast<const std::uint8_t*>(&record), file + kHeaderSize,
                       kRecordSize);
  std::memcpy(file, kMagicText, sizeof kMagicText);
  Md5Digest(file + kHeaderSize, kRecordSize, file + sizeof kMagicText);

  ScopedFile out(platform);
  if (!platform.CreateExclusive(path, out.out())) return 0;
  if (platform.Write(out.get(), file, kHeaderSize) != kHeaderSize) return 0;
  const bool written = platform.Write(out.get(), file + kHeaderSize, kRecordSize) == kRecordSize;
  out.Close();
  return written ? 1 : 0;
}

FileVerdict ParseCredentialFile(Platform& platform, const BodyKey& key,
                                const std::uint8_t* file, std::int32_t size, char* userIdOut,
                                std::int32_t userIdCapacity, std::uint8_t* digestOut,
                                char* extraOut, std::int32_t extraCapacity) {
  if (size < kHeaderSize) return FileVerdict::kShortHeader;
  if (!MagicMatches(platform, file)) return FileVerdict::kBadMagic;
  const std::int32_t bodyLength =
      size - kHeaderSize < kMaxBodyRead ? size - kHeaderSize : kMaxBodyRead;
  if (bodyLength == 0) return FileVerdict::kNoBody;
  const std::uint8_t* body = file + kHeaderSize;
  std::uint8_t digest[kMd5DigestSize];
  Md5Digest(body, static_cast<std::uint32_t>(bodyLength), digest);
  if (!ConstantTimeEqual(digest, file + 16, kMd5DigestSize)) return FileVerdict::kDigestMismatch;

  // Only the first 176 decrypted bytes are used, and ECB blocks stand alone,
  // so only the blocks that cover them are decrypted. A short body leaves
  // the rest of the record zero; a last partial block is completed with 0.
  CredentialRecord record;
  std::memset(&record, 0, sizeof record);
  BlowfishCipher cipher;
  cipher.SetKey(key.bytes, key.length);
  const std::int32_t used = bodyLength < kRecordSize ? bodyLength : kRecordSize;
  const std::int32_t whole = used - used % kBlockSize;
  cipher.DecryptBuffer(body, Bytes(&record), static_cast<std::uint32_t>(whole));
  if (whole < used) {
    std::uint8_t last[kBlockSize] = {};
    std::memcpy(last, body + whole, static_cast<std::size_t>(used - whole));
    cipher.DecryptBuffer(last, Bytes(&record) + whole, kBlockSize);
  }

  std::memcpy(digestOut, record.passwordDigest, kMd5DigestSize);
  DecodeField(record.userIdField, userIdOut, userIdCapacity);
  if (extraOut != nullptr) DecodeField(record.extraField, extraOut, extraCapacity);
  SecureWipe(&record, sizeof record);
  return FileVerdict::kAccepted;
}

int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                       char* userIdOut, std::int32_t userIdCapacity, std::uint8_t* digestOut,
                       char* extraOut, std::int32_t extraCapacity) {
  if (extraOut != nullptr && extraCapacity >= 1) extraOut[0] = 0;
  ScopedFile in(platform);
  if (!platform.OpenForSharedRead(path, in.out())) return 0;
  std::uint8_t file[kMaxFileRead];
  if (platform.Read(in.get(), file, kHeaderSize) != kHeaderSize) return 0;
  // The magic is checked before the body is read, so a foreign file costs
  // one read only.
  if (!MagicMatches(platform, file)) return 0;
  const std::int32_t bodyLength = platform.Read(in.get(), file + kHeaderSize, kMaxBodyRead);
  const FileVerdict verdict =
      ParseCredentialFile(platform, key, file, kHeaderSize + bodyLength, userIdOut,
                          userIdCapacity, digestOut, extraOut, extraCapacity);
  in.Close();
  return verdict == FileVerdict::kAccepted ? 1 : 0;
}

}  // namespace credstore
