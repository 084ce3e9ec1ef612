// Key files: read as the credential file is reached (the walk, the owner
// and mode), and held to a secret's rules.
#include <cstring>

#include "crypto/bytes.h"
#include "store/journal.h"
#include "store/key_source.h"
#include "store/store_files.h"

namespace credstore {

Status ReadKeyFile(Platform& platform, const char* path, std::uint8_t* bytes, std::int32_t* size) {
  using store::FileState;
  *size = 0;
  if (path == nullptr || path[0] == 0) return Status::kInvalidArgument;
  store::Location at(platform);
  const FileStatus located = store::Locate(platform, path, &at);
  if (located == FileStatus::kNoFolder) return Status::kNoSuchFile;
  if (located != FileStatus::kOk) return store::StatusOfOpen(located);
  store::Image image;
  const CopyState copy = store::ReadFileAt(platform, &at, &image, platform.Caller());
  Status status = Status::kOk;
  switch (store::StateOf(copy)) {
    case FileState::kMissing:
      status = Status::kNoSuchFile;
      break;
    case FileState::kUntrusted:
      status = store::StatusOfTrust(copy.trust);
      break;
    case FileState::kUnread:
      status = copy.open != FileStatus::kOk ? store::StatusOfOpen(copy.open)
               : copy.readFailed            ? Status::kReadFailed
                                            : Status::kNotRegular;
      break;
    case FileState::kRead:
      if (copy.othersRead || image.size > kMaxKeyFileSize) {
        // A key others may read is no secret: refused, where a password
        // file's mode may be a secret store's choice.
        status = Status::kKeyFileRefused;
      } else {
        std::memcpy(bytes, image.bytes, static_cast<std::size_t>(image.size));
        *size = image.size;
      }
      break;
  }
  SecureWipe(image.bytes, sizeof image.bytes);
  return status;
}

Status SealingKeyFromKeyFile(Platform& platform, const char* path, SealingKey* key) {
  std::uint8_t bytes[kMaxKeyFileSize];
  std::int32_t size = 0;
  Status status = ReadKeyFile(platform, path, bytes, &size);
  bool noMemory = false;
  if (status == Status::kOk &&
      !SealingKeyFromFileBytes(bytes, static_cast<std::size_t>(size), key, &noMemory)) {
    status = noMemory ? Status::kKdfParametersRefused : Status::kKeyFileRefused;
  }
  SecureWipe(bytes, sizeof bytes);
  return status;
}

}  // namespace credstore
