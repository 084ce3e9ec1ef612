// What the read path, the journal and the writer share inside the store:
// the bytes of a file as a read takes them, the folder a walk led to, the
// open-trust-read of one of the two files, and the statuses of the
// platform's answers. Not for callers outside src/store/.
#ifndef CREDSTORE_STORE_STORE_FILES_H_
#define CREDSTORE_STORE_STORE_FILES_H_

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "store/credential_image.h"
#include "store/credential_store.h"
#include "store/status.h"

namespace credstore {
namespace store {

// The bytes of one of the two files, as far as a read takes them.
struct Image {
  std::uint8_t bytes[kMaxFileRead];
  std::int32_t size = 0;
};

Status StatusOfTrust(FileTrust trust);
Status StatusOfVerdict(FileVerdict verdict);
// Why an open of the credential file failed.
Status StatusOfOpen(FileStatus status);

// Where a save, a delete or a walking read works: the folder the path led
// to, held, and the names of the file and its journal in it.
struct Location {
  explicit Location(Platform& platform) : folder(platform) {
    name[0] = 0;
    journal[0] = 0;
  }
  ScopedFolder folder;
  char name[kNameCapacity];
  char journal[kNameCapacity + sizeof kJournalSuffix];
};

// The journal's name: the file's (a link at the path followed) with
// "-journal" added. One the system cannot take says so when it is made.
inline void NameJournal(Location* at) {
  const std::size_t n = std::strlen(at->name);
  std::memcpy(at->journal, at->name, n);
  std::memcpy(at->journal + n, kJournalSuffix, sizeof kJournalSuffix);
}

// Walks `path` once and holds the folder it leads to; the folder or link
// at fault, when it refuses, goes to `fault` (cut to `faultCapacity`).
inline FileStatus Locate(Platform& platform, const char* path, Location* at, char* fault = nullptr,
                         std::size_t faultCapacity = 0) {
  const FileStatus status =
      platform.OpenFolder(path, at->folder.out(), at->name, fault, faultCapacity);
  if (status == FileStatus::kOk) NameJournal(at);
  return status;
}

// Whether a verdict may be kept for a walk that ended at `at`: what a path
// from the current folder, or through a magic link, names changes with no
// folder changing.
inline bool Keepable(const Location& at) {
  return !at.folder.get().relative && !at.folder.get().pseudo;
}

// Runs `open` on the located name; when it finds a link there, follows it
// (the owner rule, the folder rule on the way), names what it leads to,
// and opens that.
template <typename Open>
FileStatus OpenFollowingLink(Platform& platform, Location* at, Open open) {
  FileStatus status = open();
  if (status != FileStatus::kLink) return status;
  status = platform.FollowLink(at->folder.out(), at->name);
  if (status != FileStatus::kOk) return status;
  NameJournal(at);
  return open();
}

// Reads from the current position until the end, or until 432 bytes: one
// read takes a whole file of ours; a file system that hands out less per
// read still yields the same bytes. False when a read failed.
inline bool ReadUpTo432(Platform& platform, FileHandle file, Image* image) {
  image->size = 0;
  for (;;) {
    const std::int32_t n =
        platform.Read(file, image->bytes + image->size, kMaxFileRead - image->size);
    if (n < 0) return false;
    image->size += n;
    if (n == 0 || image->size >= ImageSizeOf(image->bytes, image->size)) return true;
  }
}

// A file the system makes up (procfs, sysfs) reports a size that is not
// what a read hands over; a real file's agree. Costs no system call.
inline bool SizeAgrees(std::int64_t reported, const Image& image) {
  if (reported < 0) return true;  // the system reports none (Windows pipes are refused earlier)
  const std::int64_t expected = reported < kMaxFileRead ? reported : kMaxFileRead;
  return expected == image.size;
}

// Trusts an open file and reads what it holds: kTrusted, or why not.
inline FileTrust TrustAndRead(Platform& platform, FileHandle file, std::int64_t caller,
                              Image* image, bool* readFailed, FileFacts* facts) {
  image->size = 0;
  *readFailed = false;
  const FileTrust trust = platform.Trust(file, caller, facts);
  if (trust != FileTrust::kTrusted) return trust;
  *readFailed = !ReadUpTo432(platform, file, image);
  if (!*readFailed && !SizeAgrees(facts->size, *image)) return FileTrust::kPseudoFile;
  return FileTrust::kTrusted;
}

// Trusts, reads and closes one of the two files, opened into `in`: the
// file is held only while it is read. A file the process must not believe
// is not read.
CopyState ReadOpened(Platform& platform, ScopedFile& in, FileStatus open, Image* image,
                     std::int64_t caller);

// Reads the credential file in the located folder, following a link there.
CopyState ReadFileAt(Platform& platform, Location* at, Image* image, std::int64_t caller);

// Reads the journal beside the located file.
CopyState ReadJournalAt(Platform& platform, const Location& at, Image* image, std::int64_t caller);

// Puts `image` in the locked file, in place, and syncs it.
bool Rewrite(Platform& platform, FileHandle file, const Image& image, std::int32_t oldSize);

}  // namespace store
}  // namespace credstore

#endif  // CREDSTORE_STORE_STORE_FILES_H_
