#include "store/credential_file.h"

#include <cstddef>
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

// Opens `path` for shared reading, reads the header in one read and the
// body in one read of at most 400 bytes, and closes it again: the file is
// held only while it is read. Returns the bytes read, or -1 when the open
// fails. Reading stops after a short header and, when asked, after a header
// whose magic is foreign, which then costs one read only.
std::int32_t ReadFileBytes(Platform& platform, const char* path,
                           std::uint8_t (&file)[kMaxFileRead], bool stopAtForeignMagic) {
  ScopedFile in(platform);
  if (!platform.OpenForSharedRead(path, in.out())) return -1;
  const std::int32_t header = platform.Read(in.get(), file, kHeaderSize);
  if (header != kHeaderSize) return header;
  if (stopAtForeignMagic && !MagicMatches(platform, file)) return kHeaderSize;
  return kHeaderSize + platform.Read(in.get(), file + kHeaderSize, kMaxBodyRead);
}

std::uint8_t* Bytes(CredentialRecord* record) { return reinterpret_cast<std::uint8_t*>(record); }

}  // namespace

void BuildCredentialRecord(const char* userId, const char* password, const char* extra,
                           CredentialRecord* record) {
  std::memset(record, 0, sizeof *record);
  EncodeField(userId, record->userIdField, kFieldSize);
  EncodeField(extra, record->extraField, kFieldSize);
  Md5DigestOfText(password, record->passwordDigest);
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
  // A failed close can mean the data never reached the disk (a network
  // file system reports write errors there): that is no successful save.
  const bool closed = out.Close();
  return written && closed ? 1 : 0;
}

FileVerdict ParseCredentialFile(Platform& platform, const BodyKey& key,
                                const std::uint8_t* file, std::int32_t size, char* userIdOut,
                                std::int32_t userIdCapacity, std::uint8_t* digestOut,
                                char* extraOut, std::int32_t extraCapacity,
                                FileReport* report) {
  FileReport unused;
  FileReport& r = report != nullptr ? *report : unused;
  r = FileReport();
  r.bytesParsed = size < 0 ? 0 : (size < kMaxFileRead ? size : kMaxFileRead);
  if (r.bytesParsed < kHeaderSize) return FileVerdict::kShortHeader;
  r.bodyLength = r.bytesParsed - kHeaderSize;
  r.headerHasTerminator = true;
  if (!MagicMatches(platform, file)) {
    // Diagnostics for a refused header only; an accepted one needs none.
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
  const std::uint8_t* body = file + kHeaderSize;
  std::uint8_t digest[kMd5DigestSize];
  Md5Digest(body, static_cast<std::uint32_t>(r.bodyLength), digest);
  r.digestMatches = ConstantTimeEqual(digest, file + 16, kMd5DigestSize);
  if (!r.digestMatches) return FileVerdict::kDigestMismatch;

  // Only the first 176 decrypted bytes are used (the first 96 when the
  // extra text is not wanted), and ECB blocks stand alone, so only the blocks
  // that cover them are decrypted. A short body leaves the rest of the
  // record zero; a last partial block is completed with 0.
  CredentialRecord record;
  std::memset(&record, 0, sizeof record);
  BlowfishCipher cipher;
  cipher.SetKey(key.bytes, key.length);
  const std::int32_t wanted =
      extraOut != nullptr ? kRecordSize
                          : static_cast<std::int32_t>(offsetof(CredentialRecord, extraField));
  const std::int32_t used = r.bodyLength < wanted ? r.bodyLength : wanted;
  const std::int32_t whole = used - used % kBlockSize;
  cipher.DecryptBuffer(body, Bytes(&record), static_cast<std::uint32_t>(whole));
  if (whole < used) {
    std::uint8_t last[kBlockSize] = {};
    std::memcpy(last, body + whole, static_cast<std::size_t>(used - whole));
    cipher.DecryptBuffer(last, Bytes(&record) + whole, kBlockSize);
  }

  r.userIdLength = static_cast<std::int8_t>(record.userIdField[0]);
  r.extraLength = static_cast<std::int8_t>(record.extraField[0]);
  std::memcpy(digestOut, record.passwordDigest, kMd5DigestSize);
  DecodeField(record.userIdField, userIdOut, userIdCapacity);
  if (extraOut != nullptr) DecodeField(record.extraField, extraOut, extraCapacity);
  SecureWipe(&record, sizeof record);
  return FileVerdict::kAccepted;
}

std::int32_t ReadCredentialFileBytes(Platform& platform, const char* path,
                                     std::uint8_t (&file)[kMaxFileRead]) {
  return ReadFileBytes(platform, path, file, /*stopAtForeignMagic=*/false);
}

int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                       char* userIdOut, std::int32_t userIdCapacity, std::uint8_t* digestOut,
                       char* extraOut, std::int32_t extraCapacity) {
  if (extraOut != nullptr && extraCapacity >= 1) extraOut[0] = 0;
  std::uint8_t file[kMaxFileRead];
  const std::int32_t size = ReadFileBytes(platform, path, file, /*stopAtForeignMagic=*/true);
  if (size < 0) return 0;
  return ParseCredentialFile(platform, key, file, size, userIdOut, userIdCapacity, digestOut,
                             extraOut, extraCapacity) == FileVerdict::kAccepted
             ? 1
             : 0;
}

}  // namespace credstore
