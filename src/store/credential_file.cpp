#include "store/credential_file.h"

#include <cstddef>
#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/bytes.h"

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

// Opens `path` for reading, reads at most 432 bytes (the header and at most
// 400 body bytes) and closes it again: the file is held only while it is
// read. One read takes a whole file of ours; a read that comes back short of
// that is followed by more until the end of the file, so a file system that
// hands out less per read still yields the same bytes. Stores the bytes read
// in *size. A file the process must not believe is not read at all.
FileStatus ReadFileBytes(Platform& platform, const char* path, FileRole role,
                         std::uint8_t (&file)[kMaxFileRead], std::int32_t* size, FileTrust* trust) {
  ScopedFile in(platform);
  *size = 0;
  const FileStatus status = platform.OpenForRead(path, role, in.out());
  if (status != FileStatus::kOk) return status;
  *trust = platform.Trust(in.get());
  if (*trust != FileTrust::kTrusted) return FileStatus::kOk;
  std::int32_t n = platform.Read(in.get(), file, kMaxFileRead);
  while (n > 0 && *size + n < kFileSize) {
    *size += n;
    n = platform.Read(in.get(), file + *size, kMaxFileRead - *size);
  }
  *size += n;
  return FileStatus::kOk;
}

// The journal's path: the credential file's with "-journal" added. False
// when that does not fit.
bool JournalPath(const char* path, char (&journal)[kJournalPathCapacity]) {
  const std::size_t n = std::strlen(path);
  if (n + sizeof kJournalSuffix > sizeof journal) return false;
  std::memcpy(journal, path, n);
  std::memcpy(journal + n, kJournalSuffix, sizeof kJournalSuffix);
  return true;
}

// Writes the image to a new journal and makes it durable, name included.
// kDenied when the folder takes no new file (the save then goes without).
FileStatus WriteJournal(Platform& platform, const char* path, const char* journal,
                        const std::uint8_t (&image)[kFileSize]) {
  const bool leftover = platform.Remove(journal);  // of a save that died
  ScopedFile out(platform);
  const FileStatus status = platform.CreateNew(journal, out.out());
  // A folder that held a journal a moment ago takes files: a refusal now is
  // a delete still pending under a reader (Windows), and no cause to go on
  // without a journal.
  if (status == FileStatus::kDenied && leftover) return FileStatus::kFailed;
  if (status != FileStatus::kOk) return status;
  const bool written =
      platform.WriteAt(out.get(), 0, image, kFileSize) == kFileSize && platform.Sync(out.get());
  if (!out.Close() || !written || !platform.SyncFolderOf(path)) {
    platform.Remove(journal);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

}  // namespace

bool Replaceable(const std::uint8_t* file, std::int32_t size) {
  return size < kMagicFieldSize || std::memcmp(file, kMagicText, kMagicFieldSize) == 0;
}

namespace {

// How many bytes from its start DecodeField reads of a field whose first
// byte is `length`: the length byte and the text at the odd positions.
std::int32_t FieldBytesRead(std::uint8_t length) {
  const int n = static_cast<std::int8_t>(length);
  return n > 0 && n <= kMaxDecodableLength ? 2 * n : 1;
}

// The record, decrypted block by block as bytes of it are asked for.
class RecordBlocks {
 public:
  RecordBlocks(const BodyKey& key, const std::uint8_t* body, std::int32_t bodyLength,
               std::uint8_t* record)
      : key_(key), body_(body), bodyLength_(bodyLength), record_(record) {}

  // Decrypts every block that holds a byte of [from, to), once.
  void Decrypt(std::int32_t from, std::int32_t to) {
    for (std::int32_t block = from / kBlockSize; block * kBlockSize < to; ++block) {
      const std::uint32_t bit = 1u << block;
      if ((done_ & bit) != 0) continue;
      done_ |= bit;
      const std::int32_t at = block * kBlockSize;
      if (at >= bodyLength_) continue;
      if (at + kBlockSize <= bodyLength_) {
        key_.DecryptBuffer(body_ + at, record_ + at, kBlockSize);
      } else {
        std::uint8_t last[kBlockSize] = {};
        std::memcpy(last, body_ + at, static_cast<std::size_t>(bodyLength_ - at));
        key_.DecryptBuffer(last, record_ + at, kBlockSize);
      }
    }
  }

  // The byte at `at`, decrypting its block first.
  std::uint8_t Decrypted(std::int32_t at) {
    Decrypt(at, at + 1);
    return record_[at];
  }

 private:
  static_assert(kRecordSize / kBlockSize <= 32, "one bit a block");
  const BodyKey& key_;
  const std::uint8_t* body_;
  std::int32_t bodyLength_;
  std::uint8_t* record_;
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

int WriteCredentialFile(Platform& platform, const char* path, const BodyKey& key,
                        const CredentialRecord& record) {
  std::uint8_t image[kFileSize];
  key.EncryptBuffer(reinterpret_cast<const std::uint8_t*>(&record), image + kHeaderSize,
                    kRecordSize);
  std::memcpy(image, kMagicText, sizeof kMagicText);
  Md5Digest(image + kHeaderSize, kRecordSize, image + sizeof kMagicText);

  // The file is opened, not replaced, so it keeps its inode, owner, mode and
  // links; the lock keeps other writers and the older protocol's readers out.
  // A delete that came between the open and the lock left us a lost file:
  // open once more.
  ScopedFile out(platform);
  for (int attempt = 0;; ++attempt) {
    if (platform.OpenForUpdate(path, out.out()) != FileStatus::kOk) return 0;
    if (!platform.LockExclusive(out.get())) return 0;
    if (platform.StillNamedBy(out.get(), path)) break;
    out.Close();
    if (attempt == 1) return 0;
  }
  if (platform.Trust(out.get()) != FileTrust::kTrusted) return 0;
  std::uint8_t old[kFileSize + 1];
  const std::int32_t oldSize = platform.Read(out.get(), old, sizeof old);
  if (!Replaceable(old, oldSize)) return 0;

  // The new image is durable in the journal before the first old byte is
  // touched, so a crash at any point leaves a whole credential: the old one
  // in the file, or the new one in the journal. A folder that takes no new
  // file gets the write in place without one.
  char journal[kJournalPathCapacity];
  bool journaled = false;
  if (JournalPath(path, journal)) {
    const FileStatus status = WriteJournal(platform, path, journal, image);
    if (status == FileStatus::kOk) {
      journaled = true;
    } else if (status != FileStatus::kDenied) {
      return 0;
    }
  }
  // A failure from here leaves the journal, which readers then take.
  if (platform.WriteAt(out.get(), 0, image, kFileSize) != kFileSize) return 0;
  if (oldSize > kFileSize && !platform.Truncate(out.get(), kFileSize)) return 0;
  if (!platform.Sync(out.get())) return 0;
  if (journaled) platform.Remove(journal);
  // A failed close can mean the data never reached the disk (a network
  // file system reports write errors there): that is no successful save.
  return out.Close() ? 1 : 0;
}

FileVerdict ParseCredentialFile(Platform& platform, const BodyKey& key, const std::uint8_t* file,
                                std::int32_t size, char* userIdOut, std::int32_t userIdCapacity,
                                std::uint8_t* digestOut, char* extraOut, std::int32_t extraCapacity,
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

  // ECB blocks stand alone, so only the blocks that hold bytes the caller
  // will look at are decrypted: each field's length byte, the text it
  // announces (the decoder reads nothing else), and the digest. A short body
  // leaves the rest of the record zero; a last partial block is completed
  // with 0.
  CredentialRecord record;
  std::memset(&record, 0, sizeof record);
  RecordBlocks blocks(key, body, r.bodyLength, Bytes(&record));
  blocks.Decrypt(0, FieldBytesRead(blocks.Decrypted(0)));
  blocks.Decrypt(kDigestAt, kDigestAt + kMd5DigestSize);
  if (extraOut != nullptr) {
    blocks.Decrypt(kExtraAt, kExtraAt + FieldBytesRead(blocks.Decrypted(kExtraAt)));
  }

  r.userIdLength = static_cast<std::int8_t>(record.userIdField[0]);
  r.extraLength = static_cast<std::int8_t>(record.extraField[0]);
  if (report != nullptr) {
    // Only for diagnostics: the extra text's length byte (when it was not
    // wanted) and the fields' last bytes cost up to three more blocks.
    r.extraLength = static_cast<std::int8_t>(blocks.Decrypted(kExtraAt));
    const auto decodes = [&](std::int32_t length, std::int32_t fieldAt) {
      return length >= 0 && length <= kMaxFieldText &&
             blocks.Decrypted(fieldAt + kFieldSize - 1) == 0;
    };
    r.fieldsDecode = decodes(r.userIdLength, 0) && decodes(r.extraLength, kExtraAt);
  }
  std::memcpy(digestOut, record.passwordDigest, kMd5DigestSize);
  DecodeField(record.userIdField, userIdOut, userIdCapacity);
  if (extraOut != nullptr) DecodeField(record.extraField, extraOut, extraCapacity);
  SecureWipe(&record, sizeof record);
  return FileVerdict::kAccepted;
}

std::int32_t ReadCredentialFileBytes(Platform& platform, const char* path,
                                     std::uint8_t (&file)[kMaxFileRead], FileTrust* trust) {
  std::int32_t size = 0;
  FileTrust unused = FileTrust::kTrusted;
  FileTrust& t = trust != nullptr ? *trust : unused;
  t = FileTrust::kTrusted;
  if (ReadFileBytes(platform, path, FileRole::kCredential, file, &size, &t) != FileStatus::kOk) {
    return -1;
  }
  return size;
}

int ReadCredentialFile(Platform& platform, const char* path, const BodyKey& key, char* userIdOut,
                       std::int32_t userIdCapacity, std::uint8_t* digestOut, char* extraOut,
                       std::int32_t extraCapacity) {
  if (extraOut != nullptr && extraCapacity >= 1) extraOut[0] = 0;
  std::uint8_t file[kMaxFileRead];
  char journal[kJournalPathCapacity];
  // The file first; when it is held or refused, a save may be rewriting it
  // and its new image is whole in the journal; when the journal has gone
  // too, the save finished, and the file is whole again. A missing file, or
  // one not to be believed, ends the read.
  for (int step = 0; step < 3; ++step) {
    const bool fromJournal = step == 1;
    if (fromJournal && !JournalPath(path, journal)) continue;
    std::int32_t size = 0;
    FileTrust trust = FileTrust::kTrusted;
    const FileStatus status = ReadFileBytes(
        platform, fromJournal ? journal : path,
        fromJournal ? FileRole::kJournal : FileRole::kCredential, file, &size, &trust);
    if (status == FileStatus::kOk && trust != FileTrust::kTrusted) return 0;
    if (!fromJournal && status == FileStatus::kMissing) return 0;
    if (status == FileStatus::kOk &&
        ParseCredentialFile(platform, key, file, size, userIdOut, userIdCapacity, digestOut,
                            extraOut, extraCapacity) == FileVerdict::kAccepted) {
      return 1;
    }
  }
  return 0;
}

int DeleteCredentialFileAt(Platform& platform, const char* path) {
  const FileStatus status = platform.Delete(path);
  // A journal must not outlive its file: it could bring the credential back.
  char journal[kJournalPathCapacity];
  if (status != FileStatus::kFailed && JournalPath(path, journal)) platform.Remove(journal);
  if (status != FileStatus::kOk) return 0;
  platform.SyncFolderOf(path);
  return 1;
}

}  // namespace credstore
