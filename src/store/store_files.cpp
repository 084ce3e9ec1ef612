/*
 * Turns what the platform and the readers found out about a file into the store's statuses,
 * decides whether an update may go ahead, and puts an image back into an open file. The three
 * mappings have no default case: values without a status of their own break out of the switch to a
 * general failure, so an unexpected answer never becomes kOk.
 */
#include "store/store_files.h"

namespace credstore {

// The order matters: TrustAndRead leaves an untrusted file unread, so its other findings mean
// little until trust is settled. A file that is not replaceable is refused only when no credential
// was found at all; one taken from the journal lets the update go on.
Status UpdateRefusal(const CurrentCredential& found) {
  const CopyState& file = found.file;
  if (file.trust != FileTrust::kTrusted) return store::StatusOfTrust(file.trust);
  if (file.readFailed) return Status::kReadFailed;
  if (file.secondName) return Status::kSecondName;
  if (found.source == CopySource::kNone && !file.replaceable) return Status::kNotCredentialFile;
  return Status::kOk;
}

namespace store {

Status StatusOfTrust(FileTrust trust) {
  switch (trust) {
    case FileTrust::kTrusted:
      return Status::kOk;
    case FileTrust::kNotRegular:
      return Status::kNotRegular;
    case FileTrust::kForeignOwner:
      return Status::kForeignOwner;
    case FileTrust::kWritableByOthers:
      return Status::kWritableByOthers;
    // Found only after reading, when the reported size does not fit: a file that reports 0 bytes
    // but yields 20 is one.
    case FileTrust::kPseudoFile:
      return Status::kNotRegular;
    case FileTrust::kForeignLink:
      return Status::kForeignOwner;
    case FileTrust::kUnsafeFolder:
      return Status::kUnsafeFolder;
    case FileTrust::kReadableByOthers:
      return Status::kKeyFileRefused;
    case FileTrust::kUnknown:
      break;
  }
  return Status::kReadFailed;
}

Status StatusOfVerdict(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::kAccepted:
      return Status::kOk;
    case FileVerdict::kShortHeader:
    case FileVerdict::kNoBody:
      return Status::kTooShort;
    case FileVerdict::kBadMagic:
      return Status::kNotCredentialFile;
    case FileVerdict::kDigestMismatch:
      break;
  }
  return Status::kDamaged;
}

Status StatusOfOpen(FileStatus status) {
  switch (status) {
    case FileStatus::kOk:
      return Status::kOk;
    case FileStatus::kMissing:
      return Status::kNoSuchFile;
    case FileStatus::kNoFolder:
      return Status::kNoFolder;
    case FileStatus::kDenied:
      return Status::kPermissionDenied;
    case FileStatus::kHeld:
      return Status::kHeld;
    case FileStatus::kTooLong:
      return Status::kPathTooLong;
    case FileStatus::kForeignLink:
      return Status::kForeignOwner;
    case FileStatus::kUnsafeFolder:
      return Status::kUnsafeFolder;
    case FileStatus::kDevice:
    case FileStatus::kLink:  // one planted after the link at the path was followed
      return Status::kNotRegular;
    case FileStatus::kExists:
    case FileStatus::kFailed:
      break;
  }
  return Status::kReadFailed;
}

// False may leave the file partly changed, since the write is in place. A short write counts as a
// failure, and the sync comes last so that it covers the new length too.
bool Rewrite(Platform& platform, FileHandle file, const Image& image, std::int32_t oldSize) {
  if (image.size > 0 && platform.WriteAt(file, 0, image.bytes, image.size) != image.size) {
    return false;
  }
  // A file we read in full is cut to what it held; past 432 bytes we never
  // knew its end, and the bytes there play no part in a read.
  const bool cut = image.size < kMaxFileRead && oldSize > image.size;
  return (!cut || platform.Truncate(file, image.size)) && platform.Sync(file);
}

}  // namespace store

// `path` must not be null, as its first byte is read at once. kOk speaks for the walk to the
// folder, not for the file, which is not opened here.
Status CheckPathFolders(Platform& platform, const char* path, char* fault,
                        std::size_t faultCapacity) {
  if (path[0] == 0) return Status::kNoPath;
  store::Location at(platform);
  return store::StatusOfOpen(store::Locate(platform, path, &at, fault, faultCapacity));
}

}  // namespace credstore
