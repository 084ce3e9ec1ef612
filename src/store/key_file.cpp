// Key files: reached as the credential file is (the walk, the owner and
// mode), judged on the descriptor that is read, and held to a secret's
// rules; and where a build without a key finds the installation's.
#include <cstring>

#include "crypto/bytes.h"
#include "store/key_source.h"
#include "store/store_files.h"

namespace credstore {

namespace {

// A key file's bytes: one more than a key file may hold, so an oversize
// one is seen.
struct KeyFileBytes {
  std::uint8_t bytes[kMaxKeyFileSize + 1];
  std::int32_t size = 0;
  ~KeyFileBytes() { SecureWipe(bytes, sizeof bytes); }
};

// Reads the open, trusted file to its end or one byte past the limit.
bool ReadAll(Platform& platform, FileHandle file, KeyFileBytes* in) {
  in->size = 0;
  for (;;) {
    const std::int32_t n =
        platform.Read(file, in->bytes + in->size, kMaxKeyFileSize + 1 - in->size);
    if (n < 0) return false;
    in->size += n;
    if (n == 0 || in->size > kMaxKeyFileSize) return true;
  }
}

// Opens, judges and reads the file at `path` into `in`.
Status ReadTrusted(Platform& platform, const char* path, KeyFileBytes* in) {
  store::Location at(platform);
  const FileStatus located = store::Locate(platform, path, &at);
  if (located == FileStatus::kNoFolder) return Status::kNoSuchFile;
  if (located != FileStatus::kOk) return store::StatusOfOpen(located);
  ScopedFile file(platform);
  const FileStatus open = store::OpenFollowingLink(platform, &at, [&] {
    return platform.OpenForRead(at.folder.get(), at.name, FileRole::kCredential, file.out());
  });
  if (open == FileStatus::kMissing) return Status::kNoSuchFile;
  if (open != FileStatus::kOk) return store::StatusOfOpen(open);
  FileFacts facts;
  const std::int64_t caller = platform.Caller();
  const FileTrust trust = platform.Trust(file.get(), caller, &facts);
  if (trust != FileTrust::kTrusted) return store::StatusOfTrust(trust);
  // A key others may read is no secret, and one another user could put
  // there is his: refused, where a password file's mode may be a secret
  // store's choice.
  const FileTrust secret = platform.TrustKeyFile(at.folder.get(), file.get(), caller, facts);
  if (secret != FileTrust::kTrusted) return store::StatusOfTrust(secret);
  if (!ReadAll(platform, file.get(), in)) return Status::kReadFailed;
  // A file the system makes up reports a size that is not what it holds.
  if (facts.size >= 0 && facts.size <= kMaxKeyFileSize && facts.size != in->size) {
    return Status::kNotRegular;
  }
  if (in->size > kMaxKeyFileSize) return Status::kKeyFileRefused;
  return Status::kOk;
}

}  // namespace

Status ReadKeyFile(Platform& platform, const char* path, std::uint8_t* bytes, std::int32_t* size) {
  *size = 0;
  if (path == nullptr || path[0] == 0) return Status::kInvalidArgument;
  KeyFileBytes in;
  Status status = ReadTrusted(platform, path, &in);
  if (status != Status::kOk) return status;
  const std::int32_t opened = platform.Unprotect(in.bytes, in.size, bytes, kMaxKeyFileSize);
  if (opened < 0) return Status::kKeyFileRefused;
  if (opened == 0) {
    std::memcpy(bytes, in.bytes, static_cast<std::size_t>(in.size));
    *size = in.size;
  } else {
    *size = opened;
  }
  return Status::kOk;
}

Status KeyRingFromKeyFile(Platform& platform, const char* path, const BodyKey* buildBody,
                          KeyRing* ring) {
  std::uint8_t bytes[kMaxKeyFileSize];
  std::int32_t size = 0;
  Status status = ReadKeyFile(platform, path, bytes, &size);
  if (status == Status::kOk) {
    KeyRing read;
    if (KeyRingFromFileBytes(bytes, static_cast<std::size_t>(size), buildBody, &read)) {
      ring->Adopt(&read);
    } else {
      status = Status::kKeyFileRefused;
    }
  }
  SecureWipe(bytes, sizeof bytes);
  return status;
}

Status InstalledKeyRing(Platform& platform, KeyRing* ring, char* where) {
  char path[kKeyPathCapacity];
  for (std::int32_t i = 0; platform.InstalledKeyFile(i, path, kKeyPathCapacity); ++i) {
    const Status status = KeyRingFromKeyFile(platform, path, nullptr, ring);
    if (status == Status::kNoSuchFile) continue;
    if (where != nullptr) std::memcpy(where, path, std::strlen(path) + 1);
    return status;
  }
  return Status::kNoKey;
}

}  // namespace credstore
